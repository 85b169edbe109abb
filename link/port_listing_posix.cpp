/*
 * Gathers the ports Qt finds, with a description and location for each, and leaves order and
 * wording to orderedListingTexts().
 */
#include "link/port_listing.h"

#include <QSerialPortInfo>

#include <vector>

#include "link/port_order.h"

QStringList systemPortListingTexts()
{
    std::vector<FoundPort> found;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        // An empty description does not contain the manufacturer, so the join gives "FTDI " and
        // trimmed() drops the trailing space.
        QString description = port.description();
        // "FT232R USB UART" says less than "FTDI FT232R USB UART".
        if (!port.manufacturer().isEmpty() &&
            !description.contains(port.manufacturer(), Qt::CaseInsensitive))
            description = QStringList{port.manufacturer(), description}.join(' ').trimmed();
        found.push_back({port.portName(), description, port.systemLocation(),
                         byIdName(port.systemLocation(), QStringLiteral("/dev/serial/by-id"))});
    }
    return orderedListingTexts(found);
}
