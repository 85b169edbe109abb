#include "link/serial_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <cerrno>

#include <QFile>

#include <cstdint>
#include <utility>

namespace {

// A descriptor that closes itself unless released.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

bool applyLineSettings(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Non-blocking reads of whatever is there: no minimum count, no inter-byte timer.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

// Holds the port's descriptors for one operation; close() waits for it to go.
class SerialLink::Borrow {
public:
    explicit Borrow(SerialLink& link) : m_link(link), m_port(link.borrow()) {}
    ~Borrow()
    {
        if (m_port)
            m_link.giveBack();
    }
    Borrow(const Borrow&) = delete;
    Borrow& operator=(const Borrow&) = delete;

    explicit operator bool() const { return m_port.has_value(); }
    int fd() const { return m_port->fd; }
    int wakeFd() const { return m_port->wakeFd; }

private:
    SerialLink& m_link;
    std::optional<Port> m_port;
};

SerialLink::~SerialLink()
{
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

QString SerialLink::devicePath(const QString& portName)
{
    if (portName.isEmpty() || portName.startsWith(QLatin1Char('/')))
        return portName;
    return QStringLiteral("/dev/") + portName;
}

bool SerialLink::open()
{
    std::lock_guard lock(m_mutex);
    if (m_port)
        return false;
    const QByteArray path = QFile::encodeName(devicePath(m_portName));
    if (path.isEmpty())
        return false;

    UniqueFd fd(::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0 || !::isatty(fd.get()))
        return false;
    // Another program on the port would interleave with the script: refuse it, and keep
    // later openers out while we hold it.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return false;
    if (::ioctl(fd.get(), TIOCEXCL) != 0)
        return false;
    if (!applyLineSettings(fd.get()))
        return false;
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (wake.get() < 0)
        return false;

    m_port = Port{fd.release(), wake.release()};
    return true;
}

bool SerialLink::isOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_port && !m_closing;
}

void SerialLink::close()
{
    std::unique_lock lock(m_mutex);
    if (!m_port || m_closing)
        return;
    m_closing = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto ignored = ::write(m_port->wakeFd, &one, sizeof one);
    m_idle.wait(lock, [this] { return m_users == 0; });
    ::ioctl(m_port->fd, TIOCNXCL);
    ::close(m_port->fd);
    ::close(m_port->wakeFd);
    m_port.reset();
    m_closing = false;
}

std::optional<SerialLink::Port> SerialLink::borrow()
{
    std::lock_guard lock(m_mutex);
    if (!m_port || m_closing)
        return std::nullopt;
    ++m_users;
    return m_port;
}

void SerialLink::giveBack()
{
    {
        std::lock_guard lock(m_mutex);
        --m_users;
    }
    m_idle.notify_all();
}

std::optional<qint64> SerialLink::bytesWaiting()
{
    Borrow port(*this);
    if (!port)
        return std::nullopt;
    // A hung-up line can still report an empty queue; poll tells it apart.
    pollfd p{port.fd(), POLLIN, 0};
    if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return std::nullopt;
    int count = 0;
    if (::ioctl(port.fd(), FIONREAD, &count) != 0)
        return std::nullopt;
    return count;
}

std::optional<QByteArray> SerialLink::read(qint64 count)
{
    Borrow port(*this);
    if (!port || count < 0)
        return std::nullopt;
    QByteArray bytes(int(count), Qt::Uninitialized);
    qint64 got = 0;
    while (got < count) {
        const ssize_t n = ::read(port.fd(), bytes.data() + got, size_t(count - got));
        if (n > 0) {
            got += n;
        } else if (n == 0) {
            // With VMIN 0 and VTIME 0 an empty queue reads as 0, as a hang-up does; poll
            // tells them apart.
            pollfd p{port.fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
                return std::nullopt;
            break;
        } else if (errno == EAGAIN) {
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    bytes.truncate(int(got));
    return bytes;
}

bool SerialLink::write(const QByteArray& bytes)
{
    Borrow port(*this);
    if (!port)
        return false;
    const char* next = bytes.constData();
    size_t left = size_t(bytes.size());
    auto deadline = std::chrono::steady_clock::now() + kWriteStallLimit;
    while (left > 0) {
        const ssize_t n = ::write(port.fd(), next, left);
        if (n > 0) {
            next += n;
            left -= size_t(n);
            deadline = std::chrono::steady_clock::now() + kWriteStallLimit;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        // The driver's queue is full: wait for room, for close(), or for the stall limit.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd p[2] = {{port.fd(), POLLOUT, 0}, {port.wakeFd(), POLLIN, 0}};
        const int ready = ::poll(p, 2, int(wait));
        if (ready < 0 && errno != EINTR)
            return false;
        if (p[1].revents != 0 || (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
            return false;
    }
    return true;
}

bool SerialLink::flush(int queue)
{
    Borrow port(*this);
    return port && ::tcflush(port.fd(), queue) == 0;
}

bool SerialLink::discardInput()
{
    return flush(TCIFLUSH);
}

bool SerialLink::discardOutput()
{
    return flush(TCOFLUSH);
}
