#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

// One end of a pseudo-terminal line, held by a test in one of two roles:
//  - the device's side of a new terminal that stands in for a serial port (PtyPair()): the tool
//    opens path(), the test plays the device on the master. The test keeps its own slave
//    descriptor open, so the tool can close and reopen the port, and can count what is waiting
//    for the tool to read;
//  - the tool's side of a device's terminal (openAsTool()): the test opens the path as the tool's
//    serial link does and plays the tool.
// Writes and reads act on the test's end in either role.
class PtyPair {
public:
    static constexpr std::chrono::milliseconds kPatience{5000};

    PtyPair();
    static PtyPair openAsTool(const std::string& path);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    bool isValid() const { return m_end >= 0; }
    // The test's end itself (non-blocking on the device's side), for a test that relays it.
    int descriptor() const { return m_end; }
    QString path() const { return m_path; }

    // Writes everything without waiting for the other side to take it; safe from any thread.
    // False on error or when the line stays full for kPatience.
    bool write(const char* bytes, std::size_t size);
    // As write(); on the device's side it then waits until the bytes are readable by the tool.
    bool send(std::string_view bytes);
    bool send(const QByteArray& bytes);
    bool send(const char* text) { return send(std::string_view(text)); }

    // Everything that came, collected until `quiet` passes with nothing new.
    QByteArray receive(std::chrono::milliseconds quiet = std::chrono::milliseconds(50));
    // What arrived up to and including needle, leaving the rest for the next read. Without
    // needle by the deadline (or on hang-up) it returns all it has.
    std::string readUntil(std::string_view needle, std::chrono::milliseconds timeout = kPatience);
    // Returns once at least size bytes arrived (all of them), or what came by the deadline.
    std::string readAtLeast(std::size_t size, std::chrono::milliseconds timeout = kPatience);
    // Everything that arrives within duration.
    std::string readFor(std::chrono::milliseconds duration);
    // Reads until the other side hangs up (read() gives 0 or EIO); what came before is in *before.
    bool waitForHangup(std::string* before, std::chrono::milliseconds timeout = kPatience);
    bool isHungUp() const { return m_hungUp; }

    // Device's side: bytes waiting for the tool to read; -1 on the tool's side.
    int waitingForTool() const;
    // The test lets go of its end: on the device's side the tool's line hangs up.
    void hangUp();

private:
    explicit PtyPair(const std::string& toolPath);
    // Reads once, waiting at most until deadline; false if nothing more will come.
    bool readSome(std::chrono::steady_clock::time_point deadline);

    int m_end = -1;    // the test's end: the master, or the tool's open of the device's terminal
    int m_slave = -1;  // device's side only: the tool's end, kept open
    QString m_path;
    std::string m_buffer;
    bool m_hungUp = false;
};
