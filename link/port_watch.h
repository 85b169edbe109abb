#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QStringList>

class PortSource;

// Folders whose entries come and go with the ports. One that is not there, not made yet or
// removed, is watched through the nearest folder above it that is, and itself again once it is
// made.
class FolderWatch : public QObject {
    Q_OBJECT

public:
    FolderWatch(QStringList folders, QObject* parent);
    QStringList watched() const { return m_watcher.directories(); }

signals:
    void changed();

private:
    void watchThoseThere();

    const QStringList m_folders;
    QFileSystemWatcher m_watcher;
};

// The folders that hold these paths, each once.
QStringList simulatedPortFolders(const QStringList& paths);

// The platform's own watch of the machine's ports, a child of `ports` that notes each change on
// it: on Linux the device folders (the kernel makes and removes the nodes), on Windows
// WM_DEVICECHANGE's arrivals and removals as the window receives them.
QObject* watchSystemPorts(PortSource& ports);
