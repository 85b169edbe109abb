#include "link/port_listing.h"

#include <QSerialPortInfo>

QStringList systemPortListingTexts()
{
    QStringList texts;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        texts << listingText(port.description(), port.portName());
    return texts;
}
