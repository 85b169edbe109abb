// The tool's benchmarks: whole runs of the real window in real time against the simulated
// device, the console wait's latency and its cost under a flood, and start-up against a bare
// Qt window. Prints one table; scripts/bench builds and runs it.
#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

#include "app/Test_Tool.h"
#include "bench_support.h"
#include "devicesim/simulated_device.h"
#include "link/console_wait.h"
#include "provision/result_box.h"
#include "provision/run_guard.h"
#include "whole_buffer_wait.h"

using namespace bench;
using namespace std::chrono_literals;

namespace {

constexpr double kScheduleSeconds = 20.1;  // the pauses of a passing run
constexpr double kPollMs = 10;
constexpr std::size_t kFloodBytes = 1 << 20;

struct Options {
    int runs = 5;
    int probeRuns = 2;
    int waits = 1000;
    int launches = 10;
    int floodWaits = 3;
    int floodLimit = 2;       // seconds
    double clockScale = 1.0;  // below 1 only in a quick run: the pauses shortened
    bool quick = false;
};

void progress(const char* text)
{
    std::fprintf(stderr, "tovaro-bench: %s\n", text);
}

// The operator at the result box, who closes it at once; notes when it came and the process's
// CPU time by then, and ends the benchmark's event loop.
class StampingResultBox final : public ResultBox {
public:
    struct Shown {
        QString text;
        Clock::time_point at;
        double cpuMs = 0;
        ThreadsCpu threads;
    };

