#pragma once

#include <functional>
#include <string>
#include <vector>

namespace devicesim {

// What the shell's commands do to the device beyond its files. Any of them may be empty.
struct ShellHooks {
    // Every simple command the shell runs, after expansion, known to it or not.
    std::function<void(const std::vector<std::string>& argv)> executed;
    std::function<void()> stopService;
    // Returns false when the secure store refuses the key.
    std::function<bool(const std::string& key)> storeKey;
    std::function<void()> restartService;
};

}  // namespace devicesim
