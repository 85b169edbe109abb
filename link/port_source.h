#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>

// The serial ports: what they are now, and word when they change, as adapters are plugged in and
// pulled out. TOVARO_SERIAL_PORTS, when set as the source is made, replaces the machine's ports
// (the simulated device, tests): then only the folders that hold its paths are watched, never the
// machine's own; otherwise the platform's watch (watchSystemPorts()) tells.
class PortSource : public QObject {
    Q_OBJECT

public:
    // A plugged adapter shows in several steps (the kernel's node, then udev's links; on Windows
    // one message per interface): one rescan after the first, once they are all there.
    static constexpr std::chrono::milliseconds kSettle{250};

    explicit PortSource(QObject* parent = nullptr);

    // The listing texts of the ports present now, in the machine's order: the listing that later
    // changes are told against (before the first scan, no ports).
    QStringList scan();
    // A port may have come or gone: once the changes have settled, the ports are listed again.
    // The platform's watch calls it, and so may a test.
    void noteChange();
    // The folders watched for ports that come and go; empty where the platform tells by message.
    QStringList watchedFolders() const;

signals:
    // The ports listed after a change differ from the last listing. Other devices and files come
    // and go in the same folders, and tell nothing.
    void listingChanged();

private:
    QStringList listNow() const;
    void rescan();

    std::optional<QStringList> m_simulatedPaths;  // none: the machine's own ports
    QStringList m_listing;
    QTimer m_settle{this};  // a child named "settle": tests wait for the rescan it starts
};
