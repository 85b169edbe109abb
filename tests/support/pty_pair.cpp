#include "pty_pair.h"

#include <QElapsedTimer>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

PtyPair::PtyPair()
{
    char name[128] = {};
    if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
        return;
    // A new pty echoes and edits lines until it is raw.
    termios tio{};
    ::tcgetattr(m_slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_slave, TCSANOW, &tio);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_path = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair()
{
    hangUp();
    if (m_slave >= 0)
        ::close(m_slave);
}

void PtyPair::send(const QByteArray& bytes)
{
    const int before = waitingForTool();
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else {
            pollfd p{m_master, POLLOUT, 0};
            ::poll(&p, 1, 100);
        }
    }
    // The pty hands bytes over asynchronously; wait until the tool's side can see them all
    // (or until the tool has read some, which also means they arrived).
    QElapsedTimer timer;
    timer.start();
    int seen = waitingForTool();
    while (seen < before + bytes.size() && timer.elapsed() < 2000) {
        QThread::usleep(100);
        const int now = waitingForTool();
        if (now < seen)
            break;
        seen = now;
    }
}

QByteArray PtyPair::receive(std::chrono::milliseconds quiet)
{
    QByteArray all;
    char buffer[4096];
    for (;;) {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, int(quiet.count())) <= 0 || !(p.revents & POLLIN))
            return all;
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return all;
        all.append(buffer, int(n));
    }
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
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
}
