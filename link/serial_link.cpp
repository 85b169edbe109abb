#include "link/serial_link.h"

#include <algorithm>
#include <system_error>
#include <utility>

// Holds the port for one operation of one Connection; close() waits for it to go.
class SerialLink::Borrow {
public:
    Borrow(SerialLink& link, quint64 generation) : m_link(link), m_port(link.borrow(generation)) {}
    ~Borrow()
    {
        // A refused borrow was never counted, so giving it back would drive m_users below the true
        // number.
        if (m_port)
            m_link.giveBack();
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

    SerialPort* operator->() const { return m_port; }
    explicit operator bool() const { return m_port != nullptr; }

private:
    SerialLink& m_link;
    SerialPort* m_port;
};

SerialLink::~SerialLink()
{
    // Also joins the watch: destroying a std::thread that is still joinable ends the program.
    close();
}

void SerialLink::setPortName(const QString& name)
{
    std::lock_guard lock(m_mutex);
    m_portName = name;
}

QString SerialLink::portName() const
{
    std::lock_guard lock(m_mutex);
    return m_portName;
}

bool SerialLink::open(QString* whyNot)
{
    std::lock_guard lock(m_mutex);
    if (m_port) {
        if (whyNot)
            *whyNot = QStringLiteral("The link is already open.");
        return false;
    }
    std::unique_ptr<SerialPort> port = SerialPort::open(m_portName, whyNot);
    if (!port)
        return false;
    m_port = std::move(port);
    ++m_generation;
    m_gone = m_goneUnderARun = false;
    if (m_onGone) {
        try {
            m_goneWatch =
                m_startWatch([this, generation = m_generation] { watchForGone(generation); });
        } catch (const std::system_error&) {
            // Open without its watch: isWatched() tells the caller.
        }
    }
    return true;
}

bool SerialLink::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_port && !m_closing;
}

void SerialLink::close()
{
    std::thread watch;
    {
        std::unique_lock lock(m_mutex);
        if (!m_port || m_closing)
            return;
        // Set before the wait, so that no new borrow is granted and m_users can only fall.
        m_closing = true;
        // Ends a blocked write or waitUntilGone(), whose borrow would otherwise hold up the wait
        // below.
        m_port->cancel();
        m_idle.wait(lock, [this] { return m_users == 0; });
        watch = std::move(m_goneWatch);
    }
    // Its wait has ended; it may still want the lock on its way out.
    if (watch.joinable())
        watch.join();
    std::lock_guard lock(m_mutex);
    // While the lock was free, m_port was still set and m_closing true, so open() refused and
    // connection() added no watcher.
    m_port.reset();
    m_closing = false;
    std::vector<StopToken*> watchers;
    watchers.swap(m_watchers);
    // The watchers' Connections unregister under m_mutex, which close() holds until the tokens
    // are raised: none of them can be gone yet.
    for (StopToken* stop : watchers)
        stop->raise(StopToken::Reason::ConnectionClosed);
}

void SerialLink::setGoneHandler(std::function<void()> handler, ThreadStart startWatch)
{
    std::lock_guard lock(m_mutex);
    m_onGone = std::move(handler);
    m_startWatch = std::move(startWatch);
}

bool SerialLink::isWatched() const
{
    std::lock_guard lock(m_mutex);
    return m_port && !m_closing && m_goneWatch.joinable();
}

SerialLink::Gone SerialLink::closeIfGone()
{
    Gone gone = Gone::No;
    {
        std::lock_guard lock(m_mutex);
        if (!m_port || m_closing || !m_gone)
            return Gone::No;
        gone = m_goneUnderARun ? Gone::UnderARun : Gone::WhileIdle;
    }
    // Outside the block above, because close() takes m_mutex itself and a std::mutex cannot be
    // locked twice by one thread.
    close();
    return gone;
}

void SerialLink::watchForGone(quint64 generation)
{
    {
        Borrow port(*this, generation);
        if (!port || !port->waitUntilGone())
            return;
    }
    std::function<void()> handler;
    {
        std::lock_guard lock(m_mutex);
        if (generation != m_generation || m_closing)
            return;
        noteGone(!m_watchers.empty());
        // A run on the port ends now, in its pause or its wait, not once the GUI thread has
        // closed the link.
        for (StopToken* stop : m_watchers)
            stop->raise(StopToken::Reason::ConnectionClosed);
        handler = m_onGone;
    }
    handler();
}

void SerialLink::noteGone(bool underARun)
{
    // The first report stands: a device lost while idle is not turned into a loss under a run
    // later.
    if (m_gone)
        return;
    m_gone = true;
    m_goneUnderARun = underARun;
}

std::optional<SerialLink::Connection> SerialLink::connection(StopToken& stop)
{
    std::lock_guard lock(m_mutex);
    if (!m_port || m_closing || m_gone)
        return std::nullopt;
    // Registered under the same lock as the checks, so a close() that follows is sure to raise
    // this token.
    m_watchers.push_back(&stop);
    return Connection(*this, m_generation, stop);
}

SerialPort* SerialLink::borrow(quint64 generation)
{
    std::lock_guard lock(m_mutex);
    if (!m_port || m_closing || generation != m_generation)
        return nullptr;
    ++m_users;
    return m_port.get();
}

void SerialLink::giveBack()
{
    {
        std::lock_guard lock(m_mutex);
        // Changed under the lock, so close() cannot miss the wake-up between testing the count and
        // going to sleep.
        --m_users;
    }
    m_idle.notify_all();
}

void SerialLink::forget(quint64 generation, StopToken* stop)
{
    std::lock_guard lock(m_mutex);
    if (generation != m_generation)
        return;  // that port has closed and let go of its watchers already
    // A run whose read or write failed on the dead port can leave before the watch has looked:
    // it was on the port when its device went.
    if (!m_gone && m_port && !m_closing && m_port->hungUp())
        noteGone(true);
    const auto it = std::find(m_watchers.begin(), m_watchers.end(), stop);
    // close() empties the list but leaves the generation, so until the next open a leaving
    // Connection may not find its token.
    if (it != m_watchers.end())
        m_watchers.erase(it);
}

SerialLink::Connection::Connection(SerialLink& link, quint64 generation, StopToken& stop)
    : m_link(&link), m_generation(generation), m_stop(&stop)
{
}

SerialLink::Connection::Connection(Connection&& other) noexcept
    : m_link(std::exchange(other.m_link, nullptr)),
      m_generation(other.m_generation),
      m_stop(other.m_stop)
{
}

SerialLink::Connection::~Connection()
{
    if (m_link)
        m_link->forget(m_generation, m_stop);
}

std::optional<qint64> SerialLink::Connection::bytesWaiting()
{
    Borrow port(*m_link, m_generation);
    return port ? port->bytesWaiting() : std::nullopt;
}

std::optional<QByteArray> SerialLink::Connection::read(qint64 count)
{
    Borrow port(*m_link, m_generation);
    return port ? port->read(count) : std::nullopt;
}

bool SerialLink::Connection::write(const QByteArray& bytes)
{
    Borrow port(*m_link, m_generation);
    return port && port->write(bytes, kWriteStallLimit);
}

bool SerialLink::Connection::discardInput()
{
    Borrow port(*m_link, m_generation);
    return port && port->discardInput();
}

bool SerialLink::Connection::discardOutput()
{
    Borrow port(*m_link, m_generation);
    return port && port->discardOutput();
}

bool SerialLink::Connection::hungUp()
{
    Borrow port(*m_link, m_generation);
    // A refused borrow counts as hung up: the port this Connection belonged to has closed or is
    // closing.
    return !port || port->hungUp();
}
