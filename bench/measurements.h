#pragma once
// The benchmark's measurements, each returning its figures as they are; the report judges and
// prints them.
#include <sys/types.h>

#include <QString>

#include <cmath>
#include <vector>

namespace bench {

class XServer;

constexpr double kScheduleSeconds = 20.1;  // the pauses of a passing run
// The part of the benchmark on the X server is this program again, started with it.
constexpr const char* kX11PartOption = "--x11-part";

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

void progress(const char* text);

// Start to first frame and the peak resident memory then, launch by launch.
struct StartUp {
    std::vector<double> ms, peakMiB;
};
// The tool, a bare window that draws no text, and the tool's form alone as a default Qt program.
struct StartUpsOn {
    StartUp tool, bareWindow, form;
};
struct StartUps {
    StartUpsOn offscreen, x11;
    int failed = 0;
};

struct Floods {
    std::vector<double> incrementalCpu, wholeCpu, quietCpu;
    qint64 bytesRead = 0;
    int failed = 0;
};
struct Latencies {
    std::vector<double> ms;
    int failed = 0;
};
// Whole passing runs offscreen, rows 1 and 4.
struct Runs {
    std::vector<double> overheads, cpuShares, guiShares;
    int failed = 0;
};
struct Lateness {
    double worstRun = NAN;
    double worstIdle = NAN;
    int failed = 0;
};
struct QuietAfterFail {
    double share = NAN;
    long wakeups = -1;
    int failed = 0;
};
// What the part on the X server prints, one line a figure.
struct X11Figures {
    std::vector<double> cpuShares, guiShares, xServerMs;
    double idleShare = NAN;
    long idleWakeups = -1;
    int failedRuns = 0;
};

// All that the table reports.
struct Figures {
    StartUps startUps;
    Floods floods;
    Latencies latencies;
    Runs runs;
    Lateness lateness;
    QuietAfterFail quiet;
    X11Figures onXvfb;
};

// Every measurement in turn; those on X11 only with `x11`.
Figures measure(const Options& options, const XServer* x11);
// The part on the X server, in the program started there.
int x11Part(const Options& options);

}  // namespace bench
