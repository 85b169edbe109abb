#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// The key file as a run sends it to the device, and the keys it refuses to send: only a key that
// the device's shell stores exactly as it stands goes out.
namespace key_text {

inline constexpr char kFileName[] = "Tovaro_5816K.key.encrypted";
// The key as provided is 2,379 bytes; anything near this is no key.
inline constexpr qint64 kMaxFileSize = 1024 * 1024;
// A Linux console's canonical line, its line feed included: a longer line is cut by the tty.
inline constexpr int kMaxConsoleLine = 4095;

enum class Problem {
    Missing,           // no file at that path
    Unreadable,        // no permission, or a read error
    NotRegular,        // a directory, FIFO, device or socket
    TooLarge,          // more than kMaxFileSize bytes
    NotText,           // bytes the system's text encoding cannot decode
    Empty,             // nothing but blanks and line ends
    ControlCharacter,  // a control character other than the line feed: the line editor acts on it
    Backslash,         // some shells' echo would interpret it
    EchoOption,        // the whole key is an option of echo (-n, -e, -E, ...)
    NotGbk,            // characters GBK cannot encode
    LineTooLong,       // a line of the echo command longer than the console's line
};

// A short text for the status line, which the path does not fit into.
QString problemText(Problem problem);

// Every CR LF pair and every lone CR as LF.
QString withLineFeeds(QString text);

// The whole file, decoded with the system's default text encoding, every CR LF and lone CR
// turned into LF.
std::variant<QString, Problem> read(const QString& path);

// The console command that stores `keyText` in the device's Device.key.encrypted. Each single
// quote becomes '\'' so the device's shell keeps it as text instead of ending the quote and
// running the rest as root.
QString echoCommand(const QString& keyText);

// A console command as bytes on the line: GBK, or nothing when GBK cannot encode a character.
std::optional<QByteArray> encodeCommand(const QString& command);

// The echo command's bytes for `keyText`, or why that key must not be sent.
std::variant<QByteArray, Problem> echoCommandBytes(const QString& keyText);

}  // namespace key_text
