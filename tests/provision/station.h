#pragma once

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/Test_Tool.h"
#include "devicesim/simulated_device.h"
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
    QByteArray received() const { return QByteArray::fromStdString(device.received()); }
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

// Holds the run thread at its first pause of a given length until released.
class PauseGate {
public:
    PauseGate(RecordingPause& pause, double length)
    {
        pause.setHook([this, length](int, double seconds, StopToken&) {
            if (seconds != length)
                return;
            std::unique_lock lock(m_mutex);
            m_reached = true;
            m_changed.wait(lock, [this] { return m_released; });
        });
    }
    ~PauseGate() { release(); }
    bool reached()
    {
        std::lock_guard lock(m_mutex);
        return m_reached;
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_released = false;
};

// What this process holds now, from /proc.
int runningThreads();
int openDescriptors();
