/*
 * Starts a program through posix_spawnp() with its stdout on a pipe, then lets a test read that
 * output and collect the exit status against deadlines. The reading methods share m_buffer, so
 * bytes that one call took from the pipe but did not return go to the next call. waitForExit()
 * notes in m_reaped that the child has been collected, and signal() and the destructor look there
 * before they use the pid.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

extern char** environ;

namespace {

constexpr std::chrono::milliseconds kReapPoll{10};

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           bool quiet)
{
    std::array<int, 2> pipeFds{-1, -1};
    // O_CLOEXEC keeps the pipe's own descriptors out of the child. The copy that dup2 puts on its
    // stdout does not carry the flag, so it survives the exec.
    if (::pipe2(pipeFds.data(), O_CLOEXEC) < 0) {
        return;
    }
    UniqueFd readEnd(pipeFds[0]);
    UniqueFd writeEnd(pipeFds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> storage;
    storage.push_back(program);
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    // The pointers go into the strings of storage, which has to be complete by now: a later
    // push_back could reallocate it and leave them dangling.
    std::vector<char*> argv;
    for (std::string& argument : storage) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    // The test's own signal mask must not leak into the child.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    if (::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0) {
        m_pid = pid;
        m_stdout = std::move(readEnd);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess()
{
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

// With "a\nbc" buffered this returns "a" without touching the pipe and keeps "bc". A partial line
// also stays buffered on timeout, so a later call can complete it.
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t newline = m_buffer.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_buffer.substr(0, newline);
            m_buffer.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{m_stdout.get(), POLLIN, 0};
        // poll() takes a negative timeout as no limit, so a deadline already past has to end the
        // call first.
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        std::array<char, 512> chunk{};
        const ssize_t n = ::read(m_stdout.get(), chunk.data(), chunk.size());
        if (n <= 0) {
            return std::nullopt;
        }
        m_buffer.append(chunk.data(), static_cast<std::size_t>(n));
    }
}

std::string ChildProcess::readAll(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd{m_stdout.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        std::array<char, 512> chunk{};
        const ssize_t n = ::read(m_stdout.get(), chunk.data(), chunk.size());
        if (n <= 0) {
            break;
        }
        m_buffer.append(chunk.data(), static_cast<std::size_t>(n));
    }
    return std::exchange(m_buffer, std::string());
}

// Once the child is reaped the system may give its pid to another process, so nothing is sent
// then.
bool ChildProcess::signal(int number)
{
    return m_pid > 0 && !m_reaped && ::kill(m_pid, number) == 0;
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_pid > 0 && !m_reaped) {
        // WNOHANG gives 0 while the child runs. The deadline is checked only afterwards, so even a
        // zero timeout collects a child that has already ended.
        const pid_t done = ::waitpid(m_pid, &m_status, WNOHANG);
        if (done == m_pid) {
            m_reaped = true;
        } else if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(kReapPoll);
        }
    }
    // A repeated call skips the loop and answers from the stored m_status again.
    if (!m_reaped || !WIFEXITED(m_status)) {
        return std::nullopt;
    }
    return WEXITSTATUS(m_status);
}
