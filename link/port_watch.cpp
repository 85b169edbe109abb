#include "link/port_watch.h"

#include <QDir>
#include <QFileInfo>

namespace {

// `folder`, or the nearest folder above it that is there.
QString nearestFolderThere(QString folder)
{
    while (!QFileInfo(folder).isDir() && !QDir(folder).isRoot())
        folder = QFileInfo(folder).absolutePath();
    return folder;
}

}  // namespace

FolderWatch::FolderWatch(QStringList folders, QObject* parent)
    : QObject(parent), m_folders(std::move(folders))
{
    // A folder removed leaves the watcher's list as it goes: look again at each change.
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        watchThoseThere();
        emit changed();
    });
    watchThoseThere();
}

void FolderWatch::watchThoseThere()
{
    QStringList wanted;
    for (const QString& folder : m_folders) {
        const QString there = nearestFolderThere(folder);
        if (!wanted.contains(there))
            wanted << there;
    }
    const QStringList watched = m_watcher.directories();
    QStringList gone;
    for (const QString& folder : watched) {
        if (!wanted.contains(folder))
            gone << folder;
    }
    QStringList missing;
    for (const QString& folder : wanted) {
        if (!watched.contains(folder))
            missing << folder;
    }
    if (!gone.isEmpty())
        m_watcher.removePaths(gone);
    if (!missing.isEmpty())
        m_watcher.addPaths(missing);
}

QStringList simulatedPortFolders(const QStringList& paths)
{
    QStringList folders;
    for (const QString& path : paths) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
    }
    return folders;
}
