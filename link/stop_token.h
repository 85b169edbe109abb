#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Tells a run to stop, from any thread: the connection it started on has closed or lost its
// device, or the window is going away. Pauses and waits on the token end as soon as it is
// raised, so a run never outlives either by more than the step it is in.
class StopToken {
public:
    // A later WindowClosing outranks an earlier ConnectionClosed: the run must then end silently.
    enum class Reason { None, ConnectionClosed, WindowClosing };

    void raise(Reason reason);
    Reason reason() const;
    bool raised() const { return reason() != Reason::None; }

    // Blocks for `length`; false when the token was raised first (or already was).
    bool sleepFor(std::chrono::duration<double> length);
    // Blocks until `done()` holds or the token reaches `atLeast`. `done` is evaluated under the
    // token's lock, so what it reads must be changed through update().
    void waitUntil(const std::function<bool()>& done, Reason atLeast);
    // Makes `change` under the token's lock and wakes the waiters before letting go of it: once
    // a waiter has seen the change and returned, the token may be gone.
    void update(const std::function<void()>& change);

    // Runs `action(reason)` on the raising thread each time the token is raised while the
    // subscription lives (and once at once if it already is). For waits the token cannot wake by
    // itself, such as a system dialog.
    class Subscription {
    public:
        Subscription(StopToken& token, std::function<void(Reason)> action);
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        StopToken& m_token;
    };

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Reason m_reason = Reason::None;
    // Held while the action runs, so a subscription never ends in the middle of its action.
    std::mutex m_actionMutex;
    std::function<void(Reason)> m_onRaise;  // at most one subscription at a time
};
