/*
 * Runs flock(1) as a child process to hold a lock, and checks by polling with lockedElsewhere()
 * that the lock is really taken or given back. The constructor returns only after that check or a
 * failure, and release() ends the child through its stdin.
 */
#include "port_holder.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

template <typename Condition>
bool waitFor(Condition condition)
{
    const QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

}  // namespace

bool lockedElsewhere(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A flock() lock belongs to the open file, not the process, so this fresh open conflicts even
    // with a lock taken through another open in this same process.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!locked)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return locked;
}

PortHolder::PortHolder(const QString& path) : m_path(path)
{
    // flock(1) holds the lock for as long as its command runs; cat runs until its input ends.
    m_process.start(QStringLiteral("flock"), {path, QStringLiteral("cat")});
    if (!m_process.waitForStarted()) {
        m_error = m_process.errorString();
        return;
    }
    m_holding = waitFor([&] { return lockedElsewhere(m_path); });
    if (!m_holding)
        m_error = QStringLiteral("flock did not take the lock on %1").arg(path);
}

PortHolder::~PortHolder()
{
    release();
}

bool PortHolder::release()
{
    if (m_process.state() == QProcess::NotRunning)
        return !m_holding;  // let go already, or never held; someone else may hold it now
    // Closing its stdin gives cat end of file; cat ends, then flock, and the lock goes with them.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    m_holding = false;
    return waitFor([&] { return !lockedElsewhere(m_path); });
}
