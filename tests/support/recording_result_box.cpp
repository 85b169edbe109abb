/*
 * MessageBox() records a box on its caller's thread and, when held, blocks on the token until
 * dismiss() or the token itself ends the wait. The other methods reach the shared state under
 * m_mutex, which is free during that wait.
 */
#include "recording_result_box.h"

void RecordingResultBox::MessageBox(const QString& text, const QString& caption,
                                    MessageBoxStyle style, StopToken& stop)
{
    {
        std::lock_guard lock(m_mutex);
        m_shown << QStringLiteral("%1/%2/%3").arg(text, caption).arg(unsigned(style));
        m_open = true;
        m_dismissed = false;
        m_stop = &stop;
    }
    m_changed.notify_all();
    if (m_hold) {
        stop.waitUntil([this] { return m_dismissed; }, StopToken::Reason::WindowClosing);
    }
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
        m_stop = nullptr;
    }
    m_changed.notify_all();
}

QStringList RecordingResultBox::shown() const
{
    std::lock_guard lock(m_mutex);
    return m_shown;
}

bool RecordingResultBox::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

bool RecordingResultBox::waitForShown(int n, std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_shown.size() >= n; });
}

void RecordingResultBox::dismiss()
{
    // m_mutex stays locked through update(), so MessageBox() cannot clear m_stop and return in
    // between. With no box open, nothing happens.
    std::lock_guard lock(m_mutex);
    if (m_stop)
        m_stop->update([this] { m_dismissed = true; });
}
