/*
 * Accounts for each detached thread from the request to its end, first as a number in m_starting,
 * then by its token in m_running, so that a waiter sees no gap between the two. Stopping raises
 * the listed tokens and leaves a flag for threads that enter later.
 */
#include "provision/run_threads.h"

#include <algorithm>
#include <system_error>
#include <thread>

bool RunThreads::startDetached(std::function<void(StopToken&)> body)
{
    {
        // Counted before the thread exists, or waitUntilNone() could return while it is still on
        // its way to enter().
        std::lock_guard lock(m_mutex);
        ++m_starting;
    }
    try {
        m_start([self = shared_from_this(), body = std::move(body)]() mutable {
            StopToken stop;
            self->enter(&stop);
            body(stop);
            body = nullptr;  // nothing of the window may be touched after leave()
            self->leave(&stop);
        }).detach();
    } catch (const std::system_error&) {
        // No thread will reach enter() to take this count back, and a waiter may be held up by it
        // alone.
        std::lock_guard lock(m_mutex);
        --m_starting;
        m_none.notify_all();
        return false;
    }
    return true;
}

void RunThreads::stopAll()
{
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    for (StopToken* stop : m_running)
        stop->raise(StopToken::Reason::WindowClosing);
}

void RunThreads::waitUntilNone()
{
    std::unique_lock lock(m_mutex);
    m_none.wait(lock, [this] { return m_starting == 0 && m_running.empty(); });
}

void RunThreads::enter(StopToken* stop)
{
    std::lock_guard lock(m_mutex);
    --m_starting;
    m_running.push_back(stop);
    // A stopAll() that ran before this token was listed could not raise it.
    if (m_stopping)
        stop->raise(StopToken::Reason::WindowClosing);
}

// The token is a local of the thread's body, so it leaves the list before it is destroyed and
// stopAll() never meets a dangling pointer.
void RunThreads::leave(StopToken* stop)
{
    std::lock_guard lock(m_mutex);
    m_running.erase(std::find(m_running.begin(), m_running.end(), stop));
    if (m_starting == 0 && m_running.empty())
        m_none.notify_all();
}
