#include "link/port_watch.h"

#include "link/port_source.h"

QObject* watchSystemPorts(PortSource& ports)
{
    // The kernel adds and removes the ports' nodes in /dev (inotify sees devtmpfs do it); udev
    // then adds the by-id links that the listing's descriptions and order come from.
    auto* folders =
        new FolderWatch({QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id")}, &ports);
    QObject::connect(folders, &FolderWatch::changed, &ports, &PortSource::noteChange);
    return folders;
}
