#pragma once

#include <chrono>

#include "link/stop_token.h"

// The pauses of a run and of a console wait go through here, so that tests can count
// them and run the real code on a fast clock while the tool keeps its fixed timings.
class Pause {
public:
    using Seconds = std::chrono::duration<double>;

    virtual ~Pause() = default;

    // Blocks the calling thread for `length`. Returns false when `stop` was raised before or
    // during the pause: the caller must stop.
    virtual bool sleepFor(Seconds length, StopToken& stop) = 0;
};

// Real time on the steady clock.
class SteadyPause final : public Pause {
public:
    bool sleepFor(Seconds length, StopToken& stop) override { return stop.sleepFor(length); }
};
