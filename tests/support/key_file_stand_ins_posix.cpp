#include "key_file_stand_ins.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

QList<KeyFileStandIn> keyFileStandIns()
{
    return {{QStringLiteral("fifo"), QStringLiteral("a FIFO, which must not block")},
            {QStringLiteral("zero"), QStringLiteral("a link to /dev/zero")}};
}

bool makeKeyFileStandIn(const QString& kind, const QString& path)
{
    if (kind == QLatin1String("fifo"))
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    if (kind == QLatin1String("zero"))
        return QFile::link(QStringLiteral("/dev/zero"), path);
    return false;
}

bool permissionsCanHideAFile()
{
    return ::geteuid() != 0;
}
