#include "app/gui_handover.h"

GuiHandOver::GuiHandOver(QObject* parent) : QObject(parent) {}

void GuiHandOver::post(std::function<void()> change)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_shutDown)
            return;
        m_pending.push_back(std::move(change));
        if (m_wakeQueued)
            return;
        m_wakeQueued = true;
    }
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
}

void GuiHandOver::shutDown()
{
    std::lock_guard lock(m_mutex);
    m_shutDown = true;
    m_pending.clear();
}

void GuiHandOver::drain()
{
    for (;;) {
        std::function<void()> change;
        {
            std::lock_guard lock(m_mutex);
            if (m_shutDown || m_pending.empty()) {
                m_wakeQueued = false;
                return;
            }
            change = std::move(m_pending.front());
            m_pending.pop_front();
        }
        change();
    }
}
