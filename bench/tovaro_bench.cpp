// The tool's benchmarks: whole runs of the real window in real time against the simulated
// device, offscreen and on an X server of its own (Xvfb), what the window costs while it
// waits after an ending, the console wait's latency and its cost under a flood, and start-up
// against the tool's form as a default Qt program. Prints one table; scripts/bench builds and
// runs it. With --check it exits non-zero when a figure misses its target.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstring>
#include <optional>

#include "app/x11_defaults.h"
#include "bench_support.h"
#include "measurements.h"
#include "report.h"

using namespace bench;

namespace {

// ---- the command line

// The counts of the measurements, each an option whose default is that of Options.
struct CountOption {
    const char* name;
    const char* description;
    // A pointer to member lets one table serve both for registering the options and for storing
    // their values. A new count needs only a field in Options and an entry in kCountOptions.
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
    // Must come after all the options have been added. It ends the program itself for --help and
    // for an option it does not know.
    parser.process(app);

    CommandLine line;
    Options& options = line.options;
    // Text that is not a number converts to 0 and is raised to 1, as are zero and negative counts,
    // so each measurement is made at least once.
    for (const CountOption& count : kCountOptions)
        options.*count.field = std::max(1, parser.value(QString::fromLatin1(count.name)).toInt());
    options.x11 = !parser.isSet(noX11Option);
    // Applied after the counts, so --quick wins over them: with --runs 7 --quick there is one run.
    if (parser.isSet(quickOption)) {
        options.runs = options.x11Runs = options.probeRuns = options.launches = 1;
        options.waits = 20;
        options.floodWaits = options.floodLimit = 1;
        options.clockScale = 0.02;
        options.idleMs = 200;
        options.quick = true;
    }
    // The process id is read only in the part that runs on the X server; elsewhere it keeps its
    // -1.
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
    // Run as root, where no login made a runtime folder, Qt warns in every program this starts:
    // they get one of their own (made 0700), which the part on the X server shares.
    std::optional<QTemporaryDir> runtime;
    if (!onX11 && qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        runtime.emplace(QDir::tempPath() + QStringLiteral("/tovaro-bench-runtime-XXXXXX"));
        if (runtime->isValid())
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
    }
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

    const Figures figures = measure(options, x11);

    const int failedRuns = figures.runs.failed + figures.lateness.failed + figures.quiet.failed +
                           figures.onXvfb.failedRuns;
    const bool failed =
        failedRuns || figures.latencies.failed || figures.startUps.failed || figures.floods.failed;
    QStringList failures;
    if (failed) {
        failures << QStringLiteral("FAILED: %1 runs, %2 waits, %3 launches, %4 flood waits")
                        .arg(failedRuns)
                        .arg(figures.latencies.failed)
                        .arg(figures.startUps.failed)
                        .arg(figures.floods.failed);
    }
    const int missed = printReport(options, x11 != nullptr, figures, failures);
    if (failed)
        return 1;
    return line.check && missed > 0 ? 2 : 0;
}
