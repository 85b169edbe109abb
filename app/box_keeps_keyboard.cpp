#include "app/box_keeps_keyboard.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <memory>

#include "app/mouse_buttons.h"

namespace {

// Often enough that Return right after the click reaches the result box.
constexpr int kReleaseCheckMs = 20;

}  // namespace

BoxKeepsKeyboard::BoxKeepsKeyboard(QWidget& window, std::function<void()> giveBack,
                                   std::function<void(bool)> blocked,
                                   std::function<bool()> systemButtonHeld)
    : QObject(&window),
      m_window(&window),
      m_giveBack(std::move(giveBack)),
      m_blocked(std::move(blocked)),
      m_systemButtonHeld(std::move(systemButtonHeld))
{
    if (!m_systemButtonHeld) {
        m_systemButtonHeld = [buttons = std::make_shared<MouseButtons>()] {
            return buttons->anyHeld();
        };
    }
    m_untilReleased.setInterval(kReleaseCheckMs);
    connect(&m_untilReleased, &QTimer::timeout, this, &BoxKeepsKeyboard::giveBackOnceReleased);
    window.installEventFilter(this);
}

bool BoxKeepsKeyboard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window) {
        switch (event->type()) {
            case QEvent::WindowActivate:
                // Once the press that activated the window, if any, has been delivered.
                QTimer::singleShot(0, this, &BoxKeepsKeyboard::giveBackOnceReleased);
                break;
            case QEvent::WindowDeactivate:
                m_untilReleased.stop();
                break;
            case QEvent::WindowBlocked:
            case QEvent::WindowUnblocked:
                m_blocked(event->type() == QEvent::WindowBlocked);
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void BoxKeepsKeyboard::giveBackOnceReleased()
{
    // A button that loses the keyboard while held is let go without a click: taking the keys
    // in the middle of the operator's click would swallow it. The system is asked as well as
    // Qt, since the window can be activated before its press has come (openbox focuses, then
    // replays the press), and a press on the frame never comes at all. Once the system says
    // released, the click's events are all on their way, ahead of what giving back causes.
    if (QGuiApplication::mouseButtons() != Qt::NoButton || m_systemButtonHeld()) {
        m_untilReleased.start();
        return;
    }
    m_untilReleased.stop();
    // Only if nothing the window opened since (the Error box, the port list's popup) wants the
    // keys.
    if (m_window && QApplication::activeWindow() == m_window &&
        !QApplication::activeModalWidget() && !QApplication::activePopupWidget())
        m_giveBack();
}
