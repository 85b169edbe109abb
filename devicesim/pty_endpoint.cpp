#include "devicesim/pty_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace devicesim {

namespace {

[[noreturn]] void throwErrno(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

void setFdFlag(int fd, int flag)
{
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0 || ::fcntl(fd, F_SETFD, flags | flag) < 0) {
        throwErrno("fcntl(F_SETFD)");
    }
}

void setStatusFlag(int fd, int flag)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | flag) < 0) {
        throwErrno("fcntl(F_SETFL)");
    }
}

std::string readLinkTarget(const std::string& path)
{
    std::array<char, 4096> buffer{};
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
    return n < 0 ? std::string() : std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace

PtyEndpoint::PtyEndpoint(const std::string& linkPath)
{
    int master = -1;
    int slave = -1;
    std::array<char, 256> name{};
    if (::openpty(&master, &slave, name.data(), nullptr, nullptr) < 0) {
        throwErrno("openpty");
    }
    m_master.reset(master);
    m_slave.reset(slave);
    m_slavePath = name.data();

    // Child processes of a test must not inherit the device's ends.
    setFdFlag(master, FD_CLOEXEC);
    setFdFlag(slave, FD_CLOEXEC);
    setStatusFlag(master, O_NONBLOCK);

    termios tio{};
    if (::tcgetattr(slave, &tio) < 0) {
        throwErrno("tcgetattr");
    }
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    if (::tcsetattr(slave, TCSANOW, &tio) < 0) {
        throwErrno("tcsetattr");
    }

    if (!linkPath.empty()) {
        createLink(linkPath);
    }
}

PtyEndpoint::~PtyEndpoint()
{
    removeLink();
}

bool PtyEndpoint::hasUnreadOutput() const
{
    // Unlike FIONREAD, poll() first moves what is still in flight from the master into the
    // slave's input queue, so bytes written just now are not missed.
    pollfd pfd{m_slave.get(), POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
}

void PtyEndpoint::createLink(const std::string& linkPath)
{
    if (::symlink(m_slavePath.c_str(), linkPath.c_str()) < 0) {
        struct stat st {};
        // A stale link from an earlier run is replaced; anything else is left alone.
        if (errno != EEXIST || ::lstat(linkPath.c_str(), &st) < 0 || !S_ISLNK(st.st_mode) ||
            ::unlink(linkPath.c_str()) < 0 ||
            ::symlink(m_slavePath.c_str(), linkPath.c_str()) < 0) {
            throwErrno("symlink " + linkPath);
        }
    }
    m_linkPath = linkPath;
}

void PtyEndpoint::removeLink()
{
    // Only our own link: another simulator may have taken the name over meanwhile.
    if (!m_linkPath.empty() && readLinkTarget(m_linkPath) == m_slavePath) {
        ::unlink(m_linkPath.c_str());
    }
    m_linkPath.clear();
}

}  // namespace devicesim
