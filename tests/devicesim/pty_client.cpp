/*
 * Reads and writes a terminal opened non-blocking, with poll() limiting each wait to what is left
 * of a deadline fixed at the start of the call. The reading methods all collect bytes through
 * readSome() into m_buffer and then take their share; what readUntil() leaves there goes to the
 * next read. A hang-up is remembered in m_hungUp and stops further reads, but bytes already
 * buffered can still be taken.
 */
#include "pty_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace {

// Rounds up, so 0.4 ms left gives 1 and not 0, which would make the callers' loops spin. A passed
// deadline gives 0, as poll() would wait forever on a negative timeout.
int msUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

}  // namespace

PtyClient::PtyClient(const std::string& path)
    : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
{
    // Raw mode turns off echo, line editing and newline translation, so bytes pass unchanged both
    // ways.
    termios tio{};
    if (m_fd.isValid() && ::tcgetattr(m_fd.get(), &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        ::tcsetattr(m_fd.get(), TCSANOW, &tio);
    }
}

bool PtyClient::send(std::string_view bytes)
{
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!bytes.empty()) {
        const ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        // EAGAIN means the terminal is full and EINTR that a signal came in between; both go on to
        // wait for POLLOUT.
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return false;
        }
        pollfd pfd{m_fd.get(), POLLOUT, 0};
        if (::poll(&pfd, 1, msUntil(deadline)) <= 0) {
            return false;
        }
    }
    return true;
}

bool PtyClient::readSome(std::chrono::steady_clock::time_point deadline)
{
    if (!m_fd.isValid() || m_hungUp) {
        return false;
    }
    pollfd pfd{m_fd.get(), POLLIN, 0};
    if (::poll(&pfd, 1, msUntil(deadline)) <= 0) {
        return false;
    }
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(m_fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
        m_buffer.append(buffer.data(), static_cast<std::size_t>(n));
        return true;
    }
    // Linux reports a closed pty master as EIO on this side.
    if (n == 0 || errno == EIO) {
        m_hungUp = true;
        return false;
    }
    return errno == EAGAIN || errno == EINTR;
}

std::string PtyClient::readUntil(std::string_view needle, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t at = m_buffer.find(needle);
        if (at != std::string::npos) {
            std::string head = m_buffer.substr(0, at + needle.size());
            m_buffer.erase(0, at + needle.size());
            return head;
        }
        // A false from readSome() can also come from an interrupted poll(), so it ends the search
        // only together with a hang-up or a passed deadline.
        if (!readSome(deadline) && (m_hungUp || std::chrono::steady_clock::now() >= deadline)) {
            return std::exchange(m_buffer, std::string());
        }
    }
}

std::string PtyClient::readAtLeast(std::size_t size, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_buffer.size() < size && readSome(deadline)) {
    }
    return std::exchange(m_buffer, std::string());
}

std::string PtyClient::readFor(std::chrono::milliseconds duration)
{
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline && !m_hungUp) {
        readSome(deadline);
    }
    return std::exchange(m_buffer, std::string());
}

bool PtyClient::waitForHangup(std::string* before, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_hungUp && std::chrono::steady_clock::now() < deadline) {
        readSome(deadline);
    }
    if (before != nullptr) {
        *before = std::exchange(m_buffer, std::string());
    }
    return m_hungUp;
}
