/*
 * Opens one end of a pseudo-terminal and moves bytes over it against deadlines. The timed reads
 * gather bytes in m_buffer through readSome(), which also sets m_hungUp, and then hand out the
 * whole buffer or the part up to a needle. receive() empties the same buffer first, so bytes left
 * by a timed read are not lost to it. Only the constructor without arguments sets m_slave, on
 * which waitingForTool() and the waiting in send() depend.
 */
#include "pty_pair.h"

#include <QElapsedTimer>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace {

// Rounds up, so 0.4 ms left gives 1 and poll() still waits instead of being called over and over
// with 0. A past deadline gives 0, since a negative timeout would have poll() wait without limit.
int msUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

PtyPair::PtyPair()
{
    char name[128] = {};
    if (::openpty(&m_end, &m_slave, name, nullptr, nullptr) != 0) {
        // With both at -1, isValid() is false and the destructor closes nothing.
        m_end = m_slave = -1;
        return;
    }
    // A new pty echoes and edits lines until it is raw.
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    ::fcntl(m_end, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_end, F_SETFL, ::fcntl(m_end, F_GETFL) | O_NONBLOCK);
    m_path = QString::fromLocal8Bit(name);
}

PtyPair::PtyPair(const std::string& toolPath)
    : m_end(::open(toolPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)),
      m_path(QString::fromStdString(toolPath))
{
    termios tio{};
    if (m_end >= 0 && ::tcgetattr(m_end, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        ::tcsetattr(m_end, TCSANOW, &tio);
    }
}

PtyPair PtyPair::openAsTool(const std::string& path)
{
    // The class can be neither copied nor moved; the returned temporary is built directly in the
    // caller's object.
    return PtyPair(path);
}

PtyPair::~PtyPair()
{
    hangUp();
    if (m_slave >= 0)
        ::close(m_slave);
}

bool PtyPair::write(const char* bytes, std::size_t size)
{
    // One deadline covers the whole call: a partial write does not renew it.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (size > 0) {
        const ssize_t n = ::write(m_end, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= std::size_t(n);
            continue;
        }
        // EAGAIN only means that the line is full, so the loop goes on to wait for room.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{m_end, POLLOUT, 0};
        if (::poll(&p, 1, msUntil(deadline)) <= 0)
            return false;
    }
    return true;
}

bool PtyPair::send(std::string_view bytes)
{
    // Counted before the write, because the wait below aims at a sum: with 3 bytes waiting and 4
    // sent, it looks for 7.
    const int before = waitingForTool();
    if (!write(bytes.data(), bytes.size()))
        return false;
    if (before < 0)
        return true;
    // The pty hands bytes over asynchronously; wait until the tool's side can see them all
    // (or until the tool has read some, which also means they arrived).
    QElapsedTimer timer;
    timer.start();
    int seen = waitingForTool();
    // Giving up after 2 seconds still returns true, as the write itself went through.
    while (seen < before + int(bytes.size()) && timer.elapsed() < 2000) {
        QThread::usleep(100);
        const int now = waitingForTool();
        if (now < seen)
            break;
        seen = now;
    }
    return true;
}

bool PtyPair::send(const QByteArray& bytes)
{
    return send(std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

QByteArray PtyPair::receive(std::chrono::milliseconds quiet)
{
    QByteArray all = QByteArray::fromStdString(std::exchange(m_buffer, std::string()));
    char buffer[4096];
    for (;;) {
        pollfd p{m_end, POLLIN, 0};
        // The quiet time starts afresh after each chunk, so a sender that keeps talking keeps this
        // call going.
        if (::poll(&p, 1, int(quiet.count())) <= 0 || !(p.revents & POLLIN))
            return all;
        const ssize_t n = ::read(m_end, buffer, sizeof buffer);
        if (n <= 0)
            return all;
        all.append(buffer, int(n));
    }
}

bool PtyPair::readSome(std::chrono::steady_clock::time_point deadline)
{
    if (m_end < 0 || m_hungUp)
        return false;
    pollfd p{m_end, POLLIN, 0};
    if (::poll(&p, 1, msUntil(deadline)) <= 0)
        return false;
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(m_end, buffer.data(), buffer.size());
    if (n > 0) {
        m_buffer.append(buffer.data(), std::size_t(n));
        return true;
    }
    if (n == 0 || errno == EIO) {
        m_hungUp = true;
        return false;
    }
    // True here means that nothing was read but another try may succeed, so callers check the
    // buffer or the deadline themselves.
    return errno == EAGAIN || errno == EINTR;
}

std::string PtyPair::readUntil(std::string_view needle, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t at = m_buffer.find(needle);
        if (at != std::string::npos) {
            std::string head = m_buffer.substr(0, at + needle.size());
            m_buffer.erase(0, at + needle.size());
            return head;
        }
        // A false from readSome() is not enough to stop, as an interrupted poll() gives it too;
        // only a hang-up or the deadline ends the search.
        if (!readSome(deadline) && (m_hungUp || std::chrono::steady_clock::now() >= deadline))
            return std::exchange(m_buffer, std::string());
    }
}

std::string PtyPair::readAtLeast(std::size_t size, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_buffer.size() < size && readSome(deadline)) {
    }
    // Hands out the whole buffer, which can be longer than size.
    return std::exchange(m_buffer, std::string());
}

std::string PtyPair::readFor(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline && !m_hungUp)
        readSome(deadline);
    return std::exchange(m_buffer, std::string());
}

bool PtyPair::waitForHangup(std::string* before, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_hungUp && std::chrono::steady_clock::now() < deadline)
        readSome(deadline);
    // Without a place to put them, the bytes stay buffered for the next read.
    if (before != nullptr)
        *before = std::exchange(m_buffer, std::string());
    return m_hungUp;
}

int PtyPair::waitingForTool() const
{
    int count = 0;
    if (m_slave < 0 || ::ioctl(m_slave, FIONREAD, &count) != 0)
        return -1;
    return count;
}

void PtyPair::hangUp()
{
    if (m_end >= 0) {
        ::close(m_end);
        // Makes a second call, such as the destructor's after a test's own, do nothing.
        m_end = -1;
    }
}
