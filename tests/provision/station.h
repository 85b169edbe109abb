#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <atomic>
#include <cstddef>
#include <memory>

#include "app/Test_Tool.h"
#include "devicesim/simulated_device.h"
#include "pause_hold.h"
#include "process_counters.h"
#include "recording_pause.h"
#include "recording_result_box.h"

// A factory station on a fast clock: a simulated device on a pty and the tool's window,
// connected to it, with a key file beside the tool. The port list holds the device's port, then
// the ports in `alsoListed`.
struct Station {
    static const QByteArray kKey;

    explicit Station(devicesim::DeviceOptions options, double clockScale = 0.05,
                     bool holdBox = false, const QByteArray& keyFile = kKey,
                     const QStringList& alsoListed = {});

    // The schedule's own pauses, without the 10 ms polls of the waits.
    QList<double> schedulePauses() const;
    // What the device got, once it has read all that waits on the line.
    QByteArray received() const;
    // The run has shown its last status and let the guard go.
    bool runEnded(int boxes) const;
    // A verdict of PASS is only right if the device stored a key and lists it after restart.
    bool passIsTrue() const;
    // The bytes that wait to be read on the window's connection, as the run would find them;
    // -1 without one. Only while no run holds the connection.
    qint64 bytesWaiting();

    devicesim::SimulatedDevice device;
    // The device that keeps pace with the run, however late the machine runs its thread: each
    // poll of a wait comes only once it has answered all it got, or read or sent more since
    // the last poll (not for a flood or a huge key, which fill the line), and a restart
    // shorter than the pause before the key check is over when that pause ends. A wait's
    // outcome is then the rules', not the scheduler's.
    std::atomic<const devicesim::SimulatedDevice*> pacedDevice{&device};
    std::shared_ptr<RecordingPause> pause;
    std::shared_ptr<RecordingResultBox> box;
    QTemporaryDir dir;
    // The threads the window has started: the link's watch at each Connect, and the runs'.
    std::atomic<int> threadStarts{0};
    std::unique_ptr<PC_software> window;

private:
    std::atomic<std::size_t> m_trafficAtLastPoll{0};
};
