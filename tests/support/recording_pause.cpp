/*
 * Replaces real pauses with scaled ones: sleepFor() calls the pace, then the hook, then records
 * the length, wakes waitForCount() and sleeps. One mutex guards the callbacks and the recorded
 * lengths.
 */
#include "recording_pause.h"

void RecordingPause::setHook(Hook hook)
{
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

void RecordingPause::setPace(std::function<void(double seconds)> pace)
{
    std::lock_guard lock(m_mutex);
    m_pace = std::move(pace);
}

bool RecordingPause::sleepFor(Seconds length, StopToken& stop)
{
    // The callbacks are copied under the lock and called without it, so a hook can block or call
    // count() or setHook() without a deadlock.
    Hook hook;
    std::function<void(double seconds)> pace;
    int index = 0;
    {
        std::lock_guard lock(m_mutex);
        hook = m_hook;
        pace = m_pace;
        index = int(m_lengths.size());
    }
    if (pace)
        pace(length.count());
    if (hook)
        hook(index, length.count(), stop);
    {
        // Recorded only after the hook returns: while a hook blocks pause 0, count() stays 0.
        std::lock_guard lock(m_mutex);
        m_lengths.push_back(length.count());
    }
    m_changed.notify_all();
    return stop.sleepFor(length * m_scale);
}

std::vector<double> RecordingPause::lengths() const
{
    std::lock_guard lock(m_mutex);
    return m_lengths;
}

int RecordingPause::count() const
{
    std::lock_guard lock(m_mutex);
    return int(m_lengths.size());
}

bool RecordingPause::waitForCount(int n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return int(m_lengths.size()) >= n; });
}
