#include "provision/key_text.h"

#include <QRegularExpression>
#include <QTextCodec>

#include "provision/key_file.h"

namespace key_text {

QString problemText(Problem problem)
{
    switch (problem) {
        case Problem::Missing:
            return QStringLiteral("Key file not found");
        case Problem::Unreadable:
            return QStringLiteral("Key file cannot be read");
        case Problem::NotRegular:
            return QStringLiteral("Key file is not a regular file");
        case Problem::TooLarge:
            return QStringLiteral("Key file is too large");
        case Problem::NotText:
            return QStringLiteral("Key file is not text in the system encoding");
        case Problem::Empty:
            return QStringLiteral("Key file is empty");
        case Problem::ControlCharacter:
            return QStringLiteral("Key file holds a control character");
        case Problem::Backslash:
            return QStringLiteral("Key file holds a backslash");
        case Problem::EchoOption:
            return QStringLiteral("Key file holds only an echo option");
        case Problem::NotGbk:
            return QStringLiteral("Key file holds characters GBK cannot encode");
        case Problem::LineTooLong:
            return QStringLiteral("Key file has a line too long for the console");
    }
    return {};
}

QString withLineFeeds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

std::variant<QString, Problem> read(const QString& path)
{
    const auto content = key_file::readRegularFile(path, kMaxFileSize);
    if (const auto* error = std::get_if<key_file::Error>(&content)) {
        switch (*error) {
            case key_file::Error::Missing:
                return Problem::Missing;
            case key_file::Error::Unreadable:
                return Problem::Unreadable;
            case key_file::Error::NotRegular:
                return Problem::NotRegular;
            case key_file::Error::TooLarge:
                return Problem::TooLarge;
        }
    }
    const QByteArray& bytes = std::get<QByteArray>(content);
    QTextCodec::ConverterState state;
    const QString text =
        QTextCodec::codecForLocale()->toUnicode(bytes.constData(), bytes.size(), &state);
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return Problem::NotText;
    return withLineFeeds(text);
}

QString echoCommand(const QString& keyText)
{
    QString quoted = keyText;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("echo '") + quoted + QStringLiteral("' > Device.key.encrypted\r");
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

std::variant<QByteArray, Problem> echoCommandBytes(const QString& keyText)
{
    if (keyText.trimmed().isEmpty())
        return Problem::Empty;
    for (const QChar c : keyText) {
        // Inside the quotes the device's line editor and tty still act on these (^C, ^U, ^D,
        // DEL...), and the rest of the line would run as a command.
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n'))
            return Problem::ControlCharacter;
    }
    if (keyText.contains(QLatin1Char('\\')))
        return Problem::Backslash;
    static const QRegularExpression echoOption(QStringLiteral("\\A-[neE]+\\z"));
    if (echoOption.match(keyText).hasMatch())
        return Problem::EchoOption;
    const auto bytes = encodeCommand(echoCommand(keyText));
    if (!bytes)
        return Problem::NotGbk;
    // The command ends in CR, which the tty turns into the last line's end.
    for (const QByteArray& line : bytes->chopped(1).split('\n')) {
        if (line.size() + 1 > kMaxConsoleLine)
            return Problem::LineTooLong;
    }
    return *bytes;
}

}  // namespace key_text
