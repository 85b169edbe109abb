#include "app/box_keeps_keyboard.h"

#include <QApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "app/mouse_buttons.h"

BoxKeepsKeyboard::BoxKeepsKeyboard(QWidget& window, std::function<void()> giveBack,
                                   std::function<void(bool)> blocked,
                                   std::function<bool()> buttonHeld)
    : QObject(&window),
      m_window(&window),
      m_giveBack(std::move(giveBack)),
      m_blocked(std::move(blocked)),
      m_buttonHeld(std::move(buttonHeld))
{
    if (!m_buttonHeld) {
        m_buttonHeld = [buttons = std::make_shared<MouseButtons>()] { return buttons->anyHeld(); };
    }
    window.installEventFilter(this);
}

bool BoxKeepsKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
            case QEvent::WindowActivate:
                // Once the press that activated the window, if any, has been delivered.
                QTimer::singleShot(0, this, &BoxKeepsKeyboard::giveBackAfterTheClick);
                break;
            case QEvent::WindowDeactivate:
                stopWaitingForRelease();
                break;
            case QEvent::WindowBlocked:
            case QEvent::WindowUnblocked:
                m_blocked(event->type() == QEvent::WindowBlocked);
                break;
            default:
                break;
        }
    }
    // The release reaches the pressed widget, not the window: this filter sees it on the
    // application only while it waits for it.
    if (m_waitingForRelease && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) {
        stopWaitingForRelease();
        // After the button has taken its click, which may open a box of the window's own.
        QTimer::singleShot(0, this, &BoxKeepsKeyboard::giveBackIfStillWanted);
    }
    return QObject::eventFilter(watched, event);
}

void BoxKeepsKeyboard::giveBackAfterTheClick()
{
    // A button that loses the keyboard while held is let go without a click, so taking it away
    // in the middle of the operator's click would swallow it. The system is asked, not only Qt:
    // the window can be activated before its press has come (openbox focuses, then replays it).
    if (m_buttonHeld()) {
        if (!m_waitingForRelease)
            qApp->installEventFilter(this);
        m_waitingForRelease = true;
        return;
    }
    giveBackIfStillWanted();
}

void BoxKeepsKeyboard::giveBackIfStillWanted()
{
    // Only if nothing the window opened since (the Error box, the port list's popup) wants the
    // keys.
    if (m_window && QApplication::activeWindow() == m_window &&
        !QApplication::activeModalWidget() && !QApplication::activePopupWidget())
        m_giveBack();
}

void BoxKeepsKeyboard::stopWaitingForRelease()
{
    if (!m_waitingForRelease)
        return;
    m_waitingForRelease = false;
    qApp->removeEventFilter(this);
}
