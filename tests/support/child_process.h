#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "link/unique_fd.h"

// A program started for a test or a benchmark, with its stdout on a pipe. A child still running
// when this goes away is killed and reaped.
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
    // One line of stdout without its newline; nothing on EOF or timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // The rest of stdout until EOF.
    std::string readAll(std::chrono::milliseconds timeout);
    bool signal(int number);
    // The exit status, or nothing if the child was killed by a signal or did not end in time.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

private:
    pid_t m_pid = -1;
    UniqueFd m_stdout;
    std::string m_buffer;
    bool m_reaped = false;
    int m_status = 0;
};
