#include "app/result_box/modal_box_watch.h"

#include <QEvent>
#include <QWidget>

#include <utility>

ModalBoxWatch::ModalBoxWatch(QWidget& window, std::function<void(bool)> blocked)
    : m_window(&window), m_blocked(std::move(blocked))
{
    window.installEventFilter(this);
}

bool ModalBoxWatch::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_window &&
        (event->type() == QEvent::WindowBlocked || event->type() == QEvent::WindowUnblocked))
        m_blocked(event->type() == QEvent::WindowBlocked);
    return false;
}
