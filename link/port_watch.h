#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>

// Tells the GUI thread that the serial ports may have changed: an adapter was plugged in or
// pulled out. Where TOVARO_SERIAL_PORTS replaces the machine's ports, it watches the folders
// that hold those paths, never the machine's own; otherwise the platform's word of a device
// change (watchSystemPorts()).
class PortWatch : public QObject {
    Q_OBJECT

public:
    // A plugged adapter shows in several steps (the kernel's node, then udev's links; on Windows
    // one message per interface): one rescan after the first, once they are all there.
    static constexpr std::chrono::milliseconds kSettle{250};

    explicit PortWatch(QObject* parent = nullptr);

    // A port may have come or gone; portsChanged() follows once the changes have settled.
    // The platform's watch calls it, and so may a test.
    void noteChange();
    // The folders watched for ports that come and go; empty where the platform tells by message.
    QStringList watchedFolders() const;

signals:
    void portsChanged();

private:
    QTimer m_settle;
};

// Folders whose entries come and go with the ports, each watched while it exists; one that does
// not exist yet is looked for again after each change.
class FolderWatch : public QObject {
    Q_OBJECT

public:
    FolderWatch(PortWatch& watch, QStringList folders);
    QStringList watched() const { return m_watcher.directories(); }

private:
    void watchThoseThatExist();

    PortWatch& m_watch;
    const QStringList m_folders;
    QFileSystemWatcher m_watcher;
};

// The folders that hold TOVARO_SERIAL_PORTS's paths, each once.
QStringList simulatedPortFolders(const QString& paths);

// The platform's own watch of the machine's ports, a child of `watch` that notes each change
// on it: on Linux the device folders (the kernel makes and removes the nodes), on Windows
// WM_DEVICECHANGE's arrivals and removals as the window receives them.
QObject* watchSystemPorts(PortWatch& watch);
