#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

// Starts the detached run threads and counts those still alive, so that the window can wait
// for the last one to leave before it goes. Shared with every thread it starts, so the count
// outlives the window that owns it.
class RunThreads : public std::enable_shared_from_this<RunThreads> {
public:
    // False when the system could not start a thread.
    bool startDetached(std::function<void()> body);
    void waitUntilNone();
    int alive() const;

private:
    void leave();

    mutable std::mutex m_mutex;
    std::condition_variable m_none;
    int m_alive = 0;
};
