/*
 * Keeps one process-wide flag that a claim sets when it finds it 0 and clears on destruction, each
 * under the same mutex.
 */
#include "provision/run_guard.h"

int key_button_press = 0;
std::mutex key_writing_mutex;

RunGuardClaim::RunGuardClaim()
{
    std::lock_guard lock(key_writing_mutex);
    if (key_button_press == 0) {
        key_button_press = 1;
        m_held = true;
    }
}

RunGuardClaim::~RunGuardClaim()
{
    // A refused claim leaves the flag alone; clearing it would free the guard while another run
    // still holds it.
    if (!m_held)
        return;
    std::lock_guard lock(key_writing_mutex);
    key_button_press = 0;
}

int runGuardValue()
{
    std::lock_guard lock(key_writing_mutex);
    return key_button_press;
}
