/*
 * Changes from any thread queue under one mutex, and m_wakeSent keeps a single wake-up outstanding
 * until drain() finds the queue empty. drain() then applies them one at a time on the GUI thread.
 */
#include "app/gui_handover.h"

#include "app/gui_wakeup.h"

GuiHandOver::GuiHandOver(QObject* parent) : QObject(parent), m_wakeUp(new GuiWakeUp(this))
{
    connect(m_wakeUp, &GuiWakeUp::woken, this, &GuiHandOver::drain);
}

void GuiHandOver::post(std::function<void()> change)
{
    std::lock_guard lock(m_mutex);
    if (m_shutDown)
        return;
    m_pending.push_back(std::move(change));
    if (m_wakeSent)
        return;
    m_wakeSent = true;
    m_wakeUp->wake();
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
        std::function<void()> apply;
        {
            std::lock_guard lock(m_mutex);
            if (m_shutDown || m_pending.empty()) {
                m_wakeSent = false;
                return;
            }
            apply = std::move(m_pending.front());
            m_pending.pop_front();
        }
        // Run outside the lock, so a change may itself call post() or shutDown() without deadlock.
        apply();
    }
}
