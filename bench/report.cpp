#include "report.h"

#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

#include "bench_support.h"

namespace bench {

namespace {

struct Row {
    QString number;
    QString figure;
    QString measured;
    QString target;
    QString holds;
};

QString fixed(double value, int decimals)
{
    return std::isnan(value) ? QStringLiteral("n/a") : QString::number(value, 'f', decimals);
}

// Judges each figure against its target and counts those that miss it.
class Verdicts {
public:
    QString operator()(bool judged, bool holds)
    {
        if (!judged)
            return QStringLiteral("-");
        if (!holds)
            ++m_missed;
        return holds ? QStringLiteral("yes") : QStringLiteral("NO");
    }
    int missed() const { return m_missed; }

private:
    int m_missed = 0;
};

void printTable(const QList<Row>& rows, const QStringList& notes)
{
    int widths[4] = {1, 6, 8, 18};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.number.size());
        widths[1] = std::max(widths[1], row.figure.size());
        widths[2] = std::max(widths[2], row.measured.size());
        widths[3] = std::max(widths[3], row.target.size());
    }
    const auto line = [&](const Row& row) {
        const QString text = row.number.leftJustified(widths[0]) + "  " +
                             row.figure.leftJustified(widths[1]) + "  " +
                             row.measured.leftJustified(widths[2]) + "  " +
                             row.target.leftJustified(widths[3]) + "  " + row.holds;
        std::printf("%s\n", text.toUtf8().constData());
    };
    line({"#", "Figure", "Measured", "Reference / target", "Holds"});
    for (const Row& row : rows)
        line(row);
    for (const QString& note : notes)
        std::printf("%s\n", note.toUtf8().constData());
    std::fflush(stdout);
}

QString cpuModel()
{
    QFile info(QStringLiteral("/proc/cpuinfo"));
    if (info.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : info.readAll().split('\n')) {
            if (line.startsWith("model name"))
                return QString::fromUtf8(line.mid(line.indexOf(':') + 1).trimmed());
        }
    }
    return QStringLiteral("unknown processor");
}

// The table's rows, one function each.

// What every row judges by: figures of a quick run are not judged, nor those on Xvfb without it.
struct Judge {
    bool judged;
    bool x11;
    Verdicts verdict;

    QString operator()(bool holds) { return verdict(judged, holds); }
    QString onX11(bool holds) { return verdict(judged && x11, holds); }
};

QList<Row> scheduleRow(Judge& judge, const Options& options, const Runs& runs)
{
    const double schedule = kScheduleSeconds * options.clockScale;
    const double overhead = median(runs.overheads);
    return {Row{
        "1", QStringLiteral("Schedule overhead, median of %1 runs").arg(runs.overheads.size()),
        QStringLiteral("%1 ms (%2 %)").arg(fixed(overhead, 1), fixed(overhead / schedule / 10, 3)),
        QStringLiteral("< 30 ms beyond the %1 s of pauses").arg(schedule), judge(overhead < 30)}};
}

QList<Row> latencyRows(Judge& judge, const Latencies& latencies)
{
    const double latencyMedian = median(latencies.ms);
    const double latencyP99 = percentile(latencies.ms, 99);
    return {
        Row{"2", QStringLiteral("Wait latency, median of %1 waits").arg(latencies.ms.size()),
            QStringLiteral("%1 ms").arg(fixed(latencyMedian, 2)),
            QStringLiteral("5 ms +- 1 ms (10 ms polls)"), judge(std::abs(latencyMedian - 5) <= 1)},
        Row{"", QStringLiteral("Wait latency, 99th percentile"),
            QStringLiteral("%1 ms").arg(fixed(latencyP99, 2)), QStringLiteral("< 11 ms"),
            judge(latencyP99 < 11)}};
}

QList<Row> latenessRow(Judge& judge, const Options& options, const Lateness& lateness)
{
    return {Row{"3",
                QStringLiteral("Worst lateness of a 1 ms timer, %1 run(s)").arg(options.probeRuns),
                QStringLiteral("%1 ms").arg(fixed(lateness.worstRun, 2)),
                QStringLiteral("idle %1 ms; at most idle + 2 ms").arg(fixed(lateness.worstIdle, 2)),
                judge(lateness.worstRun <= lateness.worstIdle + 2)}};
}

