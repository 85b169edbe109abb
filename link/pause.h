#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// The pauses of a run and of a console wait go through here, so that tests can count
// them and run the real code on a fast clock while the tool keeps its fixed timings.
class Pause {
public:
    using Seconds = std::chrono::duration<double>;

    virtual ~Pause() = default;

    // Blocks the calling thread for `length`. Returns false when the pause was cut short by
    // interrupt(): the caller is being torn down and must stop.
    virtual bool sleepFor(Seconds length) = 0;

    // Wakes every pause under way and makes every later one return false at once.
    virtual void interrupt() = 0;
};

// Real time on the steady clock.
class SteadyPause final : public Pause {
public:
    bool sleepFor(Seconds length) override;
    void interrupt() override;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_interrupted = false;
};
