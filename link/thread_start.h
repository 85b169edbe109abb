#pragma once

#include <functional>
#include <thread>

// Starts a thread the tool needs. Like std::thread it throws std::system_error when the system
// cannot start one (a process limit, no memory); tests put a failing one in its place.
using ThreadStart = std::function<std::thread(std::function<void()> body)>;

inline std::thread startSystemThread(std::function<void()> body)
{
    return std::thread(std::move(body));
}
