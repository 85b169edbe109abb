#pragma once

// Why a run does not send the key file: the file itself, or a key the device's shell would not
// store exactly as it stands.
namespace key_text {

enum class Problem {
    Missing,           // no file at that path
    Unreadable,        // no permission, or a read error
    NotRegular,        // a directory, FIFO, device or socket
    TooLarge,          // more than kMaxFileSize bytes
    Empty,             // nothing but blanks and line ends
    NotAscii,          // a byte outside ASCII: its meaning depends on code pages and locales
    ControlCharacter,  // a control character other than the line end: the line editor acts on it
    Backslash,         // some shells' echo would interpret it
    HistoryCharacter,  // ! or ^: an interactive bash's history expansion rewrites the line
    EchoOption,        // the whole key is an option of echo (-n, -e, -E, ..., or zsh's lone -)
    LineTooLong,       // a line of the echo command longer than a device's line editor keeps
};
inline constexpr Problem kLastProblem = Problem::LineTooLong;

}  // namespace key_text
