/*
 * Turns the ports that one or more sources report into listing texts. orderedListingTexts() merges
 * the entries that share a port name, marks USB adapters with isUsbAdapter(), sorts with
 * naturallyBefore() and has listingText() word each port. The last two functions stand beside that
 * path: they work out texts of the kind that a FoundPort's description and byId hold.
 */
#include "link/port_order.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

#include "link/port_listing.h"

namespace {

bool startsWithAny(const QString& text, std::initializer_list<const char*> prefixes)
{
    return std::any_of(prefixes.begin(), prefixes.end(), [&](const char* prefix) {
        return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
    });
}

// One port of the merged list, with what decides its place.
struct Entry {
    FoundPort port;
    bool usb = false;
};

// The chunk of `text` from `at`: a run of digits or a run of anything else.
QStringRef chunkAt(const QString& text, int at)
{
    // The character at `at` fixes the kind of run, so `at` must lie inside the text and a chunk is
    // never empty. "COM12" gives "COM" from 0 and "12" from 3. The result refers to `text`, which
    // must outlive it.
    const bool digits = text.at(at).isDigit();
    int end = at;
    while (end < text.size() && text.at(end).isDigit() == digits)
        ++end;
    return text.midRef(at, end - at);
}

// <0, 0 or >0 for two runs of digits by their value, whatever their length.
int compareNumbers(QStringRef a, QStringRef b)
{
    // The last digit stays, so "000" and "0" both end as "0" and compare equal.
    while (a.size() > 1 && a.at(0) == QLatin1Char('0'))
        a = a.mid(1);
    while (b.size() > 1 && b.at(0) == QLatin1Char('0'))
        b = b.mid(1);
    // Without leading zeros the longer run is the larger number: 12 beats 3 by length, 15 beats 12
    // by its second digit. Nothing is converted to an integer, so nothing can overflow.
    if (a.size() != b.size())
        return a.size() - b.size();
    return a.compare(b);
}

}  // namespace

bool isUsbAdapter(const FoundPort& port)
{
    // Device instances of USB serial drivers (FTDI's has a bus of its own).
    if (startsWithAny(port.device, {"USB\\", "FTDIBUS\\"}))
        return true;
    // The devices those drivers register in SERIALCOMM.
    static const QString driverDevices = QStringLiteral("\\Device\\");
    if (port.device.startsWith(driverDevices, Qt::CaseInsensitive)) {
        const QString device = port.device.mid(driverDevices.size());
        // "\Device\VCP0" is tested as "VCP0". "\Device\Serial0" matches none of these and is
        // settled as no adapter here, without a look at the port name.
        return startsWithAny(device, {"USBSER", "VCP", "Silabser", "ProlificSerial"});
    }
    return startsWithAny(port.portName, {"ttyUSB", "ttyACM"});
}

bool naturallyBefore(const QString& a, const QString& b)
{
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        const QStringRef x = chunkAt(a, i);
        const QStringRef y = chunkAt(b, j);
        const bool numbers = x.at(0).isDigit() && y.at(0).isDigit();
        // A number against a word compares as text, since only two digit runs have values to
        // compare.
        const int order = numbers ? compareNumbers(x, y) : x.compare(y, Qt::CaseInsensitive);
        if (order != 0)
            return order < 0;
        i += x.size();
        j += y.size();
    }
    // One name has run out while all before was equal: the shorter goes first, "COM" before
    // "COM1".
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();
    // Equal but for case or leading zeros: any fixed order will do.
    return a < b;
}

QStringList orderedListingTexts(const std::vector<FoundPort>& found)
{
    std::vector<Entry> merged;
    for (const FoundPort& port : found) {
        // Printer ports share the Ports class with the serial ones.
        if (port.portName.isEmpty() || startsWithAny(port.portName, {"LPT"}))
            continue;
        // Names match without case, so "com3" and "COM3" from two sources are one port.
        const auto same = std::find_if(merged.begin(), merged.end(), [&](const Entry& entry) {
            return entry.port.portName.compare(port.portName, Qt::CaseInsensitive) == 0;
        });
        if (same == merged.end()) {
            merged.push_back({port, isUsbAdapter(port)});
            continue;
        }
        if (same->port.description.isEmpty())
            same->port.description = port.description;
        if (same->port.byId.isEmpty())
            same->port.byId = port.byId;
        // One source that recognises the adapter is enough: an entry with "\Device\Serial0"
        // becomes USB when a later one for the same port has a "USB\" instance.
        same->usb = same->usb || isUsbAdapter(port);
    }
    std::stable_sort(merged.begin(), merged.end(), [](const Entry& a, const Entry& b) {
        if (a.usb != b.usb)
            return a.usb;
        return naturallyBefore(a.port.portName, b.port.portName);
    });

    QStringList texts;
    for (const Entry& entry : merged) {
        QStringList about;
        // Empty parts are left out, so no stray comma appears when just one of the two is known.
        for (const QString& part : {entry.port.description, entry.port.byId}) {
            if (!part.isEmpty())
                about << part;
        }
        texts << listingText(about.join(QStringLiteral(", ")), entry.port.portName);
    }
    return texts;
}

QString deviceManagerDescription(const QString& friendlyName, const QString& deviceDesc)
{
    // Tied to the end of the name, so "USB-SERIAL CH340 (COM7)" loses its suffix while a "(COM7)"
    // in the middle stays.
    static const QRegularExpression portSuffix(QStringLiteral("\\s*\\((COM|LPT)\\d+\\)\\s*$"),
                                               QRegularExpression::CaseInsensitiveOption);
    QString description = friendlyName;
    description.remove(portSuffix);
    description = description.trimmed();
    return description.isEmpty() ? deviceDesc.trimmed() : description;
}

QString byIdName(const QString& devicePath, const QString& byIdDir)
{
    const QString device = QFileInfo(devicePath).canonicalFilePath();
    // A path that does not exist has an empty canonical form. Going on would match it with a
    // dangling link, whose target gives an empty one too.
    if (device.isEmpty())
        return {};
    // QDir::System lets in links to device files, which QDir::Files alone leaves out. Sorting by
    // name fixes which link wins when several lead to the device.
    const QFileInfoList links = QDir(byIdDir).entryInfoList(QDir::System | QDir::Files, QDir::Name);
    for (const QFileInfo& link : links) {
        if (link.isSymLink() && QFileInfo(link.symLinkTarget()).canonicalFilePath() == device)
            return link.fileName();
    }
    return {};
}
