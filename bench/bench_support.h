#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "link/pause.h"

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

// A raw pseudo-terminal for the tool to open as its port; the benchmark writes the device's
// side straight to the master, from any thread, without waiting for the tool.
class RawPty {
public:
    RawPty();
    ~RawPty();
    RawPty(const RawPty&) = delete;
    RawPty& operator=(const RawPty&) = delete;

    bool isValid() const { return m_master >= 0; }
    QString path() const { return m_path; }
    bool write(const char* bytes, size_t size);

private:
    int m_master = -1;
    int m_slave = -1;  // kept open, so the line stays up while the tool reopens it
    QString m_path;
};

// A program started with its stdout on a pipe; killed and reaped when this goes.
class ChildProcess {
public:
    // The program is looked up on the PATH unless it is a path. With `quiet`, its stderr goes
    // to /dev/null.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 bool quiet = false);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool isStarted() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // The first line on stdout, without its newline; nothing on EOF or timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Reaps the child; false when it had to be killed.
    bool waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_buffer;
};

// The pauses of a quick run: real sleeps, `scale` of their length, cut short by interrupt().
class ScaledPause final : public Pause {
public:
    explicit ScaledPause(double scale) : m_scale(scale) {}
    bool sleepFor(Seconds length) override;
    void interrupt() override;

private:
    const double m_scale;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_interrupted = false;
};

}  // namespace bench
