#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "devicesim/device_shell.h"
#include "devicesim/memory_filesystem.h"
#include "devicesim/shell_hooks.h"

namespace devicesim {

// The console's answer to one input line, in terminal form (CR LF line ends).
struct ConsoleReply {
    std::string output;
    std::string prompt;
    // The login name or the whole shell command that this line completed, if any.
    std::optional<std::string> completed;
};

// What the console shows between lines: the login prompt, then a root shell with
// continuation lines for unfinished commands.
class ConsoleSession {
public:
    ConsoleSession(MemoryFilesystem& filesystem, ShellHooks hooks, std::string host,
                   std::string home = "/home/root", ShellOptions shellOptions = {});

    ConsoleReply handleLine(const std::string& line);
    ConsoleReply interrupt();

    bool isLoggedIn() const { return m_loggedIn; }
    std::string prompt() const;
    std::string loginPrompt() const { return m_host + " login: "; }
    const DeviceShell& shell() const { return m_shell; }

    // ONLCR: what a tty makes of program output.
    static std::string toTerminal(std::string_view text);

private:
    ConsoleReply login(const std::string& name);
    ConsoleReply command(const std::string& line);
    bool staysQuoted(const std::string& line) const;

    std::string m_host;
    DeviceShell m_shell;
    bool m_loggedIn = false;
    bool m_continuing = false;
    char m_openQuote = 0;
    std::string m_pending;
};

}  // namespace devicesim
