#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "link/stop_token.h"
#include "link/thread_start.h"

// Starts the detached run threads, each with a stop token of its own, and lets the window stop
// them all and wait for the last one to leave before it goes. Shared with every thread it
// starts, so it outlives the window that owns it.
class RunThreads : public std::enable_shared_from_this<RunThreads> {
public:
    explicit RunThreads(ThreadStart start = startSystemThread) : m_start(std::move(start)) {}

    // False when the system could not start a thread.
    bool startDetached(std::function<void(StopToken&)> body);
    // Raises WindowClosing on every run, also on those started from now on.
    void stopAll();
    void waitUntilNone();

private:
    void enter(StopToken* stop);
    void leave(StopToken* stop);

    const ThreadStart m_start;
    std::mutex m_mutex;
    std::condition_variable m_none;
    std::vector<StopToken*> m_running;
    int m_starting = 0;  // counted from startDetached until the thread has entered
    bool m_stopping = false;
};
