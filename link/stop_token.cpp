/*
 * Keeps the highest stop reason raised so far under one mutex, ends the waits on its condition
 * variable, and hands the reason to a subscribed action under a second mutex.
 */
#include "link/stop_token.h"

void StopToken::raise(Reason reason)
{
    {
        std::lock_guard lock(m_mutex);
        if (reason <= m_reason)
            return;
        m_reason = reason;
    }
    m_changed.notify_all();
    // m_mutex is already released here, so the action may call reason(), but it must not end its
    // own subscription, whose destructor takes this lock.
    std::lock_guard lock(m_actionMutex);
    if (m_onRaise)
        m_onRaise(reason);
}

StopToken::Reason StopToken::reason() const
{
    std::lock_guard lock(m_mutex);
    return m_reason;
}

bool StopToken::sleepFor(std::chrono::duration<double> length)
{
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(length);
    std::unique_lock lock(m_mutex);
    return !m_changed.wait_until(lock, deadline, [this] { return m_reason != Reason::None; });
}

void StopToken::waitUntil(const std::function<bool()>& done, Reason atLeast)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_reason >= atLeast || done(); });
}

void StopToken::update(const std::function<void()>& change)
{
    std::lock_guard lock(m_mutex);
    change();
    m_changed.notify_all();
}

StopToken::Subscription::Subscription(StopToken& token, std::function<void(Reason)> action)
    : m_token(token)
{
    std::lock_guard lock(token.m_actionMutex);
    token.m_onRaise = std::move(action);
    // A raise that has stored its reason but still waits for m_actionMutex calls the action again
    // afterwards, so one raise can reach it twice.
    if (const Reason now = token.reason(); now != Reason::None)
        token.m_onRaise(now);
}

StopToken::Subscription::~Subscription()
{
    std::lock_guard lock(m_token.m_actionMutex);
    m_token.m_onRaise = nullptr;
}