    void MessageBox(const QString& text, const QString&, MessageBoxStyle, StopToken&) override
    {
        const auto at = Clock::now();
        const double cpu = processCpuMs();
        const ThreadsCpu threads = threadsCpu();
        std::lock_guard lock(m_mutex);
        m_shown = Shown{text, at, cpu, threads};
        if (m_loop)
            QMetaObject::invokeMethod(m_loop, "quit", Qt::QueuedConnection);
    }
    void setLoop(QEventLoop* loop)
    {
        std::lock_guard lock(m_mutex);
        m_loop = loop;
    }
    std::optional<Shown> shown()
    {
        std::lock_guard lock(m_mutex);
        return m_shown;
    }

private:
    std::mutex m_mutex;
    QEventLoop* m_loop = nullptr;
    std::optional<Shown> m_shown;
};

// A 1 ms timer on the GUI thread's event loop, and how late it came at worst.
class LatenessProbe {
public:
    LatenessProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            if (m_ticks++ > 0)
                m_longestGap = std::max(m_longestGap, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    double worstLatenessMs() const { return milliseconds(m_longestGap) - m_timer.interval(); }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    Clock::duration m_longestGap{};
    long m_ticks = 0;
};

void runEventLoopFor(double ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(std::lround(ms)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The tool as the operator has it before pressing start: its window, connected to a simulated
// device (another process, so that its work is not counted) that answers at once.
struct ConnectedTool {
    explicit ConnectedTool(const Options& options)
        : device(TOVARO_DEVICE_SIM, {"--restart-delay-ms", "100"}),
          box(std::make_shared<StampingResultBox>())
    {
        const auto path = device.readLine(5s);
        if (!path || !QFile::copy(QStringLiteral(TOVARO_SAMPLE_KEY),
                                  dir.filePath(QStringLiteral("Tovaro_5816K.key.encrypted"))))
            return;
        qputenv("TOVARO_SERIAL_PORTS", QByteArray::fromStdString(*path));
        std::shared_ptr<Pause> pause;  // null: the tool's own real-time pause
        if (options.clockScale != 1.0)
            pause = std::make_shared<ScaledPause>(options.clockScale);
        window = std::make_unique<PC_software>(PC_software::Platform{pause, box, dir.path()});
        window->show();
        // Connect would stop at a modal error box if the port were not there.
        if (window->comboBox->currentText() != QString::fromStdString(*path))
            return;
        window->pushButton_2->click();
        runEventLoopFor(300);  // shown, painted and at rest
    }
    bool isReady() const { return window && window->ser.isOpen(); }

    ChildProcess device;
    QTemporaryDir dir;
    std::shared_ptr<StampingResultBox> box;
    std::unique_ptr<PC_software> window;
};

struct RunFigures {
    bool passed = false;
    double wallMs = NAN;  // from the press to the result box
    double cpuMs = NAN;
    double guiCpuMs = NAN;  // of which the GUI thread
    double worstLatenessMs = NAN;
};

std::optional<RunFigures> completeRun(const Options& options, bool probe)
{
    ConnectedTool tool(options);
    if (!tool.isReady())
        return std::nullopt;
    std::optional<LatenessProbe> lateness;
    if (probe)
        lateness.emplace();
    QEventLoop loop;
    tool.box->setLoop(&loop);
    QTimer::singleShot(60s, &loop, &QEventLoop::quit);
    const double cpuBefore = processCpuMs();
    const ThreadsCpu threadsBefore = threadsCpu();
    const auto pressed = Clock::now();
    tool.window->pushButton_25->click();
    loop.exec();
    tool.box->setLoop(nullptr);
    const auto shown = tool.box->shown();
    if (!shown)
        return std::nullopt;
    RunFigures figures;
    figures.passed = shown->text == QLatin1String("PASS");
    figures.wallMs = milliseconds(shown->at - pressed);
    figures.cpuMs = shown->cpuMs - cpuBefore;
    figures.guiCpuMs = shown->threads.guiMs - threadsBefore.guiMs;
    if (lateness)
        figures.worstLatenessMs = lateness->worstLatenessMs();
    // The run thread leaves right after the box; the window waits for it as it goes.
    for (int i = 0; i < 500 && runGuardValue() != 0; ++i)
        runEventLoopFor(10);
    return figures;
}

std::optional<double> idleLatenessMs(const Options& options)
{
    ConnectedTool tool(options);
    if (!tool.isReady())
        return std::nullopt;
    LatenessProbe lateness;
    runEventLoopFor(kScheduleSeconds * 1000 * options.clockScale);
    return lateness.worstLatenessMs();
}

// The device writes the awaited text at a random point of the poll interval, from its own
// thread, and notes the moment just before the write.
std::vector<double> waitLatenciesMs(const Options& options, int& failed)
{
    RawPty pty;
    SerialLink link;
    link.setPortName(pty.path());
    StopToken stopWaits;
    SteadyPause pause;
    std::vector<double> latencies;
    std::optional<SerialLink::Connection> connection =
        pty.isValid() && link.open() ? link.connection(stopWaits) : std::nullopt;
    if (!connection) {
        failed = options.waits;
        return latencies;
    }

    std::mutex mutex;
    std::condition_variable changed;
    int asked = 0;
    int written = 0;
    bool stop = false;
    Clock::time_point writeAt;
    Clock::time_point wroteAt;
    std::thread device([&] {
        for (;;) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stop || asked > written; });
            if (stop)
                return;
            const auto at = writeAt;
            lock.unlock();
            std::this_thread::sleep_until(at);
            lock.lock();
            wroteAt = Clock::now();
            lock.unlock();
            pty.write("root@", 5);
            lock.lock();
            ++written;
            changed.notify_all();
        }
    });

    std::mt19937 random(5816);
    std::uniform_real_distribution<double> withinPoll(0, kPollMs);
    failed = 0;
    for (int k = 0; k < options.waits; ++k) {
        {
            std::lock_guard lock(mutex);
            writeAt =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double, std::milli>(withinPoll(random)));
            ++asked;
        }
        changed.notify_all();
        const int result =
            Check_uart_str(*connection, pause, stopWaits, QStringLiteral("root@"), 2);
        const auto returned = Clock::now();
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return written == asked; });
        if (result == 1)
            latencies.push_back(milliseconds(returned - wroteAt));
        else
            ++failed;
    }
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    changed.notify_all();
    device.join();
    return latencies;
}

struct FloodWait {
    double cpuMs = NAN;  // of the waiting thread only
    int result = -1;
    qint64 bytesRead = -1;
};

