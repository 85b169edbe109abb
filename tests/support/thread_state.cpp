#include "thread_state.h"

#include <QFile>

#include <sys/syscall.h>
#include <unistd.h>

long currentThreadId()
{
    return long(::syscall(SYS_gettid));
}

bool threadIsSleeping(long tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    // The state follows the command name in parentheses, which may itself hold a parenthesis.
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end >= 0 && line.mid(end + 2, 1) == "S";
}
