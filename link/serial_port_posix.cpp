#include "link/serial_port.h"

#include "link/port_listing.h"
#include "link/unique_fd.h"

#include <QFile>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr speed_t kSpeed = B115200;
static_assert(SerialPort::kBaudRate == 115200 && SerialPort::kDataBits == 8 &&
                  SerialPort::kStopBits == 1,
              "the termios settings below spell out these line settings");

bool applyLineSettings(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, kSpeed);
    ::cfsetospeed(&tio, kSpeed);
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    // Non-blocking reads of whatever is there: no minimum count, no inter-byte timer.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

QString devicePath(const QString& portName)
{
    if (portName.isEmpty())
        return portName;
    if (portName.startsWith(QLatin1Char('/')))
        return pathForPortName(portName);
    return QStringLiteral("/dev/") + portName;
}

bool lineHungUp(int fd)
{
    // A hung-up line can still report an empty queue; poll tells it apart.
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL));
}

QString failure(QString* whyNot, const QString& text)
{
    if (whyNot)
        *whyNot = text;
    return text;
}

QString systemReason(const QString& path, int error)
{
    QString reason =
        QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
    if (error == EACCES || error == EPERM) {
        reason += QStringLiteral(
            ". Add the user to the group \"dialout\" "
            "(sudo adduser $USER dialout) and log in again.");
    } else if (error == EBUSY || error == EWOULDBLOCK) {
        reason = QStringLiteral("%1: another program holds the port.").arg(path);
    }
    return reason;
}

}  // namespace

struct SerialPort::Handles {
    UniqueFd fd;
    UniqueFd wake;   // made readable by cancel() to end a wait for room or for the device to go
    UniqueFd watch;  // epoll: new input on fd (edge-triggered), a hang-up or error, and wake
    Handles(int port, int cancel) : fd(port), wake(cancel) {}
};

SerialPort::SerialPort(std::unique_ptr<Handles> handles) : m_handles(std::move(handles)) {}

SerialPort::~SerialPort()
{
    ::ioctl(m_handles->fd.get(), TIOCNXCL);
}

std::unique_ptr<SerialPort> SerialPort::open(const QString& portName, QString* whyNot)
{
    const QString path = devicePath(portName);
    if (path.isEmpty()) {
        failure(whyNot, QStringLiteral("No port is selected."));
        return nullptr;
    }
    const QByteArray encoded = QFile::encodeName(path);
    const int opened = ::open(encoded.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) {
        failure(whyNot, systemReason(path, errno));
        return nullptr;
    }
    const int cancel = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto handles = std::make_unique<Handles>(opened, cancel);
    const int fd = handles->fd.get();
    if (cancel < 0) {
        failure(whyNot, systemReason(path, errno));
        return nullptr;
    }
    if (!::isatty(fd)) {
        failure(whyNot, QStringLiteral("%1 is not a serial port.").arg(path));
        return nullptr;
    }
    // Another program on the port would interleave with the script: refuse it, and keep
    // later openers out while we hold it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0) {
        failure(whyNot, systemReason(path, errno));
        return nullptr;
    }
    if (!applyLineSettings(fd)) {
        failure(whyNot, systemReason(path, errno));
        return nullptr;
    }
    // A hang-up wakes the port's readers with an input event only, so the watch asks for input
    // too; edge-triggered, so bytes that wait unread do not keep waking it.
    handles->watch.reset(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event portEvents{};
    portEvents.events = EPOLLIN | EPOLLET;
    portEvents.data.fd = fd;
    epoll_event wakeEvents{};
    wakeEvents.events = EPOLLIN;
    wakeEvents.data.fd = cancel;
    if (!handles->watch.isValid() ||
        ::epoll_ctl(handles->watch.get(), EPOLL_CTL_ADD, fd, &portEvents) != 0 ||
        ::epoll_ctl(handles->watch.get(), EPOLL_CTL_ADD, cancel, &wakeEvents) != 0) {
        failure(whyNot, systemReason(path, errno));
        return nullptr;
    }
    return std::unique_ptr<SerialPort>(new SerialPort(std::move(handles)));
}

std::optional<qint64> SerialPort::bytesWaiting()
{
    const int fd = m_handles->fd.get();
    if (lineHungUp(fd))
        return std::nullopt;
    int count = 0;
    if (::ioctl(fd, FIONREAD, &count) != 0)
        return std::nullopt;
    return count;
}

std::optional<QByteArray> SerialPort::read(qint64 count)
{
    if (count < 0)
        return std::nullopt;
    const int fd = m_handles->fd.get();
    QByteArray bytes(int(count), Qt::Uninitialized);
    qint64 got = 0;
    while (got < count) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(count - got));
        if (n > 0) {
            got += n;
        } else if (n == 0) {
            // With VMIN 0 and VTIME 0 an empty queue reads as 0, as a hang-up does.
            if (lineHungUp(fd))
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

bool SerialPort::write(const QByteArray& bytes, std::chrono::milliseconds stallLimit)
{
    const int fd = m_handles->fd.get();
    const char* next = bytes.constData();
    size_t left = size_t(bytes.size());
    auto deadline = std::chrono::steady_clock::now() + stallLimit;
    while (left > 0) {
        pollfd cancelled{m_handles->wake.get(), POLLIN, 0};
        if (::poll(&cancelled, 1, 0) > 0)
            return false;
        const ssize_t n = ::write(fd, next, left);
        if (n > 0) {
            next += n;
            left -= size_t(n);
            deadline = std::chrono::steady_clock::now() + stallLimit;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return false;
        // The driver's queue is full: wait for room, for cancel(), or for the stall limit.
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        pollfd p[2] = {{fd, POLLOUT, 0}, {m_handles->wake.get(), POLLIN, 0}};
        const int ready = ::poll(p, 2, int(wait));
        if (ready < 0 && errno != EINTR)
            return false;
        if (p[1].revents != 0 || (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
            return false;
    }
    return true;
}

bool SerialPort::discardInput()
{
    return ::tcflush(m_handles->fd.get(), TCIFLUSH) == 0;
}

bool SerialPort::discardOutput()
{
    return ::tcflush(m_handles->fd.get(), TCOFLUSH) == 0;
}

bool SerialPort::waitUntilGone()
{
    const int port = m_handles->fd.get();
    for (;;) {
        epoll_event events[2];
        const int n = ::epoll_wait(m_handles->watch.get(), events, 2, -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.fd != port)
                return false;
            if (events[i].events & (EPOLLHUP | EPOLLERR))
                return true;
        }
        // Bytes arrived, which are a run's to read. A chatty device wakes this thread no more
        // than a few times a second; a hang-up meanwhile is seen on the next look.
        pollfd cancelled{m_handles->wake.get(), POLLIN, 0};
        if (::poll(&cancelled, 1, int(kGoneCheck.count())) != 0)
            return false;
    }
}

void SerialPort::cancel()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto ignored = ::write(m_handles->wake.get(), &one, sizeof one);
}

bool SerialPort::hungUp()
{
    return lineHungUp(m_handles->fd.get());
}
