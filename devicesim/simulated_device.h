#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devicesim/console_session.h"
#include "devicesim/device_options.h"
#include "devicesim/line_discipline.h"
#include "devicesim/memory_filesystem.h"
#include "devicesim/pty_endpoint.h"
#include "link/unique_fd.h"

namespace devicesim {

// A Tovaro 5816K as seen through its serial console, on a pseudo-terminal. Every accessor is
// safe to call from any thread while the device runs.
class SimulatedDevice {
public:
    using Clock = std::chrono::steady_clock;

    explicit SimulatedDevice(DeviceOptions options = {});
    ~SimulatedDevice();

    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    // Opens the pty and starts answering. Throws std::system_error; a device starts once.
    void start();
    // Stops answering, closes the pty and removes the link. Safe to call twice.
    void stop();

    std::string slavePath() const;
    std::string linkPath() const;

    // Everything received, raw and in order; everything written to the client.
    std::string received() const;
    std::string sent() const;
    // Input lines as the line discipline completed them (after the line cap).
    std::vector<std::string> lines() const;
    // Login names and whole shell commands (continuation lines joined by LF) that were handled.
    std::vector<std::string> commands() const;
    // Every simple command the shell ran, after quote removal.
    std::vector<std::vector<std::string>> executed() const;
    std::optional<std::string> storedKey() const;

    bool exists(const std::string& path) const;
    std::optional<std::string> fileContent(const std::string& path) const;
    std::optional<std::vector<std::string>> listDirectory(const std::string& path) const;

    bool isLoggedIn() const;
    bool isServiceRunning() const;
    bool isRestartPending() const;
    bool isHungUp() const;

    // While held, the device writes nothing, echo included; what it would write waits, in
    // order, until released. A test holds an answer this way to let it arrive at an exact
    // point of the client's run.
    void holdOutput();
    void releaseOutput();

    // Waits until condition() holds; it is re-checked whenever the device changes and may call
    // any accessor. False on timeout.
    bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;
    bool waitForReceived(std::string_view bytes, std::chrono::milliseconds timeout) const;
    bool waitForExecuted(const std::string& program, std::chrono::milliseconds timeout) const;
    // The device has answered all it read, and nothing waits unread on the line; what it
    // answers at once is on the line as far as the line takes it (held output, and output due
    // later, excepted). Bytes the client wrote a moment ago may still be inside the kernel's
    // pty, unseen: wait for them by name (waitForReceived) where that matters.
    bool isSettled() const;
    bool waitForSettled(std::chrono::milliseconds timeout) const;
    // Until `bytes` have gone out to the client (are in the pty's buffer).
    bool waitForSent(std::string_view bytes, std::chrono::milliseconds timeout) const;

private:
    // Bytes that wait for a moment of their own rather than following the reply at once.
    struct Later {
        std::uint64_t after = 0;  // once the client has been sent this many bytes in all...
        std::chrono::milliseconds delay{0};  // ...and this long has passed since
        std::string bytes;
        std::optional<Clock::time_point> due;
    };
    struct Output {
        std::string bytes;
        std::vector<std::size_t> splits;      // offsets into bytes where writing pauses
        std::vector<Later> later;             // after: an offset into bytes
        std::vector<std::string> storedKeys;  // to report once the lock is released
        bool hangupRequested = false;
    };
    // The worker thread's own state; nothing else touches it.
    struct Worker {
        std::string outbox;
        std::uint64_t queued = 0;   // bytes ever put in the outbox
        std::uint64_t written = 0;  // bytes ever written from it
        Clock::time_point nextByteAt{};
        Clock::time_point resumeAt{};      // after a split, output waits until then
        std::deque<std::uint64_t> splits;  // stream positions, ascending
        std::vector<Later> later;
        std::optional<Clock::time_point> hangupBy;
    };

    ShellHooks makeHooks();
    void run();
    int nextTimeout(const Worker& worker, Clock::time_point now, bool& wantWrite) const;
    void readInput(Worker& worker);
    void writeOutput(Worker& worker);
    void releaseLater(Worker& worker, Clock::time_point now);
    void hangUpWhenDrained(Worker& worker);
    Output process(std::string_view chunk);
    void handleByte(char c, Output& output);
    void appendReply(const ConsoleReply& reply, Output& output);
    std::string flood() const;
    void completeRestartIfDue(Clock::time_point now);
    void markChanged();
    void wakeWorker();

    const DeviceOptions m_options;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::uint64_t m_generation = 0;

    MemoryFilesystem m_filesystem;
    ConsoleSession m_session;
    LineDiscipline m_discipline;
    std::string m_heldEcho;
    bool m_firstLoginSwallowed = false;
    bool m_serviceRunning = true;
    std::optional<Clock::time_point> m_restartDue;
    bool m_hangupRequested = false;
    bool m_hungUp = false;
    std::optional<std::string> m_storedKey;
    std::vector<std::string> m_keysToReport;
    bool m_outputHeld = false;
    bool m_stopping = false;
    bool m_reading = false;     // a chunk read and not yet answered
    bool m_outboxEmpty = true;  // the worker's outbox, as last seen
    bool m_lineFull = false;    // the last write took less than it was given

    std::string m_received;
    std::string m_sent;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_commands;
    std::vector<std::vector<std::string>> m_executed;

    std::string m_slavePath;
    std::string m_linkPath;
    bool m_started = false;

    // Owned by the worker while it runs; set up in start(), released in stop().
    std::unique_ptr<PtyEndpoint> m_pty;
    UniqueFd m_wake;
    std::thread m_worker;
};

}  // namespace devicesim
