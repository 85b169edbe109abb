/*
 * Finds descriptors by comparing the link targets in /proc/self/fd with the path.
 */
#include "open_descriptors.h"

#include <QDir>
#include <QFile>

QList<int> descriptorsOn(const QString& path)
{
    const QString gone = path + QStringLiteral(" (deleted)");
    QList<int> fds;
    const QDir dir(QStringLiteral("/proc/self/fd"));
    // Device nodes and links whose target is gone need QDir::System to be listed.
    for (const QString& entry : dir.entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(dir.filePath(entry));
        if (target == path || target == gone)
            fds << entry.toInt();
    }
    return fds;
}
