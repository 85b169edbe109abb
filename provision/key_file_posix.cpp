#include "provision/key_file.h"

#include "link/unique_fd.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace key_file {

std::variant<QByteArray, Error> readRegularFile(const QString& path, qint64 maxSize)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const UniqueFd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? Error::Missing : Error::Unreadable;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return Error::Unreadable;
    if (!S_ISREG(info.st_mode))
        return Error::NotRegular;
    if (info.st_size > maxSize)
        return Error::TooLarge;

    // The file may grow while it is read: one byte past the cap tells.
    QByteArray bytes(int(maxSize + 1), Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, size_t(bytes.size() - got));
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Error::Unreadable;
        }
        got += n;
    }
    if (got > maxSize)
        return Error::TooLarge;
    bytes.truncate(int(got));
    return bytes;
}

}  // namespace key_file
