#pragma once

#include <string>
#include <vector>

#include "devicesim/device_options.h"
#include "devicesim/memory_filesystem.h"
#include "devicesim/shell_hooks.h"
#include "devicesim/shell_parser.h"

namespace devicesim {

struct ShellOutcome {
    std::string output;  // stdout and stderr as they reached the console, LF line ends
    int status = 0;
    bool exitRequested = false;
};

// Where the device's builds of the commands differ.
struct ShellOptions {
    bool verboseRm = false;  // rm names what it removes, as GNU rm -v does
    ListingStyle listing = ListingStyle::Columns;
};

// Runs parsed commands against the device's files with the device's small set of commands.
class DeviceShell {
public:
    DeviceShell(MemoryFilesystem& filesystem, ShellHooks hooks, std::string home,
                ShellOptions options = {});

    ShellOutcome run(const std::vector<ParsedCommand>& commands);

    const std::string& cwd() const { return m_cwd; }
    const std::string& home() const { return m_home; }
    void setCwd(std::string cwd) { m_cwd = std::move(cwd); }

private:
    struct CommandIo {
        const std::string& input;
        std::string out;
        std::string err;
        bool exitRequested = false;
    };
    using Command = int (DeviceShell::*)(const std::vector<std::string>& argv, CommandIo& io);

    // Final stdout goes to out, stderr to console (the same string at top level).
    int runList(const std::vector<ParsedCommand>& commands, std::string& out, std::string& console,
                int depth, bool& exitRequested);
    int runSimple(const ParsedCommand& command, const std::string& input, std::string& out,
                  std::string& console, int depth, bool& exitRequested);
    std::string runSubstitution(const std::string& script, std::string& console, int depth);
    std::string resolve(const std::string& path) const;
    // What rm -v prints for removing path, shown as the user named it; children first.
    void describeRemoval(const std::string& path, const std::string& shown, std::string& out) const;
    static Command lookup(const std::string& name);

    int cd(const std::vector<std::string>& argv, CommandIo& io);
    int echo(const std::vector<std::string>& argv, CommandIo& io);
    int stop(const std::vector<std::string>& argv, CommandIo& io);
    int teeStoreKey(const std::vector<std::string>& argv, CommandIo& io);
    int rm(const std::vector<std::string>& argv, CommandIo& io);
    int restart(const std::vector<std::string>& argv, CommandIo& io);
    int ls(const std::vector<std::string>& argv, CommandIo& io);
    int cat(const std::vector<std::string>& argv, CommandIo& io);
    int pwd(const std::vector<std::string>& argv, CommandIo& io);
    int mkdir(const std::vector<std::string>& argv, CommandIo& io);
    int trueCommand(const std::vector<std::string>& argv, CommandIo& io);
    int falseCommand(const std::vector<std::string>& argv, CommandIo& io);
    int exit(const std::vector<std::string>& argv, CommandIo& io);

    MemoryFilesystem& m_filesystem;
    ShellHooks m_hooks;
    ShellOptions m_options;
    std::string m_home;
    std::string m_cwd;
};

}  // namespace devicesim
