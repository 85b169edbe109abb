#include "link/port_watch.h"

#include <QDir>
#include <QFileInfo>
#include <QtGlobal>

#include "link/port_listing.h"

PortWatch::PortWatch(QObject* parent) : QObject(parent)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettle);
    connect(&m_settle, &QTimer::timeout, this, &PortWatch::portsChanged);
    if (qEnvironmentVariableIsSet("TOVARO_SERIAL_PORTS"))
        new FolderWatch(*this, simulatedPortFolders(qEnvironmentVariable("TOVARO_SERIAL_PORTS")));
    else
        watchSystemPorts(*this);
}

void PortWatch::noteChange()
{
    // Not restarted by later changes: a folder that never stops changing (other programs'
    // terminals) still gets its rescans.
    if (!m_settle.isActive())
        m_settle.start();
}

QStringList PortWatch::watchedFolders() const
{
    QStringList folders;
    for (const FolderWatch* watch :
         findChildren<FolderWatch*>(QString(), Qt::FindDirectChildrenOnly))
        folders << watch->watched();
    return folders;
}

FolderWatch::FolderWatch(PortWatch& watch, QStringList folders)
    : QObject(&watch), m_watch(watch), m_folders(std::move(folders))
{
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, [this] {
        watchThoseThatExist();
        m_watch.noteChange();
    });
    watchThoseThatExist();
}

void FolderWatch::watchThoseThatExist()
{
    const QStringList watched = m_watcher.directories();
    QStringList missing;
    for (const QString& folder : m_folders) {
        if (!watched.contains(folder) && QFileInfo(folder).isDir())
            missing << folder;
    }
    if (!missing.isEmpty())
        m_watcher.addPaths(missing);
}

QStringList simulatedPortFolders(const QString& paths)
{
    QStringList folders;
    for (const QString& path : simulatedPortPaths(paths)) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!folders.contains(folder))
            folders << folder;
    }
    return folders;
}
