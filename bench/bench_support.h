#pragma once

#include <QString>

#include <chrono>
#include <vector>

#include "child_process.h"
#include "link/pause.h"
#include "pty_pair.h"

namespace bench {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d);
// CPU time so far of the whole process, and of the calling thread.
double processCpuMs();
double threadCpuMs();

// Time on a processor so far of the process's main (GUI) thread and of all its other threads
// now alive, from the scheduler's own count.
struct ThreadsCpu {
    double guiMs = 0;
    double otherMs = 0;
};
ThreadsCpu threadsCpu();

double median(std::vector<double> values);
// Nearest rank.
double percentile(std::vector<double> values, double p);

// The device's side of a line the tool opens as its port; the benchmark writes to it from any
// thread without waiting for the tool.
using RawPty = PtyPair;

// The pauses of a quick run: real sleeps, `scale` of their length, cut short by the run's stop
// token as the tool's own pauses are.
class ScaledPause final : public Pause {
public:
    explicit ScaledPause(double scale) : m_scale(scale) {}
    bool sleepFor(Seconds length, StopToken& stop) override
    {
        return stop.sleepFor(length * m_scale);
    }

private:
    const double m_scale;
};

}  // namespace bench
