#pragma once

#include <QByteArray>
#include <QString>

#include <variant>

#include "provision/key_problem.h"

// Reads the key file without ever blocking: a FIFO, a device or a socket in its place is
// refused before a byte is read, and so is a file larger than `maxSize`.
namespace key_file {

// Missing, Unreadable, NotRegular or TooLarge.
using Error = key_text::Problem;

std::variant<QByteArray, Error> readRegularFile(const QString& path, qint64 maxSize);

}  // namespace key_file
