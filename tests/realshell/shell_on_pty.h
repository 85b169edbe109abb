#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "link/unique_fd.h"

// An interactive shell on a terminal of its own, as on a device's console: the shell's session
// leader and controlling tty are the pty's slave; the test holds the master. When the test runs as
// root the shell runs as `nobody`, so a key that runs a command cannot reach beyond its HOME.
class ShellOnPty {
public:
    // `arguments` starts with the program's path; `environment` is the whole environment.
    // `columns` is the terminal's width as `stty cols` sets it; 0 leaves its size unset, as a
    // serial console's is, where programs take 80 columns.
    ShellOnPty(const std::vector<std::string>& arguments,
               const std::vector<std::string>& environment, const std::string& directory,
               unsigned short columns = 0);
    ~ShellOnPty();
    ShellOnPty(const ShellOnPty&) = delete;
    ShellOnPty& operator=(const ShellOnPty&) = delete;

    bool isStarted() const { return m_pid > 0; }
    int master() const { return m_master.get(); }

    // The account a shell runs as: nobody when the test is root, the test's own otherwise.
    // False when root finds no `nobody`.
    static bool unprivilegedAccount(uid_t* uid, gid_t* gid);
    // True when that account may run `program` in `directory`. A folder above them that is
    // closed to others (a chroot's root made by mktemp -d is 0700) keeps the shell from starting.
    static bool canRun(const std::string& program, const std::string& directory);

private:
    UniqueFd m_master;
    pid_t m_pid = -1;
};
