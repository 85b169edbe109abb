#include "process_counters.h"

#include <QDir>
#include <QFile>

namespace {

int entries(const char* directory)
{
    return int(QDir(QString::fromLatin1(directory))
                   .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                   .size());
}

}  // namespace

int runningThreads()
{
    return entries("/proc/self/task");
}

int openDescriptors()
{
    return entries("/proc/self/fd");
}

long statusKb(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}
