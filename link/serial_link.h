#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// The one serial connection to the device console, over POSIX termios.
//
// Only the GUI thread opens and closes it; a run thread polls, reads and writes it at the same
// time. Every operation borrows the descriptor for the length of one system call (or one wait
// for room to write), and close() takes it back only when no operation holds it any more, so an
// operation never touches a closed or reused descriptor: it fails instead.
class SerialLink {
public:
    static constexpr int kBaudRate = 115200;
    static constexpr int kDataBits = 8;
    static constexpr int kStopBits = 1;
    // A write that the device does not take for this long fails, so a device that stopped
    // reading cannot hang a run.
    static constexpr std::chrono::milliseconds kWriteStallLimit{5000};

    SerialLink() = default;
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    void setPortName(const QString& name);
    QString portName() const;
    // "ttyUSB0" names /dev/ttyUSB0; an absolute path stands as it is.
    static QString devicePath(const QString& portName);

    // Fails on an empty name, a missing device, something that is no terminal, a port that
    // another program holds, or line settings the driver refuses; the link then stays closed.
    bool open();
    bool isOpen() const;
    void close();

    std::optional<qint64> bytesWaiting();
    std::optional<QByteArray> read(qint64 count);
    bool write(const QByteArray& bytes);
    bool discardInput();
    bool discardOutput();

private:
    class Borrow;

    // The descriptors of one open port, and how many operations are using them.
    struct Port {
        int fd = -1;
        int wakeFd = -1;  // made readable by close() to end a wait for room to write
    };

    std::optional<Port> borrow();
    void giveBack();
    bool flush(int queue);

    QString m_portName;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::optional<Port> m_port;
    int m_users = 0;
    bool m_closing = false;
};
