#include "link/port_watch.h"

QObject* watchSystemPorts(PortWatch& watch)
{
    // The kernel adds and removes the ports' nodes in /dev (inotify sees devtmpfs do it); udev
    // then adds the by-id links that the listing's descriptions and order come from.
    return new FolderWatch(watch, {QStringLiteral("/dev"), QStringLiteral("/dev/serial/by-id")});
}
