#include "provision/key_file.h"

#include <QDir>

#include <windows.h>

#include "link/unique_handle.h"
#include "link/wide_string.h"

namespace key_file {

std::variant<QByteArray, Error> readRegularFile(const QString& path, qint64 maxSize)
{
    const QString native = QDir::toNativeSeparators(path);
    // Backup semantics: a folder opens too, so that it is told apart from a file that may not be
    // read. Shared for writing: the operator may be replacing the file while a run reads it.
    const UniqueHandle file(::CreateFileW(
        wide(native), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
                       error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH
                   ? Error::Missing
                   : Error::Unreadable;
    }
    // A pipe, a console or a port could block a read: only a file on a disk is read.
    if (::GetFileType(file.get()) != FILE_TYPE_DISK)
        return Error::NotRegular;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info))
        return Error::Unreadable;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return Error::NotRegular;
    const qint64 size = (qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > maxSize)
        return Error::TooLarge;

    // The file may grow while it is read: one byte past the cap tells.
    QByteArray bytes(int(maxSize + 1), Qt::Uninitialized);
    qint64 got = 0;
    while (got < bytes.size()) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), bytes.data() + got, DWORD(bytes.size() - got), &n, nullptr))
            return Error::Unreadable;
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxSize)
        return Error::TooLarge;
    bytes.truncate(int(got));
    return bytes;
}

}  // namespace key_file
