#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// The operator answers the result box with Return (or Enter) or Space, wherever they clicked
// last: pressed on `window`, these keys go to `answer` instead of the window's own widgets, so
// that a key can never start a run, toggle Connect or open a list while a verdict is open.
// `answer` answers the newest result box, as its OK does, and says whether one was open; where
// none was, the key is the window's. A box or list that the window has open takes its own keys.
class ResultBoxKeys final : public QObject {
    Q_OBJECT

public:
    ResultBoxKeys(QWidget& window, std::function<bool()> answer);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_window;
    std::function<bool()> m_answer;
};