// One wait for a text that never comes while the device pours out `flood` bytes of other text.
FloodWait floodWait(const Options& options, bool wholeBuffer, std::size_t flood)
{
    devicesim::DeviceOptions deviceOptions;
    deviceOptions.floodBytes = flood;
    deviceOptions.floodKind = devicesim::FloodKind::Text;
    devicesim::SimulatedDevice device(deviceOptions);
    device.start();
    const QString path = QString::fromStdString(device.slavePath());
    const QString never = QStringLiteral("client.key.bin");
    FloodWait figures;
    SerialLink link;
    SteadyPause pause;
    StopToken stop;
    link.setPortName(path);
    if (!link.open())
        return figures;
    auto connection = link.connection(stop);
    if (!connection || !connection->write("\r"))
        return figures;
    const double before = threadCpuMs();
    figures.result = wholeBuffer
                         ? wholeBufferWait(*connection, pause, stop, never, options.floodLimit,
                                           &figures.bytesRead)
                         : Check_uart_str(*connection, pause, stop, never, options.floodLimit);
    figures.cpuMs = threadCpuMs() - before;
    return figures;
}

struct Launch {
    double ms = NAN;
    double peakMiB = NAN;
};

// From the spawn to the line the probe prints at the program's first frame.
std::optional<Launch> launch(const char* program)
{
    const auto started = Clock::now();
    ChildProcess child(program, {});
    const auto line = child.readLine(20s);
    const auto painted = Clock::now();
    child.waitForExit(5s);
    const long peakKb = line ? QByteArray::fromStdString(*line).toLong() : 0;
    if (peakKb <= 0)
        return std::nullopt;
    return Launch{milliseconds(painted - started), peakKb / 1024.0};
}

// ---- the table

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

QString verdict(bool judged, bool holds)
{
    if (!judged)
        return QStringLiteral("-");
    return holds ? QStringLiteral("yes") : QStringLiteral("NO");
}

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

}  // namespace

