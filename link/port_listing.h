#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// What the port list shows of a port is the first bracketed part of its listing text: the
// characters between the first "(" and the first ")" after it, line breaks and further "("
// included. A text with no such part gives nothing.
std::optional<QString> firstBracketedPart(const QString& listingText);

// A listing text whose first bracketed part is `portName`, whatever the description holds.
QString listingText(const QString& description, const QString& portName);

// TOVARO_SERIAL_PORTS's value: a colon-separated list of absolute device paths; any other entry
// is left out, so that a typing error can never reach a real port.
QStringList simulatedPortPaths(const QString& paths);
// Those paths as listing texts, whether they exist or not.
QStringList simulatedPortListingTexts(const QString& paths);
// The listing texts of those of `paths` that exist now: as the machine lists only the adapters
// plugged in, a path is listed while it is there (a link to a device's terminal, while the
// device runs).
QStringList presentPortListingTexts(const QStringList& paths);

// The name under which a device path is listed and opened: the path, with "%", "(" and ")"
// written as %25, %28 and %29 so that the name survives inside the listing's brackets.
QString portNameForPath(const QString& path);
// The device path that portNameForPath() made `portName` of.
QString pathForPortName(const QString& portName);

// The machine's own ports, from the platform's serial-port facility.
QStringList systemPortListingTexts();
