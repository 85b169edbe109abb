#include "provision/key_text.h"

#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

namespace key_text {

QString withLineFeeds(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

std::variant<QString, Problem> read(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return Problem::Missing;
    QFile file(path);
    if (info.isDir() || !file.open(QIODevice::ReadOnly))
        return Problem::Unreadable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Problem::Unreadable;
    file.close();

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

}  // namespace key_text
