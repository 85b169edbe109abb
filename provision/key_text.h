#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <variant>

// The key file as a run sends it to the device.
namespace key_text {

inline constexpr char kFileName[] = "Tovaro_5816K.key.encrypted";

enum class Problem {
    Missing,     // no file at that path
    Unreadable,  // a directory, no permission, or a read error
    NotText,     // bytes the system's text encoding cannot decode
};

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

}  // namespace key_text
