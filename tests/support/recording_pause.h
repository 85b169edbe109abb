#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "link/pause.h"

// A fast clock: records every pause that the code asks for, sleeps only `scale` of it, and
// can run a hook at each pause (to play the device at an exact point of the schedule).
class RecordingPause final : public Pause {
public:
    // Called with the index of the pause (from 0), its requested length and the pausing run's
    // stop token, on the pausing thread, before the pause is recorded as taken.
    using Hook = std::function<void(int index, double seconds, StopToken& stop)>;

    explicit RecordingPause(double scale = 0.0) : m_scale(scale) {}

    void setHook(Hook hook);
    // Called at every pause before the hook, on the pausing thread, with the pause's length:
    // lets a simulated device keep pace with the run however late the machine runs it.
    void setPace(std::function<void(double seconds)> pace);
    bool sleepFor(Seconds length, StopToken& stop) override;

    std::vector<double> lengths() const;
    int count() const;
    // Blocks until at least `n` pauses have been taken (or the timeout passes).
    bool waitForCount(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    double m_scale;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<double> m_lengths;
    Hook m_hook;
    std::function<void(double seconds)> m_pace;
};
