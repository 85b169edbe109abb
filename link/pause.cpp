/*
 * Sleeps on a condition variable until a fixed deadline or an interrupt; nothing here clears the
 * flag, so later sleeps return false at once.
 */
#include "link/pause.h"

bool SteadyPause::sleepFor(Seconds length)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(length);
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_until(lock, deadline, [this] { return m_interrupted; });
}

void SteadyPause::interrupt()
{
    {
        std::lock_guard lock(m_mutex);
        m_interrupted = true;
    }
    m_wake.notify_all();
}
