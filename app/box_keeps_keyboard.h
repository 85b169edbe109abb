#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

// While a result box is open the operator answers it with Return or Space, wherever they
// clicked: each time `window` becomes the active window, and no box or menu of its own is up,
// `giveBack` hands the keyboard back to the result box. The mouse keeps working on the window:
// when a press activated it, the keyboard goes back only once that click is over. `buttonHeld`
// says whether a mouse button is down now (by default, as the system knows it).
// A box that the window opens goes above the result box, which stays on top: `blocked(true)`
// as the window's modal box opens, to let it down, `blocked(false)` once it has closed.
class BoxKeepsKeyboard final : public QObject {
    Q_OBJECT

public:
    BoxKeepsKeyboard(QWidget& window, std::function<void()> giveBack,
                     std::function<void(bool)> blocked, std::function<bool()> buttonHeld = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void giveBackAfterTheClick();
    void giveBackIfStillWanted();
    void stopWaitingForRelease();

    QPointer<QWidget> m_window;
    std::function<void()> m_giveBack;
    std::function<void(bool)> m_blocked;
    std::function<bool()> m_buttonHeld;
    bool m_waitingForRelease = false;
};
