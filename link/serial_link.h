#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "link/serial_port.h"
#include "link/stop_token.h"
#include "link/thread_start.h"

// The one serial connection to the device console.
//
// Only the GUI thread opens and closes it; a run thread polls, reads and writes it at the same
// time through a Connection. A Connection belongs to one open of the link: once that port is
// closed, its operations fail and its stop token is raised, even if the link has been opened
// again since, on the same port or another. Every operation borrows the port for the length of
// one system call (or one wait for room to write), and close() takes it back only when no
// operation holds it any more, so an operation never touches a closed or reused port.
//
// While open, a watch of the link's own waits for the device to go away. It raises the stop
// tokens of the connections on the port at once, so a run ends in its pause or its wait; and
// since holding on to a port whose adapter was unplugged keeps its name from the adapter when
// it comes back, it tells the GUI thread, which lets go of it with closeIfGone().
class SerialLink {
public:
    // A write that the device does not take for this long fails, so a device that stopped
    // reading cannot hang a run.
    static constexpr std::chrono::milliseconds kWriteStallLimit{5000};

    class Connection;

    SerialLink() = default;
    ~SerialLink();
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    void setPortName(const QString& name);
    QString portName() const;

    // Fails on an empty name, a missing device, something that is no serial port, a port that
    // another program holds, or line settings the driver refuses; the link then stays closed and
    // `whyNot` says why.
    bool open(QString* whyNot = nullptr);
    bool isOpen() const;
    void close();

    // Runs `handler` on the watch's thread, once for each open whose device goes away (the line
    // hangs up, the adapter is unplugged). It must not call into the link: it hands over to the
    // GUI thread. Set before the first open; each open starts its watch through `startWatch`.
    void setGoneHandler(std::function<void()> handler, ThreadStart startWatch = startSystemThread);
    // The open port has its watch. Without one (the system could not start its thread) the link
    // works, but would hold on to the port after its device went.
    bool isWatched() const;

    enum class Gone { No, WhileIdle, UnderARun };
    // Closes the link if the device behind its open port has gone, and says whether a run's
    // connection was on it then (such a run reports the loss itself).
    Gone closeIfGone();

    // The open port as of now, or nothing when the link is closed or its device has gone.
    // `stop` is raised with ConnectionClosed when that port closes or its device goes.
    std::optional<Connection> connection(StopToken& stop);

private:
    class Borrow;

    SerialPort* borrow(quint64 generation);
    void giveBack();
    void forget(quint64 generation, StopToken* stop);
    void watchForGone(quint64 generation);
    void noteGone(bool underARun);

    QString m_portName;
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    std::unique_ptr<SerialPort> m_port;
    quint64 m_generation = 0;  // counts the opens; a Connection names the one it belongs to
    std::vector<StopToken*> m_watchers;
    int m_users = 0;
    bool m_closing = false;
    std::function<void()> m_onGone;
    ThreadStart m_startWatch;
    std::thread m_goneWatch;       // of the open port; close() joins it
    bool m_gone = false;           // the open port's device went away
    bool m_goneUnderARun = false;  // while a connection was on it
};

// A run's handle on one open of the link. Move-only; it must not outlive the link.
class SerialLink::Connection {
public:
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&&) = delete;
    Connection(const Connection&) = delete;
    ~Connection();

    // The port has closed, or the device behind it is gone.
    bool hungUp();
    std::optional<qint64> bytesWaiting();
    std::optional<QByteArray> read(qint64 count);
    bool write(const QByteArray& bytes);
    bool discardInput();
    bool discardOutput();

private:
    friend class SerialLink;
    Connection(SerialLink& link, quint64 generation, StopToken& stop);

    SerialLink* m_link;
    quint64 m_generation;
    StopToken* m_stop;
};
