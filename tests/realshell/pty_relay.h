#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "link/unique_fd.h"

// Carries bytes unchanged both ways between the tool's line and a device's terminal, as a
// serial cable would, and keeps a record of each direction. Both descriptors are non-blocking
// pty masters that stay owned by the caller and outlive the relay.
class PtyRelay {
public:
    PtyRelay(int toolSide, int deviceSide);
    ~PtyRelay();
    PtyRelay(const PtyRelay&) = delete;
    PtyRelay& operator=(const PtyRelay&) = delete;

    bool isRunning() const { return m_thread.joinable(); }
    // Until what the device sent holds `needle` after `from` bytes; false at the timeout.
    bool waitForDevice(std::string_view needle, std::chrono::milliseconds timeout,
                       std::size_t from = 0);
    // Types into the device's terminal as if it came from the tool's line (for a probe after a
    // run).
    void typeToDevice(std::string_view bytes);
    std::string toDevice() const;
    std::string fromDevice() const;

private:
    void run();
    void wake();

    const int m_tool;
    const int m_device;
    UniqueFd m_wakeRead;
    UniqueFd m_wakeWrite;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_toDevice;
    std::string m_fromDevice;
    std::string m_typed;  // from typeToDevice(), not yet taken by the relay
    bool m_stopping = false;
    std::thread m_thread;
};
