#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "link/unique_fd.h"

// The tool's side of the line in tests: opens the terminal as the tool's serial link does.
class PtyClient {
public:
    static constexpr std::chrono::milliseconds kPatience{5000};

    explicit PtyClient(const std::string& path);

    bool isOpen() const { return m_fd.isValid(); }
    bool isHungUp() const { return m_hungUp; }
    void close() { m_fd.reset(); }

    // Writes everything (one write() when the terminal takes it); false on error or timeout.
    bool send(std::string_view bytes);

    // Returns what arrived up to and including needle, leaving the rest for the next read.
    // Without needle by the deadline (or on hang-up) it returns all it has.
    std::string readUntil(std::string_view needle, std::chrono::milliseconds timeout = kPatience);
    // Returns once at least size bytes arrived (all of them), or what came by the deadline.
    std::string readAtLeast(std::size_t size, std::chrono::milliseconds timeout = kPatience);
    // Everything that arrives within duration.
    std::string readFor(std::chrono::milliseconds duration);
    // Reads until read() reports the hang-up (0 or EIO); what came before is in *before.
    bool waitForHangup(std::string* before, std::chrono::milliseconds timeout = kPatience);

private:
    // Reads once, waiting at most until deadline; false if nothing more will come.
    bool readSome(std::chrono::steady_clock::time_point deadline);

    UniqueFd m_fd;
    std::string m_buffer;
    bool m_hungUp = false;
};
