#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// One port as a platform's facility reports it, before the list is merged and put in order.
struct FoundPort {
    QString portName;     // what the port is opened by: "COM7", "ttyUSB0"
    QString description;  // the adapter's or the driver's: "USB-SERIAL CH340"; may be empty
    // Where the port comes from: a device instance ("USB\VID_1A86&PID_7523\5&2a6f0b1c&0&2"),
    // a driver's device ("\Device\Serial0") or a device file ("/dev/ttyUSB0").
    QString device;
    QString byId;  // the name of its /dev/serial/by-id link; may be empty
};

// A port on a USB adapter: the one the operator plugged in for the device, so it goes first.
bool isUsbAdapter(const FoundPort& port);

// "COM3" before "COM12": runs of digits compare as numbers, the rest without case.
bool naturallyBefore(const QString& a, const QString& b);

// The listing texts of `found`, gathered from one or more sources, the best source first:
// each port once (the first entry that names it gives its description, later ones fill what it
// lacks), no printer ports, USB adapters first, each group in natural order.
QStringList orderedListingTexts(const std::vector<FoundPort>& found);

// What Device Manager says of a port, without the port's name: its friendly name less the
// "(COM7)" that ends it, whichever port that names (a stale one included), else its device
// description.
QString deviceManagerDescription(const QString& friendlyName, const QString& deviceDesc);

// The name of the link in `byIdDir` that leads to `devicePath`, or nothing.
QString byIdName(const QString& devicePath, const QString& byIdDir);
