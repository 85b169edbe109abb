#include "link/port_listing.h"

#include <QDir>
#include <QFileInfo>

std::optional<QString> firstBracketedPart(const QString& listingText)
{
    const int open = listingText.indexOf(QLatin1Char('('));
    if (open < 0)
        return std::nullopt;
    const int close = listingText.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0)
        return std::nullopt;
    return listingText.mid(open + 1, close - open - 1);
}

QString listingText(const QString& description, const QString& portName)
{
    // Brackets in a description or a name would otherwise end the name early or hide it.
    QString shown = description;
    shown.replace(QLatin1Char('('), QLatin1Char('[')).replace(QLatin1Char(')'), QLatin1Char(']'));
    return shown.isEmpty() ? QStringLiteral("(%1)").arg(portName)
                           : QStringLiteral("%1 (%2)").arg(shown, portName);
}

namespace {

QString simulatedListingText(const QString& path)
{
    return listingText(QStringLiteral("Simulated device"), portNameForPath(path));
}

}  // namespace

QStringList simulatedPortPaths(const QString& paths)
{
    QStringList absolute;
    for (const QString& path : paths.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(path))
            absolute << path;
    }
    return absolute;
}

QStringList simulatedPortListingTexts(const QString& paths)
{
    QStringList texts;
    for (const QString& path : simulatedPortPaths(paths))
        texts << simulatedListingText(path);
    return texts;
}

QStringList presentPortListingTexts(const QStringList& paths)
{
    QStringList texts;
    for (const QString& path : paths) {
        if (QFileInfo::exists(path))
            texts << simulatedListingText(path);
    }
    return texts;
}

QString portNameForPath(const QString& path)
{
    QString name = path;
    // The percent sign goes first: escaped last, it would turn "(" into "%2528".
    return name.replace(QLatin1Char('%'), QLatin1String("%25"))
        .replace(QLatin1Char('('), QLatin1String("%28"))
        .replace(QLatin1Char(')'), QLatin1String("%29"));
}

QString pathForPortName(const QString& portName)
{
    QString path = portName;
    // The percent sign comes last: "%2528" gives back "%28", whereas decoding "%25" first would
    // carry on to "(".
    return path.replace(QLatin1String("%28"), QLatin1String("("))
        .replace(QLatin1String("%29"), QLatin1String(")"))
        .replace(QLatin1String("%25"), QLatin1String("%"));
}
