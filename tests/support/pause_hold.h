#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "recording_pause.h"

// Holds the run thread at a pause until the test lets it go on: at the pause with a given
// index, or at every pause of a given length. Parks the run at an exact point of its schedule,
// however slowly the machine runs it.
class PauseHold {
public:
    explicit PauseHold(RecordingPause& pause, double length = -1)
        : m_pause(pause), m_state(std::make_shared<State>())
    {
        m_state->atLength = length;
        pause.setHook([state = m_state](int index, double seconds, StopToken&) {
            std::unique_lock lock(state->mutex);
            if (index != state->atIndex && seconds != state->atLength)
                return;
            state->held = state->reached = true;
            state->changed.wait(lock, [&] { return !state->held; });
        });
    }
    ~PauseHold()
    {
        m_pause.setHook({});
        release();
    }
    PauseHold(const PauseHold&) = delete;
    PauseHold& operator=(const PauseHold&) = delete;

    void holdAt(int index, double length = -1)
    {
        std::lock_guard lock(m_state->mutex);
        m_state->atIndex = index;
        m_state->atLength = length;
    }
    // The run waits at the hold now.
    bool isHolding() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->held;
    }
    // The run has come to the hold, and may have been let go since.
    bool reached() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->reached;
    }
    void release()
    {
        std::lock_guard lock(m_state->mutex);
        m_state->held = false;
        m_state->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        int atIndex = -1;
        double atLength = -1;
        bool held = false;
        bool reached = false;
    };
    RecordingPause& m_pause;
    std::shared_ptr<State> m_state;
};
