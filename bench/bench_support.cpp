#include "bench_support.h"

#include <time.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace bench {

namespace {

double cpuMs(clockid_t clock)
{
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

double milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double processCpuMs()
{
    return cpuMs(CLOCK_PROCESS_CPUTIME_ID);
}

double threadCpuMs()
{
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
}

ThreadsCpu threadsCpu()
{
    ThreadsCpu cpu;
    // The main thread's task id equals the process id, which tells it from the others.
    const QString gui = QString::number(::getpid());
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue;
        // The first field is time on the CPU in nanoseconds: 2500000 adds 2.5 ms.
        const double ms = schedstat.readAll().split(' ').value(0).toDouble() / 1e6;
        (task == gui ? cpu.guiMs : cpu.otherMs) += ms;
    }
    return cpu;
}

double processCpuMsOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return NAN;
    // After the command's closing parenthesis: state is field 3, utime 14 and stime 15.
    const QByteArray text = stat.readAll();
    // The command may itself hold spaces or parentheses, hence the last one. Field 3 lands at
    // index 0, so 14 and 15 are at 11 and 12.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return NAN;
    const double ticks = fields[11].toDouble() + fields[12].toDouble();
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

ScopedEnvironment::ScopedEnvironment(
    std::initializer_list<std::pair<const char*, const char*>> variables)
{
    for (const auto& [name, value] : variables) {
        const char* old = std::getenv(name);
        // Copied before the change below, which may invalidate getenv's pointer; nullopt records a
        // variable that was unset.
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
}

ScopedEnvironment::~ScopedEnvironment()
{
    // In reverse, so a name listed twice ends with the value it had before the constructor.
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
}

namespace {

void sizeHintWarningFilter(QtMsgType type, const QMessageLogContext& context,
                           const QString& message)
{
    if (message == QLatin1String("This plugin does not support propagateSizeHints()"))
        return;
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

void dropSizeHintWarnings()
{
    qInstallMessageHandler(sizeHintWarningFilter);
}

long guiThreadWakeups()
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(::getpid()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // Counts the times the thread gave up the CPU by blocking, each of which ends in a
        // wake-up.
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLong();
    }
    return -1;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // With 1, 2, 4, 9 the middle pair is 2 and 4, giving 3.
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    // Nearest rank: 10 values at p = 95 give ceil(9.5) = 10, the largest. For p = 0 the clamp
    // below lifts rank 0 to 1, the smallest.
    const size_t rank = size_t(std::ceil(p / 100.0 * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// -noreset: a server resets when its last client leaves and kills one that connects meanwhile,
// as each run's tool does after the last one left.
XServer::XServer()
    : m_process("Xvfb",
                {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"},
                /*quiet=*/true)
{
    if (const auto number = m_process.readLine(std::chrono::seconds(10));
        number && !number->empty())
        m_display = ":" + *number;
}

}  // namespace bench
