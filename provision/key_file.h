#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

// Reads the key file without ever blocking: a FIFO, a device or a socket in its place is
// refused before a byte is read, and so is a file larger than `maxSize`.
namespace key_file {

enum class Error {
    Missing,     // no file at that path
    Unreadable,  // no permission, or a read error
    NotRegular,  // a directory, FIFO, device or socket
    TooLarge,    // more than maxSize bytes
};

std::variant<QByteArray, Error> readRegularFile(const QString& path, qint64 maxSize);

}  // namespace key_file
