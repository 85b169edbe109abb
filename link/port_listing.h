#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the port list shows of a port is the first bracketed part of its listing text: the
// characters between the first "(" and the first ")" after it, line breaks and further "("
// included. A text with no such part gives nothing.
std::optional<QString> firstBracketedPart(const QString& listingText);

// The listing texts of the serial ports present, in the machine's order. The environment
// variable TOVARO_SERIAL_PORTS, when set, replaces the machine's ports with a colon-separated
// list of device paths (the simulated device, tests).
QStringList portListingTexts();

// A listing text whose first bracketed part is `portName`, whatever the description holds.
QString listingText(const QString& description, const QString& portName);
