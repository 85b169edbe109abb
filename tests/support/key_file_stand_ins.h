#pragma once

#include <QList>
#include <QString>

// What the platform can put where the key file belongs that the run must refuse without reading
// it: on POSIX a FIFO (a read would wait for a writer) and a link to a device.
struct KeyFileStandIn {
    QString kind;         // the name makeKeyFileStandIn() takes
    QString description;  // for a test row
};
QList<KeyFileStandIn> keyFileStandIns();
bool makeKeyFileStandIn(const QString& kind, const QString& path);

// Whether taking a file's permissions away keeps this process from reading it (not for root, nor
// on Windows, where they only make a file read-only).
bool permissionsCanHideAFile();
