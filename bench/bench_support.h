#pragma once

#include <QString>

#include <chrono>

#include <sys/types.h>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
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
// How often the GUI thread has gone to sleep and been woken so far.
long guiThreadWakeups();

// Time on a processor so far of another process, all its threads; NAN when it cannot be read.
double processCpuMsOf(pid_t pid);

// Sets environment variables for the programs started meanwhile (a null value unsets one) and
// puts the old values back when it goes.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> variables);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Drops the one warning the offscreen platform gives for every fixed-size window ("does not
// support propagateSizeHints()"); every other message goes to stderr as before.
void dropSizeHintWarnings();

double median(std::vector<double> values);
// Nearest rank.
double percentile(std::vector<double> values, double p);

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

// Xvfb on a free display, for as long as this lives.
class XServer {
public:
    XServer();
    bool isRunning() const { return !m_display.empty(); }
    const char* display() const { return m_display.c_str(); }
    pid_t pid() const { return m_process.pid(); }

private:
    ChildProcess m_process;
    std::string m_display;
};

}  // namespace bench
