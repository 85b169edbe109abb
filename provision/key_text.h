#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

#include "provision/key_problem.h"

// The key file as a run sends it to the device, and the keys it refuses to send: only a key that
// the device's shell stores exactly as it stands goes out.
namespace key_text {

inline constexpr char kFileName[] = "Tovaro_5816K.key.encrypted";
// The key as provided is 2,379 bytes; anything near this is no key.
inline constexpr qint64 kMaxFileSize = 1024 * 1024;
// BusyBox ash's line editor keeps 1,022 characters of a line and silently drops the rest, which
// can leave a quote open and run the key's next line as a command; the tty allows 4,095.
inline constexpr int kMaxCommandLine = 1000;  // bytes of one console line, its line end included

// Every CR LF pair and every lone CR as LF.
QByteArray withLineFeeds(QByteArray bytes);

// The whole file as it stands, every CR LF and lone CR turned into LF. No text encoding is
// applied: the bytes that go out are the file's.
std::variant<QByteArray, Problem> read(const QString& path);

// The console command that stores `key` in the device's Device.key.encrypted. Each single quote
// becomes '\'' so the device's shell keeps it as text instead of ending the quote and running
// the rest as root.
QByteArray echoCommand(const QByteArray& key);

// A console command as bytes on the line: GBK, or nothing when GBK cannot encode a character.
std::optional<QByteArray> encodeCommand(const QString& command);

// The echo command for `key`, or why that key must not be sent. Only printable ASCII and line
// feeds go out, so the bytes mean the same on the device whatever its locale or this PC's code
// page.
std::variant<QByteArray, Problem> echoCommandBytes(const QByteArray& key);

}  // namespace key_text
