#include "provision/key_text.h"

#include <QRegularExpression>
#include <QTextCodec>

#include "provision/key_file.h"

namespace key_text {

QByteArray withLineFeeds(QByteArray bytes)
{
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');
    return bytes;
}

std::variant<QByteArray, Problem> read(const QString& path)
{
    auto content = key_file::readRegularFile(path, kMaxFileSize);
    if (auto* bytes = std::get_if<QByteArray>(&content))
        return withLineFeeds(std::move(*bytes));
    return std::get<Problem>(content);
}

QByteArray echoCommand(const QByteArray& key)
{
    QByteArray quoted = key;
    quoted.replace('\'', "'\\''");
    return "echo '" + quoted + "' > Device.key.encrypted\r";
}

std::optional<QByteArray> encodeCommand(const QString& command)
{
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    if (!gbk)
        return std::nullopt;
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    QByteArray bytes = gbk->fromUnicode(command.constData(), command.size(), &state);
    if (state.invalidChars > 0)
        return std::nullopt;
    return bytes;
}

std::variant<QByteArray, Problem> echoCommandBytes(const QByteArray& key)
{
    if (key.trimmed().isEmpty())
        return Problem::Empty;
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80)
            return Problem::NotAscii;
        // Inside the quotes the device's line editor and tty still act on these (^C, ^U, ^D,
        // DEL, TAB's completion...), and the rest of the line would run as a command.
        if ((byte < 0x20 && c != '\n') || byte == 0x7F)
            return Problem::ControlCharacter;
    }
    if (key.contains('\\'))
        return Problem::Backslash;
    // An interactive bash takes a line of the open quote that starts with ^ as a substitution
    // of the last command, and bash before 5.1 expands ! in a quote that spans lines.
    if (key.contains('!') || key.contains('^'))
        return Problem::HistoryCharacter;
    static const QRegularExpression echoOption(QStringLiteral("\\A-[neE]*\\z"));
    if (echoOption.match(QString::fromLatin1(key)).hasMatch())
        return Problem::EchoOption;
    const QByteArray command = echoCommand(key);
    // The command ends in CR, which the tty turns into the last line's end.
    for (const QByteArray& line : command.chopped(1).split('\n')) {
        if (line.size() + 1 > kMaxCommandLine)
            return Problem::LineTooLong;
    }
    return command;
}

}  // namespace key_text
