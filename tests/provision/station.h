#pragma once

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>

#include <memory>

#include "app/Test_Tool.h"
#include "devicesim/simulated_device.h"
#include "pause_hold.h"
#include "recording_pause.h"
#include "recording_result_box.h"

// A factory station on a fast clock: a simulated device on a pty and the tool's window,
// connected to it, with a key file beside the tool.
struct Station {
    static const QByteArray kKey;

    explicit Station(devicesim::DeviceOptions options, double clockScale = 0.05,
                     bool holdBox = false, const QByteArray& keyFile = kKey);

    // The schedule's own pauses, without the 10 ms polls of the waits.
    QList<double> schedulePauses() const;
    // What the device got, once it has read all that was sent to it.
    QByteArray received() const;
    // The run has shown its last status and let the guard go.
    bool runEnded(int boxes) const;
    // A verdict of PASS is only right if the device stored a key and lists it after restart.
    bool passIsTrue() const;
    // The bytes that wait to be read on the window's connection, as the run would find them;
    // -1 without one. Only while no run holds the connection.
    qint64 bytesWaiting();

    devicesim::SimulatedDevice device;
    std::shared_ptr<RecordingPause> pause;
    std::shared_ptr<RecordingResultBox> box;
    QTemporaryDir dir;
    std::unique_ptr<PC_software> window;
};

// What this process holds now, from /proc.
int runningThreads();
int openDescriptors();