int main(int argc, char* argv[])
{
    // Every figure, and the two start-up programs, on the same platform: no display needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Benchmarks of the certificate tool."));
    parser.addHelpOption();
    const QCommandLineOption quickOption(QStringLiteral("quick"),
                                         QStringLiteral("Only check that every benchmark runs."));
    const QCommandLineOption runsOption(QStringLiteral("runs"),
                                        QStringLiteral("Complete runs for rows 1 and 4."),
                                        QStringLiteral("N"), QStringLiteral("5"));
    const QCommandLineOption probeOption(
        QStringLiteral("probe-runs"),
        QStringLiteral("Complete runs, and idle stretches as long, for row 3."),
        QStringLiteral("N"), QStringLiteral("2"));
    const QCommandLineOption waitsOption(QStringLiteral("waits"),
                                         QStringLiteral("Console waits for row 2."),
                                         QStringLiteral("N"), QStringLiteral("1000"));
    const QCommandLineOption launchesOption(QStringLiteral("launches"),
                                            QStringLiteral("Launches of each program, row 5."),
                                            QStringLiteral("N"), QStringLiteral("10"));
    parser.addOptions({quickOption, runsOption, probeOption, waitsOption, launchesOption});
    parser.process(app);

    Options options;
    options.runs = std::max(1, parser.value(runsOption).toInt());
    options.probeRuns = std::max(1, parser.value(probeOption).toInt());
    options.waits = std::max(1, parser.value(waitsOption).toInt());
    options.launches = std::max(1, parser.value(launchesOption).toInt());
    if (parser.isSet(quickOption)) {
        options = Options{1, 1, 20, 1, 1, 1, 0.02, true};
    }
    const bool judged = !options.quick;

    progress("start-up and memory");
    qputenv("TOVARO_SERIAL_PORTS", "");  // the tool starts with no ports to list
    // The tool, a bare window, and the tool's form alone; launched in turn.
    const char* const programs[] = {TOVARO_START_TOOL, TOVARO_START_EMPTY, TOVARO_START_FORM};
    std::vector<double> startMs[3], peakMiB[3];
    int failedLaunches = 0;
    for (int i = 0; i < options.launches; ++i) {
        for (int p = 0; p < 3; ++p) {
            const auto figures = launch(programs[p]);
            if (!figures) {
                ++failedLaunches;
                continue;
            }
            startMs[p].push_back(figures->ms);
            peakMiB[p].push_back(figures->peakMiB);
        }
    }

    progress("the console wait under a flood");
    std::vector<double> incrementalCpu, wholeCpu, quietCpu;
    qint64 floodBytesRead = 0;
    int floodFailures = 0;
    for (int i = 0; i < options.floodWaits; ++i) {
        const FloodWait incremental = floodWait(options, false, kFloodBytes);
        const FloodWait whole = floodWait(options, true, kFloodBytes);
        const FloodWait quiet = floodWait(options, false, 0);
        if (incremental.result != 0 || whole.result != 0 || quiet.result != 0)
            ++floodFailures;
        incrementalCpu.push_back(incremental.cpuMs);
        wholeCpu.push_back(whole.cpuMs);
        quietCpu.push_back(quiet.cpuMs);
        floodBytesRead = std::max(floodBytesRead, whole.bytesRead);
    }

    progress("wait latency");
    int failedWaits = 0;
    const std::vector<double> latencies = waitLatenciesMs(options, failedWaits);

    const double schedule = kScheduleSeconds * options.clockScale;
    std::vector<double> overheads, cpuShares, guiShares;
    int failedRuns = 0;
    for (int i = 0; i < options.runs; ++i) {
        progress(QStringLiteral("complete run %1 of %2")
                     .arg(i + 1)
                     .arg(options.runs)
                     .toUtf8()
                     .constData());
        const auto run = completeRun(options, false);
        if (!run || !run->passed) {
            ++failedRuns;
            continue;
        }
        overheads.push_back(run->wallMs - schedule * 1000);
        cpuShares.push_back(100 * run->cpuMs / run->wallMs);
        guiShares.push_back(100 * run->guiCpuMs / run->wallMs);
    }

    double worstRun = NAN;
    double worstIdle = NAN;
    for (int i = 0; i < options.probeRuns; ++i) {
        progress(QStringLiteral("timer lateness, idle and run %1 of %2")
                     .arg(i + 1)
                     .arg(options.probeRuns)
                     .toUtf8()
                     .constData());
        const auto idle = idleLatenessMs(options);
        const auto run = completeRun(options, true);
        if (!idle || !run || !run->passed) {
            ++failedRuns;
            continue;
        }
        worstIdle = std::isnan(worstIdle) ? *idle : std::max(worstIdle, *idle);
        worstRun =
            std::isnan(worstRun) ? run->worstLatenessMs : std::max(worstRun, run->worstLatenessMs);
    }

    const double overhead = median(overheads);
    const double latencyMedian = median(latencies);
    const double latencyP99 = percentile(latencies, 99);
    const double cpuShare = median(cpuShares);
    const double toolStart = median(startMs[0]);
    const double toolPeak = median(peakMiB[0]);
    const double startRatio = toolStart / median(startMs[1]);
    const double peakRatio = toolPeak / median(peakMiB[1]);
    const double incremental = median(incrementalCpu);
    const double whole = median(wholeCpu);

    QList<Row> rows;
    rows << Row{
        "1", QStringLiteral("Schedule overhead, median of %1 runs").arg(overheads.size()),
        QStringLiteral("%1 ms (%2 %)").arg(fixed(overhead, 1), fixed(overhead / schedule / 10, 3)),
        QStringLiteral("< 30 ms beyond the %1 s of pauses").arg(schedule),
        verdict(judged, overhead < 30)};
    rows << Row{"2", QStringLiteral("Wait latency, median of %1 waits").arg(latencies.size()),
                QStringLiteral("%1 ms").arg(fixed(latencyMedian, 2)),
                QStringLiteral("5 ms +- 1 ms (10 ms polls)"),
                verdict(judged, std::abs(latencyMedian - 5) <= 1)};
    rows << Row{"", QStringLiteral("Wait latency, 99th percentile"),
                QStringLiteral("%1 ms").arg(fixed(latencyP99, 2)), QStringLiteral("< 11 ms"),
                verdict(judged, latencyP99 < 11)};
    rows << Row{"3",
                QStringLiteral("Worst lateness of a 1 ms timer, %1 run(s)").arg(options.probeRuns),
                QStringLiteral("%1 ms").arg(fixed(worstRun, 2)),
                QStringLiteral("idle %1 ms; at most idle + 2 ms").arg(fixed(worstIdle, 2)),
                verdict(judged, worstRun <= worstIdle + 2)};
    rows << Row{"4", QStringLiteral("Processor time during a run, median"),
                QStringLiteral("%1 % (GUI thread %2 %)")
                    .arg(fixed(cpuShare, 2), fixed(median(guiShares), 2)),
                QStringLiteral("< 0.5 % of wall time"), verdict(judged, cpuShare < 0.5)};
    rows << Row{"5", QStringLiteral("Start to first frame, median of %1").arg(startMs[0].size()),
                QStringLiteral("%1 ms = %2 x").arg(fixed(toolStart, 1), fixed(startRatio, 2)),
                QStringLiteral("bare window %1 ms; <= 1.15 x").arg(fixed(median(startMs[1]), 1)),
                verdict(judged, startRatio <= 1.15)};
    rows << Row{"", QStringLiteral("  against the tool's form alone"),
                QStringLiteral("%1 x").arg(fixed(toolStart / median(startMs[2]), 2)),
                QStringLiteral("form alone %1 ms").arg(fixed(median(startMs[2]), 1)),
                QStringLiteral("-")};
    rows << Row{"", QStringLiteral("Peak resident memory, median of %1").arg(peakMiB[0].size()),
                QStringLiteral("%1 MiB = %2 x").arg(fixed(toolPeak, 1), fixed(peakRatio, 2)),
                QStringLiteral("bare window %1 MiB; <= 1.15 x").arg(fixed(median(peakMiB[1]), 1)),
                verdict(judged, peakRatio <= 1.15)};
    rows << Row{"", QStringLiteral("  against the tool's form alone"),
                QStringLiteral("%1 x").arg(fixed(toolPeak / median(peakMiB[2]), 2)),
                QStringLiteral("form alone %1 MiB").arg(fixed(median(peakMiB[2]), 1)),
                QStringLiteral("-")};
    rows << Row{
        "6",
        QStringLiteral("CPU of a %1 s wait, 1 MiB text flood, median of %2")
            .arg(options.floodLimit)
            .arg(options.floodWaits),
        QStringLiteral("%1 ms (%2 KiB read)").arg(fixed(incremental, 1)).arg(floodBytesRead / 1024),
        QStringLiteral("whole-buffer form %1 ms").arg(fixed(whole, 1)),
        judged ? QStringLiteral("%1 x less").arg(fixed(whole / incremental, 1))
               : QStringLiteral("-")};
    rows << Row{"", QStringLiteral("  the same wait with nothing arriving"),
                QStringLiteral("%1 ms").arg(fixed(median(quietCpu), 1)),
                QStringLiteral("the polls' own cost"), QStringLiteral("-")};

    QStringList notes;
    notes << QStringLiteral("%1, %2 processors, Qt %3, QT_QPA_PLATFORM=offscreen%4")
                 .arg(cpuModel())
                 .arg(std::thread::hardware_concurrency())
                 .arg(QLatin1String(qVersion()))
                 .arg(options.quick ? QStringLiteral("; --quick: pauses at 2 %, figures not judged")
                                    : QString());
    notes << QStringLiteral(
        "1, 3, 4: the real window and pause, the simulated device in its own process answering "
        "at once; 4 counts all the tool's threads, without row 3's timer.");
    notes << QStringLiteral(
        "2: the device writes at a uniformly random point of the 10 ms poll interval.");
    notes << QStringLiteral(
        "5: spawn to the event loop's first turn after the window's first paint, when a probe "
        "linked in prints VmHWM; the tool is app/main.cpp itself, with no ports to list; the form "
        "alone is ui/my_ui.ui on a plain QMainWindow.");
    notes << QStringLiteral(
        "6: CPU of the waiting thread; both forms read the same stream in the same polls, a pty "
        "hands over at most 4 KiB a read.");
    if (failedRuns || failedWaits || failedLaunches || floodFailures) {
        notes << QStringLiteral("FAILED: %1 runs, %2 waits, %3 launches, %4 flood waits")
                     .arg(failedRuns)
                     .arg(failedWaits)
                     .arg(failedLaunches)
                     .arg(floodFailures);
    }
    printTable(rows, notes);
    return failedRuns || failedWaits || failedLaunches || floodFailures ? 1 : 0;
}
