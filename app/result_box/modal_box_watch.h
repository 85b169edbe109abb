#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// Says `blocked(true)` as a modal box of `window` opens (Connect's "Error" box), and
// `blocked(false)` once it has closed: the result box, which stays above the window, lets that
// box above itself meanwhile.
class ModalBoxWatch final : public QObject {
    Q_OBJECT

public:
    ModalBoxWatch(QWidget& window, std::function<void(bool)> blocked);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    std::function<void(bool)> m_blocked;
};
