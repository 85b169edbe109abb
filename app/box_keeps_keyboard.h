#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

class QWidget;

// While a result box is open the operator answers it with Return or Space, wherever they
// clicked: each time `window` becomes the active window, and no box or menu of its own is up,
// `giveBack` hands the keyboard back to the result box. The mouse keeps working on the window:
// the keyboard goes back only once no mouse button is held, by Qt's events or, ahead of them,
// as `systemButtonHeld` says (by default, the system's own word).
// A box that the window opens goes above the result box, which stays on top: `blocked(true)`
// as the window's modal box opens, to let it down, `blocked(false)` once it has closed.
class BoxKeepsKeyboard final : public QObject {
    Q_OBJECT

public:
    BoxKeepsKeyboard(QWidget& window, std::function<void()> giveBack,
                     std::function<void(bool)> blocked,
                     std::function<bool()> systemButtonHeld = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void giveBackOnceReleased();

    QPointer<QWidget> m_window;
    std::function<void()> m_giveBack;
    std::function<void(bool)> m_blocked;
    std::function<bool()> m_systemButtonHeld;
    QTimer m_untilReleased;  // asks again while a button is held
};