QList<Row> processorRows(Judge& judge, const Runs& runs, const X11Figures& onXvfb)
{
    const double cpuShare = median(runs.cpuShares);
    const double x11CpuShare = median(onXvfb.cpuShares);
    return {Row{"4",
                QStringLiteral("Processor time during a run, offscreen, median of %1")
                    .arg(runs.cpuShares.size()),
                QStringLiteral("%1 % (GUI thread %2 %)")
                    .arg(fixed(cpuShare, 2), fixed(median(runs.guiShares), 2)),
                QStringLiteral("< 0.5 % of wall time"), judge(cpuShare < 0.5)},
            Row{"", QStringLiteral("  the same on Xvfb, median of %1").arg(onXvfb.cpuShares.size()),
                QStringLiteral("%1 % (GUI thread %2 %; X server %3 ms a run)")
                    .arg(fixed(x11CpuShare, 2), fixed(median(onXvfb.guiShares), 2),
                         fixed(median(onXvfb.xServerMs), 0)),
                QStringLiteral("< 0.5 % of wall time"), judge.onX11(x11CpuShare < 0.5)}};
}

// The medians of one program's start-ups.
struct StartUpMedians {
    double ms, peakMiB;
};
StartUpMedians medians(const StartUp& startUp)
{
    return {median(startUp.ms), median(startUp.peakMiB)};
}

QList<Row> startUpRows(Judge& judge, const StartUps& startUps)
{
    // The tool against the form alone and against the bare window, by platform.
    const StartUpMedians x11Tool = medians(startUps.x11.tool);
    const StartUpMedians x11Form = medians(startUps.x11.form);
    const StartUpMedians x11Bare = medians(startUps.x11.bareWindow);
    const StartUpMedians tool = medians(startUps.offscreen.tool);
    const StartUpMedians form = medians(startUps.offscreen.form);
    const StartUpMedians bare = medians(startUps.offscreen.bareWindow);
    const auto msAndRatio = [](double ms, double reference) {
        return QStringLiteral("%1 ms = %2 x").arg(fixed(ms, 1), fixed(ms / reference, 2));
    };
    const auto mibAndRatio = [](double mib, double reference) {
        return QStringLiteral("%1 MiB = %2 x").arg(fixed(mib, 1), fixed(mib / reference, 2));
    };
    QList<Row> rows;
    rows << Row{
        "5",
        QStringLiteral("Start to first frame on Xvfb, median of %1")
            .arg(startUps.x11.tool.ms.size()),
        msAndRatio(x11Tool.ms, x11Form.ms),
        QStringLiteral("form as a default Qt program %1 ms; <= 0.7 x").arg(fixed(x11Form.ms, 1)),
        judge.onX11(x11Tool.ms <= 0.7 * x11Form.ms)};
    rows << Row{"", QStringLiteral("Peak resident memory on Xvfb"),
                mibAndRatio(x11Tool.peakMiB, x11Form.peakMiB),
                QStringLiteral("form as a default Qt program %1 MiB; <= 0.45 x")
                    .arg(fixed(x11Form.peakMiB, 1)),
                judge.onX11(x11Tool.peakMiB <= 0.45 * x11Form.peakMiB)};
    rows << Row{"",
                QStringLiteral("Start to first frame offscreen, median of %1")
                    .arg(startUps.offscreen.tool.ms.size()),
                msAndRatio(tool.ms, form.ms),
                QStringLiteral("form alone %1 ms; <= 1.10 x").arg(fixed(form.ms, 1)),
                judge(tool.ms <= 1.10 * form.ms)};
    rows << Row{"", QStringLiteral("Peak resident memory offscreen"),
                mibAndRatio(tool.peakMiB, form.peakMiB),
                QStringLiteral("form alone %1 MiB; <= 1.05 x").arg(fixed(form.peakMiB, 1)),
                judge(tool.peakMiB <= 1.05 * form.peakMiB)};
    rows << Row{
        "", QStringLiteral("  against a bare window that draws no text"),
        QStringLiteral("Xvfb %1 x, %2 x; offscreen %3 x, %4 x")
            .arg(fixed(x11Tool.ms / x11Bare.ms, 2), fixed(x11Tool.peakMiB / x11Bare.peakMiB, 2),
                 fixed(tool.ms / bare.ms, 2), fixed(tool.peakMiB / bare.peakMiB, 2)),
        QStringLiteral("bare window %1 ms %2 MiB; %3 ms %4 MiB")
            .arg(fixed(x11Bare.ms, 1), fixed(x11Bare.peakMiB, 1), fixed(bare.ms, 1),
                 fixed(bare.peakMiB, 1)),
        QStringLiteral("-")};
    return rows;
}

