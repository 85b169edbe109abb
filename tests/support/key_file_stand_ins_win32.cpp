#include "key_file_stand_ins.h"

// No FIFO or device can take a file's name on Windows: a folder is the stand-in here, which the
// tests have on every platform.
QList<KeyFileStandIn> keyFileStandIns()
{
    return {};
}

bool makeKeyFileStandIn(const QString&, const QString&)
{
    return false;
}

bool permissionsCanHideAFile()
{
    return false;
}
