#include "shell_on_pty.h"

#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The result points into `strings`, which must stay alive and unchanged until execve() has read
// it; the closing null marks the end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (std::string& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

}  // namespace

bool ShellOnPty::unprivilegedAccount(uid_t* uid, gid_t* gid)
{
    if (::geteuid() != 0) {
        *uid = ::getuid();
        *gid = ::getgid();
        return true;
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0)
        return false;
    *uid = nobody->pw_uid;
    *gid = nobody->pw_gid;
    return true;
}

bool ShellOnPty::canRun(const std::string& program, const std::string& directory)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!unprivilegedAccount(&uid, &gid))
        return false;
    const bool dropPrivileges = ::geteuid() == 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups and gid go before the uid, because after setuid() the process no longer has the
        // right to change them.
        if (dropPrivileges &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(1);
        ::_exit(::access(program.c_str(), X_OK) == 0 && ::chdir(directory.c_str()) == 0 ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

ShellOnPty::ShellOnPty(const std::vector<std::string>& arguments,
                       const std::vector<std::string>& environment, const std::string& directory,
                       unsigned short columns)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (arguments.empty() || !unprivilegedAccount(&uid, &gid))
        return;
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = columns;
    if (::openpty(&master, &slave, nullptr, nullptr, columns > 0 ? &size : nullptr) != 0)
        return;
    m_master.reset(master);
    UniqueFd slaveEnd(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    // Everything the child needs is made before the fork: after it, only system calls.
    std::vector<std::string> argumentStore = arguments;
    std::vector<std::string> environmentStore = environment;
    const std::vector<char*> argv = pointers(argumentStore);
    const std::vector<char*> envp = pointers(environmentStore);
    const bool dropPrivileges = ::geteuid() == 0;

    const pid_t pid = ::fork();
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::setsid();
        ::ioctl(slave, TIOCSCTTY, 0);
        ::dup2(slave, STDIN_FILENO);
        ::dup2(slave, STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        if (slave > STDERR_FILENO)
            ::close(slave);
        if (dropPrivileges &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        if (::chdir(directory.c_str()) != 0)
            ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (pid > 0)
        m_pid = pid;
}

ShellOnPty::~ShellOnPty()
{
    // With m_pid at -1 the second kill() below would signal every process the test may signal.
    if (m_pid <= 0)
        return;
    // The shell leads its own session: its children go with it.
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}
