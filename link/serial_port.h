#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

// One open serial port as the platform drives it: 115200 baud, 8 data bits, 1 stop bit, no
// parity, no flow control, reads that return at once. SerialLink serialises its opening and
// closing against the operations; the operations themselves may run on another thread than the
// one that opened the port, and cancel() on yet another.
class SerialPort {
public:
    static constexpr int kBaudRate = 115200;
    static constexpr int kDataBits = 8;
    static constexpr int kStopBits = 1;
    // While bytes wait unread, waitUntilGone() looks again this often, no more.
    static constexpr std::chrono::milliseconds kGoneCheck{250};

    // Opens the named port ("ttyUSB0" or a device path on Linux, "COM3" on Windows) and keeps
    // every other program off it while it is open. On failure `whyNot` gets the system's reason,
    // with a hint where the operator can act on it.
    static std::unique_ptr<SerialPort> open(const QString& portName, QString* whyNot);
    ~SerialPort();  // releases the port
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    std::optional<qint64> bytesWaiting();
    // At most `count` bytes of those waiting, oldest first; never blocks.
    std::optional<QByteArray> read(qint64 count);
    // All of `bytes`, in order. Fails when the port takes nothing for `stallLimit`, when the port
    // fails, or once cancel() has been called.
    bool write(const QByteArray& bytes, std::chrono::milliseconds stallLimit);
    bool discardInput();
    bool discardOutput();
    // The device is gone: the line hung up, or the adapter was unplugged.
    bool hungUp();
    // Blocks until the device is gone (true) or cancel() is called (false). It reads nothing,
    // so it can wait beside the reads of a run.
    bool waitUntilGone();
    // Any thread: a write or a waitUntilGone() under way, and every later one, ends at once.
    void cancel();

private:
    struct Handles;
    explicit SerialPort(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> m_handles;
};
