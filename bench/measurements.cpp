#include "measurements.h"

#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "app/Test_Tool.h"
#include "bench_support.h"
#include "devicesim/simulated_device.h"
#include "files.h"
#include "link/console_wait.h"
#include "link/port_source.h"
#include "provision/result_box.h"
#include "provision/run_guard.h"
#include "whole_buffer_wait.h"

using namespace std::chrono_literals;

namespace bench {

void progress(const char* text)
{
    std::fprintf(stderr, "tovaro-bench: %s\n", text);
}

namespace {

constexpr double kPollMs = 10;
constexpr std::size_t kFloodBytes = 1 << 20;

// A device whose key store fails: its runs end in FAIL.
const std::vector<std::string> kFailingDevice{"--store-fails"};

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
        QFile sample(QStringLiteral(TOVARO_SAMPLE_KEY));
        if (!device.readLine(5s) || !sample.open(QIODevice::ReadOnly) ||
            !layKey(dir.path(), sample.readAll()))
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
        const auto* ports = window ? window->findChild<PortSource*>() : nullptr;
        return window && window->ser.isOpen() && ports &&
               ports->watchedFolders() == QStringList{dir.path()};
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

// One start-up, on the X server or else offscreen, as a user without settings of their own has
// it.
std::optional<Launch> launchOn(const XServer* server, const char* program)
{
    if (server) {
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

QByteArray progressText(const char* what, int i, int of)
{
    return QString::fromLatin1(what).arg(i + 1).arg(of).toUtf8();
}

StartUps measureStartUps(const Options& options, const XServer* x11)
{
    progress("start-up and memory");
    qputenv("TOVARO_SERIAL_PORTS", "");  // the tool starts with no ports to list
    const std::pair<const char*, StartUp StartUpsOn::*> programs[] = {
        {TOVARO_START_TOOL, &StartUpsOn::tool},
        {TOVARO_START_EMPTY, &StartUpsOn::bareWindow},
        {TOVARO_START_FORM, &StartUpsOn::form}};
    StartUps figures;
    // One platform after the other: a program that loads the OpenGL driver slows the next
    // start-up down, whichever it is.
    for (const bool onX11 : {false, true}) {
        if (onX11 && !x11)
            continue;
        StartUpsOn& on = onX11 ? figures.x11 : figures.offscreen;
        for (int i = 0; i < options.launches; ++i) {
            for (const auto& [program, startUp] : programs) {
                const auto launched = launchOn(onX11 ? x11 : nullptr, program);
                if (!launched) {
                    ++figures.failed;
                    continue;
                }
                (on.*startUp).ms.push_back(launched->ms);
                (on.*startUp).peakMiB.push_back(launched->peakMiB);
            }
        }
    }
    return figures;
}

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

Latencies measureLatencies(const Options& options)
{
    progress("wait latency");
    Latencies figures;
    figures.ms = waitLatenciesMs(options, figures.failed);
    return figures;
}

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

}  // namespace

Figures measure(const Options& options, const XServer* x11)
{
    Figures figures;
    figures.startUps = measureStartUps(options, x11);
    figures.floods = measureFloods(options);
    figures.latencies = measureLatencies(options);
    figures.runs = measureRuns(options);
    figures.lateness = measureLateness(options);
    figures.quiet = measureQuietAfterFail(options);
    figures.onXvfb = measureOnX11(options, x11);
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

}  // namespace bench
