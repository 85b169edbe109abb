#include "provision/run_threads.h"

#include <system_error>
#include <thread>

bool RunThreads::startDetached(std::function<void()> body)
{
    {
        std::lock_guard lock(m_mutex);
        ++m_alive;
    }
    try {
        std::thread([self = shared_from_this(), body = std::move(body)]() mutable {
            body();
            body = nullptr;  // nothing of the window may be touched after leave()
            self->leave();
        }).detach();
    } catch (const std::system_error&) {
        leave();
        return false;
    }
    return true;
}

void RunThreads::waitUntilNone()
{
    std::unique_lock lock(m_mutex);
    m_none.wait(lock, [this] { return m_alive == 0; });
}

int RunThreads::alive() const
{
    std::lock_guard lock(m_mutex);
    return m_alive;
}

void RunThreads::leave()
{
    std::lock_guard lock(m_mutex);
    if (--m_alive == 0)
        m_none.notify_all();
}
