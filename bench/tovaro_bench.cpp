// The tool's benchmarks: whole runs of the real window in real time against the simulated
// device, offscreen and on an X server of its own (Xvfb), what the window costs while it
// waits after an ending, the console wait's latency and its cost under a flood, and start-up
// against the tool's form as a default Qt program. Prints one table; scripts/bench builds and
// runs it. With --check it exits non-zero when a figure misses its target.
#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

#include "app/Test_Tool.h"
#include "app/x11_defaults.h"
#include "bench_support.h"
#include "devicesim/simulated_device.h"
#include "link/console_wait.h"
#include "link/port_watch.h"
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
    int x11Runs = 3;
    int probeRuns = 2;
    int waits = 1000;
    int launches = 10;
    int floodWaits = 3;
    int floodLimit = 2;       // seconds
    double clockScale = 1.0;  // below 1 only in a quick run: the pauses shortened
    double idleMs = 20000;    // the stretch after an ending whose processor time is counted
    bool quick = false;
    bool x11 = true;
    pid_t xServer = -1;  // in the part that runs on the X server: its process
};

// A device whose key store fails: its runs end in FAIL.
const std::vector<std::string> kFailingDevice{"--store-fails"};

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
// device (another process, so that its work is not counted) that answers at once. The device is
// listed as an adapter is, under a link in a folder of its own, which the window's port watch
// watches all the while, as it watches /dev on a bench PC.
struct ConnectedTool {
    explicit ConnectedTool(const Options& options, std::vector<std::string> deviceArguments = {})
        : adapter(dir.filePath(QStringLiteral("ttyUSB0"))),
          device(TOVARO_DEVICE_SIM, withFastRestart(std::move(deviceArguments), adapter)),
          box(std::make_shared<StampingResultBox>())
    {
        if (!device.readLine(5s) ||
            !QFile::copy(QStringLiteral(TOVARO_SAMPLE_KEY),
                         dir.filePath(QStringLiteral("Tovaro_5816K.key.encrypted"))))
            return;
        qputenv("TOVARO_SERIAL_PORTS", QFile::encodeName(adapter));
        std::shared_ptr<Pause> pause;  // null: the tool's own real-time pause
        if (options.clockScale != 1.0)
            pause = std::make_shared<ScaledPause>(options.clockScale);
        window = std::make_unique<PC_software>(PC_software::Platform{pause, box, dir.path()});
        window->show();
        // Connect would stop at a modal error box if the port were not there.
        if (window->comboBox->currentText() != adapter)
            return;
        window->pushButton_2->click();
        runEventLoopFor(300);  // shown, painted and at rest
    }
    bool isReady() const
    {
        const auto* watch = window ? window->findChild<PortWatch*>() : nullptr;
        return window && window->ser.isOpen() && watch &&
               watch->watchedFolders() == QStringList{dir.path()};
    }
    static std::vector<std::string> withFastRestart(std::vector<std::string> arguments,
                                                    const QString& link)
    {
        arguments.insert(arguments.begin(), {"--restart-delay-ms", "100", "--link",
                                             QFile::encodeName(link).toStdString()});
        return arguments;
    }

    QTemporaryDir dir;
    QString adapter;
    ChildProcess device;
    std::shared_ptr<StampingResultBox> box;
    std::unique_ptr<PC_software> window;
};

struct RunFigures {
    QString ending;       // the result box's text
    double wallMs = NAN;  // from the press to the result box
    double cpuMs = NAN;
    double guiCpuMs = NAN;  // of which the GUI thread
    double worstLatenessMs = NAN;
    double xServerCpuMs = NAN;  // on an X server
    double idleShare = NAN;     // % of a processor in the stretch after the ending
    long idleWakeups = -1;      // of the GUI thread then, the benchmark's own one included
};

