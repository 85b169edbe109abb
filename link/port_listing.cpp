#include "link/port_listing.h"

#include <QDir>
#include <QtGlobal>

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

QStringList simulatedPortListingTexts(const QString& paths)
{
    QStringList texts;
    for (const QString& path : paths.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        // A path with ")" in it cannot stand inside the brackets: a link of ours names it.
        if (QDir::isAbsolutePath(path) && !path.contains(QLatin1Char(')')))
            texts << listingText(QStringLiteral("Simulated device"), path);
    }
    return texts;
}

QStringList portListingTexts()
{
    if (qEnvironmentVariableIsSet("TOVARO_SERIAL_PORTS"))
        return simulatedPortListingTexts(qEnvironmentVariable("TOVARO_SERIAL_PORTS"));
    return systemPortListingTexts();
}
