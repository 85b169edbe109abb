#include "link/port_listing.h"

#include <QSerialPortInfo>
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
    // Brackets in a driver's description would otherwise come first and hide the name.
    QString shown = description;
    shown.replace(QLatin1Char('('), QLatin1Char('[')).replace(QLatin1Char(')'), QLatin1Char(']'));
    return shown.isEmpty() ? QStringLiteral("(%1)").arg(portName)
                           : QStringLiteral("%1 (%2)").arg(shown, portName);
}

QStringList portListingTexts()
{
    QStringList texts;
    if (qEnvironmentVariableIsSet("TOVARO_SERIAL_PORTS")) {
        const QString paths = qEnvironmentVariable("TOVARO_SERIAL_PORTS");
        for (const QString& path : paths.split(QLatin1Char(':'), Qt::SkipEmptyParts))
            texts << listingText(QStringLiteral("Simulated device"), path);
        return texts;
    }
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        texts << listingText(port.description(), port.portName());
    return texts;
}
