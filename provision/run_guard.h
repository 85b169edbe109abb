#pragma once

#include <mutex>

// The run guard: 1 while a certificate write run is active. Read and written only under
// key_writing_mutex; process-wide, so it exists before the application object.
extern int key_button_press;
extern std::mutex key_writing_mutex;

// A run's claim on the guard: taken in one locked test-and-set, given back in one locked clear
// on every way out of the run.
class RunGuardClaim {
public:
    RunGuardClaim();
    ~RunGuardClaim();
    RunGuardClaim(const RunGuardClaim&) = delete;
    RunGuardClaim& operator=(const RunGuardClaim&) = delete;

    // False when another run was active: this one must end without a trace.
    explicit operator bool() const { return m_held; }

private:
    bool m_held = false;
};

// The guard's value, read under its lock.
int runGuardValue();