// After the run thread has left and the window has had half a second to settle.
void measureIdle(const Options& options, RunFigures& figures)
{
    runEventLoopFor(500 * options.clockScale);
    const long wakeups = guiThreadWakeups();
    const double before = processCpuMs();
    const auto started = Clock::now();
    runEventLoopFor(options.idleMs);
    figures.idleShare = 100 * (processCpuMs() - before) / milliseconds(Clock::now() - started);
    figures.idleWakeups = guiThreadWakeups() - wakeups;
}

std::optional<RunFigures> completeRun(const Options& options, bool probe,
                                      std::vector<std::string> deviceArguments = {},
                                      bool idleAfter = false)
{
    ConnectedTool tool(options, std::move(deviceArguments));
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
    const double xServerBefore = processCpuMsOf(options.xServer);
    const auto pressed = Clock::now();
    tool.window->pushButton_25->click();
    loop.exec();
    tool.box->setLoop(nullptr);
    const double xServerAfter = processCpuMsOf(options.xServer);
    const auto shown = tool.box->shown();
    if (!shown)
        return std::nullopt;
    RunFigures figures;
    figures.ending = shown->text;
    figures.wallMs = milliseconds(shown->at - pressed);
    figures.cpuMs = shown->cpuMs - cpuBefore;
    figures.guiCpuMs = shown->threads.guiMs - threadsBefore.guiMs;
    figures.xServerCpuMs = xServerAfter - xServerBefore;
    if (lateness)
        figures.worstLatenessMs = lateness->worstLatenessMs();
    // The run thread leaves right after the box; the window waits for it as it goes.
    for (int i = 0; i < 500 && runGuardValue() != 0; ++i)
        runEventLoopFor(10);
    if (idleAfter)
        measureIdle(options, figures);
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
    PtyPair pty;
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

// ---- on an X server of the benchmark's own

// Xvfb on a free display, for as long as this lives.
class XServer {
public:
    XServer()
        : m_process("Xvfb", {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                    /*quiet=*/true)
    {
        if (const auto number = m_process.readLine(10s); number && !number->empty())
            m_display = ":" + *number;
    }
    bool isRunning() const { return !m_display.empty(); }
    const char* display() const { return m_display.c_str(); }
    pid_t pid() const { return m_process.pid(); }

private:
    ChildProcess m_process;
    std::string m_display;
};

constexpr const char* kX11PartOption = "--x11-part";

// What the part on the X server prints, one line a figure.
struct X11Figures {
    std::vector<double> cpuShares, guiShares, xServerMs;
    double idleShare = NAN;
    long idleWakeups = -1;
    int failedRuns = 0;
};

// This benchmark again, on the X server, drawing there as the tool does.
X11Figures runOnX11(const Options& options, const XServer& server)
{
    std::vector<std::string> arguments{kX11PartOption, "--x-server-pid",
                                       std::to_string(server.pid()), "--x11-runs",
                                       std::to_string(options.x11Runs)};
    if (options.quick)
        arguments.push_back("--quick");
    auto part = [&] {
        ScopedEnvironment on{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", server.display()}};
        return std::make_unique<ChildProcess>(QCoreApplication::applicationFilePath().toStdString(),
                                              arguments);
    }();
    X11Figures figures;
    figures.failedRuns = options.x11Runs + 1;  // unless the part says otherwise
    while (const auto line = part->readLine(180s)) {
        std::istringstream in(*line);
        std::string kind;
        in >> kind;
        if (kind == "run") {
            double cpu = NAN, gui = NAN, xServer = NAN;
            in >> cpu >> gui >> xServer;
            figures.cpuShares.push_back(cpu);
            figures.guiShares.push_back(gui);
            figures.xServerMs.push_back(xServer);
        } else if (kind == "idle") {
            in >> figures.idleShare >> figures.idleWakeups;
        } else if (kind == "failed") {
            in >> figures.failedRuns;
        }
    }
    if (!part->waitForExit(10s))
        ++figures.failedRuns;
    return figures;
}

// The part itself, in the child: whole passing runs, then a failing one and the quiet after it.
int x11Part(const Options& options)
{
    int failed = 0;
    for (int i = 0; i < options.x11Runs; ++i) {
        progress(QStringLiteral("X11: complete run %1 of %2")
                     .arg(i + 1)
                     .arg(options.x11Runs)
                     .toUtf8()
                     .constData());
        const auto run = completeRun(options, false);
        if (!run || run->ending != QLatin1String("PASS")) {
            ++failed;
            continue;
        }
        std::printf("run %.6f %.6f %.3f\n", 100 * run->cpuMs / run->wallMs,
                    100 * run->guiCpuMs / run->wallMs, run->xServerCpuMs);
        std::fflush(stdout);
    }
    progress("X11: a failing run and the quiet after it");
    const auto failing = completeRun(options, false, kFailingDevice, /*idleAfter=*/true);
    if (!failing || failing->ending != QLatin1String("FAIL"))
        ++failed;
    else
        std::printf("idle %.6f %ld\n", failing->idleShare, failing->idleWakeups);
    std::printf("failed %d\n", failed);
    std::fflush(stdout);
    return 0;
}

enum Platform { kOffscreen, kX11, kPlatforms };

// One start-up, offscreen or on the X server, as a user without settings of their own has it.
std::optional<Launch> launchOn(Platform platform, const char* program, const XServer* server)
{
    if (platform == kX11) {
        ScopedEnvironment on{{"QT_QPA_PLATFORM", "xcb"},
                             {"DISPLAY", server->display()},
                             {"QT_XCB_GL_INTEGRATION", nullptr},
                             {"QT_XCB_NO_MITSHM", nullptr}};
        return launch(program);
    }
    ScopedEnvironment on{{"QT_QPA_PLATFORM", "offscreen"},
                         {"QT_XCB_GL_INTEGRATION", nullptr},
                         {"QT_XCB_NO_MITSHM", nullptr}};
    return launch(program);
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

// ---- the measurements, taken in the order main() calls them

QByteArray progressText(const char* what, int i, int of)
{
    return QString::fromLatin1(what).arg(i + 1).arg(of).toUtf8();
}

// The tool, a bare window, and the tool's form alone as a default Qt program; launched in turn
// on each platform.
struct StartUps {
    std::vector<double> ms[kPlatforms][3], peakMiB[kPlatforms][3];
    int failed = 0;
};

StartUps measureStartUps(const Options& options, const XServer* x11)
{
    progress("start-up and memory");
    qputenv("TOVARO_SERIAL_PORTS", "");  // the tool starts with no ports to list
    const char* const programs[] = {TOVARO_START_TOOL, TOVARO_START_EMPTY, TOVARO_START_FORM};
    StartUps figures;
    // One platform after the other: a program that loads the OpenGL driver slows the next
    // start-up down, whichever it is.
    for (Platform platform : {kOffscreen, kX11}) {
        if (platform == kX11 && !x11)
            continue;
        for (int i = 0; i < options.launches; ++i) {
            for (int p = 0; p < 3; ++p) {
                const auto launched = launchOn(platform, programs[p], x11);
                if (!launched) {
                    ++figures.failed;
                    continue;
                }
                figures.ms[platform][p].push_back(launched->ms);
                figures.peakMiB[platform][p].push_back(launched->peakMiB);
            }
        }
    }
    return figures;
}

struct Floods {
    std::vector<double> incrementalCpu, wholeCpu, quietCpu;
    qint64 bytesRead = 0;
    int failed = 0;
};

Floods measureFloods(const Options& options)
{
    progress("the console wait under a flood");
    Floods figures;
    for (int i = 0; i < options.floodWaits; ++i) {
        const FloodWait incremental = floodWait(options, false, kFloodBytes);
        const FloodWait whole = floodWait(options, true, kFloodBytes);
        const FloodWait quiet = floodWait(options, false, 0);
        if (incremental.result != 0 || whole.result != 0 || quiet.result != 0)
            ++figures.failed;
        figures.incrementalCpu.push_back(incremental.cpuMs);
        figures.wholeCpu.push_back(whole.cpuMs);
        figures.quietCpu.push_back(quiet.cpuMs);
        figures.bytesRead = std::max(figures.bytesRead, whole.bytesRead);
    }
    return figures;
}

struct Latencies {
    std::vector<double> ms;
    int failed = 0;
};

Latencies measureLatencies(const Options& options)
{
    progress("wait latency");
    Latencies figures;
    figures.ms = waitLatenciesMs(options, figures.failed);
    return figures;
}

// Whole passing runs offscreen, rows 1 and 4.
struct Runs {
    std::vector<double> overheads, cpuShares, guiShares;
    int failed = 0;
};

Runs measureRuns(const Options& options)
{
    const double schedule = kScheduleSeconds * options.clockScale;
    Runs figures;
    for (int i = 0; i < options.runs; ++i) {
        progress(progressText("complete run %1 of %2", i, options.runs).constData());
        const auto run = completeRun(options, false);
        if (!run || run->ending != QLatin1String("PASS")) {
            ++figures.failed;
            continue;
        }
        figures.overheads.push_back(run->wallMs - schedule * 1000);
        figures.cpuShares.push_back(100 * run->cpuMs / run->wallMs);
        figures.guiShares.push_back(100 * run->guiCpuMs / run->wallMs);
    }
    return figures;
}

struct Lateness {
    double worstRun = NAN;
    double worstIdle = NAN;
    int failed = 0;
};

Lateness measureLateness(const Options& options)
{
    Lateness figures;
    for (int i = 0; i < options.probeRuns; ++i) {
        progress(progressText("timer lateness, idle and run %1 of %2", i, options.probeRuns)
                     .constData());
        const auto idle = idleLatenessMs(options);
        const auto run = completeRun(options, true);
        if (!idle || !run || run->ending != QLatin1String("PASS")) {
            ++figures.failed;
            continue;
        }
        figures.worstIdle =
            std::isnan(figures.worstIdle) ? *idle : std::max(figures.worstIdle, *idle);
        figures.worstRun = std::isnan(figures.worstRun)
                               ? run->worstLatenessMs
                               : std::max(figures.worstRun, run->worstLatenessMs);
    }
    return figures;
}

struct QuietAfterFail {
    double share = NAN;
    long wakeups = -1;
    int failed = 0;
};

QuietAfterFail measureQuietAfterFail(const Options& options)
{
    progress("a failing run and the quiet after it");
    QuietAfterFail figures;
    if (const auto failing = completeRun(options, false, kFailingDevice, /*idleAfter=*/true);
        failing && failing->ending == QLatin1String("FAIL")) {
        figures.share = failing->idleShare;
        figures.wakeups = failing->idleWakeups;
    } else {
        ++figures.failed;
    }
    return figures;
}

// The runs on Xvfb, rows 4 and 7; one failed run when Xvfb was asked for and did not start.
X11Figures measureOnX11(const Options& options, const XServer* x11)
{
    X11Figures figures;
    if (x11) {
        progress("the same runs on Xvfb");
        figures = runOnX11(options, *x11);
    } else if (options.x11) {
        figures.failedRuns = 1;
    }
    return figures;
}

// ---- the table's rows, one function each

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

QList<Row> startUpRows(Judge& judge, const StartUps& startUps)
{
    // The tool against the form alone and against the bare window, by platform.
    double toolStart[kPlatforms], toolPeak[kPlatforms], formStart[kPlatforms], formPeak[kPlatforms],
        bareStart[kPlatforms], barePeak[kPlatforms];
    for (int p = 0; p < kPlatforms; ++p) {
        toolStart[p] = median(startUps.ms[p][0]);
        toolPeak[p] = median(startUps.peakMiB[p][0]);
        bareStart[p] = median(startUps.ms[p][1]);
        barePeak[p] = median(startUps.peakMiB[p][1]);
        formStart[p] = median(startUps.ms[p][2]);
        formPeak[p] = median(startUps.peakMiB[p][2]);
    }
    const auto msAndRatio = [](double ms, double reference) {
        return QStringLiteral("%1 ms = %2 x").arg(fixed(ms, 1), fixed(ms / reference, 2));
    };
    const auto mibAndRatio = [](double mib, double reference) {
        return QStringLiteral("%1 MiB = %2 x").arg(fixed(mib, 1), fixed(mib / reference, 2));
    };
    QList<Row> rows;
    rows << Row{"5",
                QStringLiteral("Start to first frame on Xvfb, median of %1")
                    .arg(startUps.ms[kX11][0].size()),
                msAndRatio(toolStart[kX11], formStart[kX11]),
                QStringLiteral("form as a default Qt program %1 ms; <= 0.7 x")
                    .arg(fixed(formStart[kX11], 1)),
                judge.onX11(toolStart[kX11] <= 0.7 * formStart[kX11])};
    rows << Row{"", QStringLiteral("Peak resident memory on Xvfb"),
                mibAndRatio(toolPeak[kX11], formPeak[kX11]),
                QStringLiteral("form as a default Qt program %1 MiB; <= 0.45 x")
                    .arg(fixed(formPeak[kX11], 1)),
                judge.onX11(toolPeak[kX11] <= 0.45 * formPeak[kX11])};
    rows << Row{"",
                QStringLiteral("Start to first frame offscreen, median of %1")
                    .arg(startUps.ms[kOffscreen][0].size()),
                msAndRatio(toolStart[kOffscreen], formStart[kOffscreen]),
                QStringLiteral("form alone %1 ms; <= 1.10 x").arg(fixed(formStart[kOffscreen], 1)),
                judge(toolStart[kOffscreen] <= 1.10 * formStart[kOffscreen])};
    rows << Row{"", QStringLiteral("Peak resident memory offscreen"),
                mibAndRatio(toolPeak[kOffscreen], formPeak[kOffscreen]),
                QStringLiteral("form alone %1 MiB; <= 1.05 x").arg(fixed(formPeak[kOffscreen], 1)),
                judge(toolPeak[kOffscreen] <= 1.05 * formPeak[kOffscreen])};
    rows << Row{"", QStringLiteral("  against a bare window that draws no text"),
                QStringLiteral("Xvfb %1 x, %2 x; offscreen %3 x, %4 x")
                    .arg(fixed(toolStart[kX11] / bareStart[kX11], 2),
                         fixed(toolPeak[kX11] / barePeak[kX11], 2),
                         fixed(toolStart[kOffscreen] / bareStart[kOffscreen], 2),
                         fixed(toolPeak[kOffscreen] / barePeak[kOffscreen], 2)),
                QStringLiteral("bare window %1 ms %2 MiB; %3 ms %4 MiB")
                    .arg(fixed(bareStart[kX11], 1), fixed(barePeak[kX11], 1),
                         fixed(bareStart[kOffscreen], 1), fixed(barePeak[kOffscreen], 1)),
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

// ---- the command line

// The counts of the measurements, each an option whose default is that of Options.
struct CountOption {
    const char* name;
    const char* description;
    int Options::*field;
};
const CountOption kCountOptions[] = {
    {"runs", "Complete runs offscreen for rows 1 and 4.", &Options::runs},
    {"x11-runs", "Complete runs on Xvfb for row 4.", &Options::x11Runs},
    {"probe-runs", "Complete runs, and idle stretches as long, for row 3.", &Options::probeRuns},
    {"waits", "Console waits for row 2.", &Options::waits},
    {"launches", "Launches of each program on each platform, row 5.", &Options::launches},
};

struct CommandLine {
    Options options;
    bool check = false;
};

CommandLine parseCommandLine(const QApplication& app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Benchmarks of the certificate tool."));
    parser.addHelpOption();
    const QCommandLineOption quickOption(QStringLiteral("quick"),
                                         QStringLiteral("Only check that every benchmark runs."));
    const QCommandLineOption checkOption(
        QStringLiteral("check"), QStringLiteral("Exit with 2 when a figure misses its target."));
    const QCommandLineOption noX11Option(QStringLiteral("no-x11"),
                                         QStringLiteral("Leave out the figures on Xvfb."));
    QList<QCommandLineOption> counts;
    for (const CountOption& count : kCountOptions)
        counts << QCommandLineOption(QString::fromLatin1(count.name),
                                     QString::fromLatin1(count.description), QStringLiteral("N"),
                                     QString::number(Options{}.*count.field));
    QCommandLineOption partOption(QString::fromLatin1(kX11PartOption + 2));
    partOption.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption xServerOption(QStringLiteral("x-server-pid"), QString(),
                                     QStringLiteral("PID"));
    xServerOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions(QList<QCommandLineOption>{quickOption, checkOption, noX11Option} + counts +
                      QList<QCommandLineOption>{partOption, xServerOption});
    parser.process(app);

    CommandLine line;
    Options& options = line.options;
    for (const CountOption& count : kCountOptions)
        options.*count.field = std::max(1, parser.value(QString::fromLatin1(count.name)).toInt());
    options.x11 = !parser.isSet(noX11Option);
    if (parser.isSet(quickOption)) {
        options.runs = options.x11Runs = options.probeRuns = options.launches = 1;
        options.waits = 20;
        options.floodWaits = options.floodLimit = 1;
        options.clockScale = 0.02;
        options.idleMs = 200;
        options.quick = true;
    }
    if (parser.isSet(partOption))
        options.xServer = pid_t(parser.value(xServerOption).toInt());
    line.check = parser.isSet(checkOption);
    return line;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Every figure, and the start-up programs, offscreen unless told otherwise: no display
    // needed. The part on the X server is this program again, started on it.
    const bool onX11 = std::any_of(
        argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, kX11PartOption) == 0; });
    if (!onX11)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    else
        applyX11Defaults();  // as the tool's main() does
    dropSizeHintWarnings();
    QApplication app(argc, argv);
    const CommandLine line = parseCommandLine(app);
    const Options& options = line.options;
    if (onX11)
        return x11Part(options);

    std::optional<XServer> server;
    if (options.x11) {
        server.emplace();
        if (!server->isRunning())
            progress("Xvfb did not start: no figures on X11");
    }
    const XServer* x11 = server && server->isRunning() ? &*server : nullptr;

    const StartUps startUps = measureStartUps(options, x11);
    const Floods floods = measureFloods(options);
    const Latencies latencies = measureLatencies(options);
    const Runs runs = measureRuns(options);
    const Lateness lateness = measureLateness(options);
    const QuietAfterFail quiet = measureQuietAfterFail(options);
    const X11Figures onXvfb = measureOnX11(options, x11);

    Judge judge{!options.quick, options.x11, {}};
    QList<Row> rows;
    rows << scheduleRow(judge, options, runs) << latencyRows(judge, latencies)
         << latenessRow(judge, options, lateness) << processorRows(judge, runs, onXvfb)
         << startUpRows(judge, startUps) << floodRows(judge, options, floods)
         << quietRows(judge, options, quiet, onXvfb);

    const int failedRuns = runs.failed + lateness.failed + quiet.failed + onXvfb.failedRuns;
    QStringList lines = notes(options, x11 != nullptr);
    const bool failed = failedRuns || latencies.failed || startUps.failed || floods.failed;
    if (failed) {
        lines << QStringLiteral("FAILED: %1 runs, %2 waits, %3 launches, %4 flood waits")
                     .arg(failedRuns)
                     .arg(latencies.failed)
                     .arg(startUps.failed)
                     .arg(floods.failed);
    }
    printTable(rows, lines);
    if (failed)
        return 1;
    return line.check && judge.verdict.missed() > 0 ? 2 : 0;
}
