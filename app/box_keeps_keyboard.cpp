#include "app/box_keeps_keyboard.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

BoxKeepsKeyboard::BoxKeepsKeyboard(QWidget& window, std::function<void()> giveBack,
                                   std::function<void(bool)> blocked)
    : QObject(&window),
      m_window(&window),
      m_giveBack(std::move(giveBack)),
      m_blocked(std::move(blocked))
{
    window.installEventFilter(this);
}

bool BoxKeepsKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window && event->type() == QEvent::WindowActivate) {
        // After the click that activated the window has been delivered, and only if nothing the
        // window opened since (the Error box, the port list's popup) wants the keys.
        QTimer::singleShot(0, this, [this] {
            if (m_window && QApplication::activeWindow() == m_window &&
                !QApplication::activeModalWidget() && !QApplication::activePopupWidget())
                m_giveBack();
        });
    }
    if (watched == m_window &&
        (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked))
        m_blocked(event->type() == QEvent::WindowBlocked);
    return QObject::eventFilter(watched, event);
}