QList<Row> floodRows(const Judge& judge, const Options& options, const Floods& floods)
{
    const double incremental = median(floods.incrementalCpu);
    const double whole = median(floods.wholeCpu);
    return {Row{"6",
                QStringLiteral("CPU of a %1 s wait, 1 MiB text flood, median of %2")
                    .arg(options.floodLimit)
                    .arg(options.floodWaits),
                QStringLiteral("%1 ms (%2 KiB read)")
                    .arg(fixed(incremental, 1))
                    .arg(floods.bytesRead / 1024),
                QStringLiteral("whole-buffer form %1 ms").arg(fixed(whole, 1)),
                judge.judged ? QStringLiteral("%1 x less").arg(fixed(whole / incremental, 1))
                             : QStringLiteral("-")},
            Row{"", QStringLiteral("  the same wait with nothing arriving"),
                QStringLiteral("%1 ms").arg(fixed(median(floods.quietCpu), 1)),
                QStringLiteral("the polls' own cost"), QStringLiteral("-")}};
}

QList<Row> quietRows(Judge& judge, const Options& options, const QuietAfterFail& quiet,
                     const X11Figures& onXvfb)
{
    const double idleSeconds = options.idleMs / 1000;
    return {Row{"7", QStringLiteral("Processor time idle after a FAIL ending, offscreen"),
                QStringLiteral("%1 % (GUI thread woken %2 x)")
                    .arg(fixed(quiet.share, 4))
                    .arg(quiet.wakeups),
                QStringLiteral("< 0.01 % over %1 s").arg(idleSeconds), judge(quiet.share < 0.01)},
            Row{"", QStringLiteral("  the same on Xvfb"),
                QStringLiteral("%1 % (GUI thread woken %2 x)")
                    .arg(fixed(onXvfb.idleShare, 4))
                    .arg(onXvfb.idleWakeups),
                QStringLiteral("< 0.01 % over %1 s").arg(idleSeconds),
                judge.onX11(onXvfb.idleShare < 0.01)}};
}

QStringList notes(const Options& options, bool x11)
{
    QStringList notes;
    notes << QStringLiteral("%1, %2 processors, Qt %3, offscreen%4%5")
                 .arg(cpuModel())
                 .arg(std::thread::hardware_concurrency())
                 .arg(QLatin1String(qVersion()))
                 .arg(x11 ? QStringLiteral(" and Xvfb") : QString())
                 .arg(options.quick ? QStringLiteral("; --quick: pauses at 2 %, figures not judged")
                                    : QString());
    notes << QStringLiteral(
        "1, 3, 4, 7: the real window and pause, the simulated device in its own process "
        "answering at once, listed under a link whose folder the window's port watch watches; "
        "4 counts all the tool's threads, without row 3's timer; on Xvfb "
        "the runs are this benchmark again on the X server, which does the rest of the "
        "drawing.");
    notes << QStringLiteral(
        "2: the device writes at a uniformly random point of the 10 ms poll interval.");
    notes << QStringLiteral(
        "5: spawn to the event loop's first turn after the window's first paint, when a probe "
        "linked in prints VmHWM; the tool is app/main.cpp itself, with no ports to list; the "
        "form alone is ui/my_ui.ui on a plain QMainWindow, a default Qt program (on X11 it "
        "loads Qt's GLX integration); offscreen, no worse than before the tool skipped it "
        "(1.00 x and 1.01 x then).");
    notes << QStringLiteral(
        "6: CPU of the waiting thread; both forms read the same stream in the same polls, a pty "
        "hands over at most 4 KiB a read.");
    notes << QStringLiteral(
        "7: the whole process from half a second after the FAIL box (closed at once), with the "
        "device answering teeStoreKey with a failure; one wake-up is the benchmark's own timer "
        "that ends the stretch.");
    return notes;
}

}  // namespace

int printReport(const Options& options, bool onX11, const Figures& figures,
                const QStringList& failures)
{
    Judge judge{!options.quick, options.x11, {}};
    QList<Row> rows;
    rows << scheduleRow(judge, options, figures.runs) << latencyRows(judge, figures.latencies)
         << latenessRow(judge, options, figures.lateness)
         << processorRows(judge, figures.runs, figures.onXvfb)
         << startUpRows(judge, figures.startUps) << floodRows(judge, options, figures.floods)
         << quietRows(judge, options, figures.quiet, figures.onXvfb);
    printTable(rows, notes(options, onX11) + failures);
    return judge.verdict.missed();
}

}  // namespace bench
