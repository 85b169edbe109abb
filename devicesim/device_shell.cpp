/*
 * Runs parsed command lines against an in-memory filesystem, imitating a small device shell. run
 * passes a list to runList, which applies the connectors and feeds each pipeline stage's output to
 * the next; runSimple expands words, opens redirections, looks up the handler and delivers its
 * text. Handlers write to a CommandIo and return a status, so they need not know where their
 * output goes. Command substitutions come back into runList through runSubstitution, sharing
 * m_cwd, which is restored afterwards.
 */
#include "devicesim/device_shell.h"

#include <map>
#include <utility>

namespace devicesim {

namespace {

// Deeper nesting of $(...) than this is treated as empty, so hostile input cannot recurse
// without bound.
constexpr int kMaxSubstitutionDepth = 16;

constexpr int kNotFound = 127;

bool hasWildcard(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.find_first_of("*?", start) != std::string::npos;
}

// Avoids a double slash below the root: / and etc give /etc, while /home and root give /home/root.
std::string childOf(const std::string& path, const std::string& name)
{
    return (!path.empty() && path.back() == '/' ? path : path + '/') + name;
}

std::string join(const std::vector<std::string>& parts, std::size_t from, const char* separator)
{
    std::string result;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) {
            result += separator;
        }
        result += parts[i];
    }
    return result;
}

}  // namespace

// m_cwd starts from m_home, not from the parameter, which has been moved from by then; this needs
// m_home to be declared before m_cwd.
DeviceShell::DeviceShell(MemoryFilesystem& filesystem, ShellHooks hooks, std::string home,
                         ShellOptions options)
    : m_filesystem(filesystem),
      m_hooks(std::move(hooks)),
      m_options(options),
      m_home(std::move(home)),
      m_cwd(m_home)
{
}

ShellOutcome DeviceShell::run(const std::vector<ParsedCommand>& commands)
{
    ShellOutcome outcome;
    outcome.status = runList(commands, outcome.output, outcome.output, 0, outcome.exitRequested);
    return outcome;
}

// Walks the list one pipeline at a time, from i to last. console stays separate from out because
// errors must bypass a pipe or a substitution's capture.
int DeviceShell::runList(const std::vector<ParsedCommand>& commands, std::string& out,
                         std::string& console, int depth, bool& exitRequested)
{
    int status = 0;
    Connector before = Connector::Sequence;
    std::size_t i = 0;
    while (i < commands.size() && !exitRequested) {
        std::size_t last = i;
        while (last + 1 < commands.size() && commands[last].next == Connector::Pipe) {
            ++last;
        }
        // A skipped pipeline leaves status alone, so the next connector still judges the last one
        // that ran. In false && echo a || echo b, status stays 1 over the first echo and the
        // second one runs.
        const bool runs = before == Connector::And  ? status == 0
                          : before == Connector::Or ? status != 0
                                                    : true;
        if (runs) {
            std::string piped;
            for (std::size_t k = i; k <= last && !exitRequested; ++k) {
                const std::string input = std::exchange(piped, std::string());
                std::string produced;
                status = runSimple(commands[k], input, produced, console, depth, exitRequested);
                if (k < last) {
                    piped = std::move(produced);
                } else {
                    out += produced;
                }
            }
        }
        before = commands[last].next;
        i = last + 1;
    }
    return status;
}

// A failed redirection returns 1 before the handler starts, though output files named before it on
// the line have already been opened.
int DeviceShell::runSimple(const ParsedCommand& command, const std::string& input, std::string& out,
                           std::string& console, int depth, bool& exitRequested)
{
    const bool expands = !command.substitutions.empty();
    const SubstitutionRunner runner = [this, &console, depth](const std::string& script) {
        return runSubstitution(script, console, depth + 1);
    };

    std::vector<std::string> argv = command.argv;
    // argv is ready to use unless the command holds substitutions; those depend on the state at
    // run time, so the raw words are expanded here on each run.
    if (expands) {
        argv.clear();
        for (const std::string& word : command.words) {
            argv.push_back(ShellParser::expandWord(word, runner));
        }
    }

    std::string stdinData = input;
    std::map<int, std::string> targets;
    for (const Redirection& redirect : command.redirections) {
        const std::string name =
            expands ? ShellParser::expandWord(redirect.rawTarget, runner) : redirect.target;
        const std::string path = resolve(name);
        if (redirect.kind == Redirection::Kind::Input) {
            const auto content = m_filesystem.readFile(path);
            if (!content) {
                console += "-sh: can't open '" + name + "': No such file or directory\n";
                return 1;
            }
            stdinData = *content;
            continue;
        }
        const bool append = redirect.kind == Redirection::Kind::Append;
        // Writing an empty text creates the file, or empties it unless appending, before the
        // command runs, so cat a > a finds a already empty.
        switch (m_filesystem.writeFile(path, "", append)) {
            case MemoryFilesystem::WriteResult::Ok:
                // With two targets for one descriptor, as in > a > b, both files are opened but
                // only b receives the text.
                targets[redirect.fd] = path;
                break;
            case MemoryFilesystem::WriteResult::NoDirectory:
                console += "-sh: can't create " + name + ": nonexistent directory\n";
                return 1;
            case MemoryFilesystem::WriteResult::IsDirectory:
                console += "-sh: can't create " + name + ": Is a directory\n";
                return 1;
        }
    }
    // Checked after the redirections, so a line with only > a still creates the file.
    if (argv.empty()) {
        return 0;
    }

    if (m_hooks.executed) {
        m_hooks.executed(argv);
    }
    CommandIo io{stdinData, {}, {}, false};
    int status = kNotFound;
    if (const Command handler = lookup(argv.front())) {
        status = (this->*handler)(argv, io);
    } else {
        io.err = "-sh: " + argv.front() + ": not found\n";
    }
    exitRequested = exitRequested || io.exitRequested;

    // Appends to a target in both modes, since the redirection loop has already emptied the file
    // where needed; a file shared by both descriptors then keeps both texts.
    auto deliver = [this, &targets](int fd, std::string& text, std::string& sink) {
        const auto target = targets.find(fd);
        if (target == targets.end()) {
            sink += text;
        } else {
            m_filesystem.writeFile(target->second, text, true);
        }
    };
    deliver(1, io.out, out);
    // Errors go straight to console, while out is a buffer that runList adds later, so on a shared
    // stream a command's errors come before its output.
    deliver(2, io.err, console);
    return status;
}

std::string DeviceShell::runSubstitution(const std::string& script, std::string& console, int depth)
{
    // The typed line runs at depth 0, so 16 nested levels are run and the seventeenth gives an
    // empty string.
    if (depth > kMaxSubstitutionDepth) {
        return {};
    }
    const ParseResult parsed = ShellParser::parse(script);
    // An incomplete script is an error here as well, because a substitution cannot ask for a
    // continuation line.
    if (parsed.status != ParseStatus::Complete) {
        console += "-sh: syntax error: bad substitution\n";
        return {};
    }
    // A subshell: output becomes the word, errors still reach the console, and neither cd
    // nor exit inside it affects this shell.
    const std::string cwd = m_cwd;
    std::string captured;
    bool subshellExit = false;
    runList(parsed.commands, captured, console, depth, subshellExit);
    m_cwd = cwd;
    return captured;
}

std::string DeviceShell::resolve(const std::string& path) const
{
    return MemoryFilesystem::resolve(m_cwd, path);
}

// A new command needs an entry here. Names are matched exactly, and a null result makes runSimple
// report the command as not found.
DeviceShell::Command DeviceShell::lookup(const std::string& name)
{
    static const std::map<std::string, Command> kCommands = {
        {"cd", &DeviceShell::cd},
        {"echo", &DeviceShell::echo},
        {"stop", &DeviceShell::stop},
        {"teeStoreKey", &DeviceShell::teeStoreKey},
        {"rm", &DeviceShell::rm},
        {"restart", &DeviceShell::restart},
        {"ls", &DeviceShell::ls},
        {"cat", &DeviceShell::cat},
        {"pwd", &DeviceShell::pwd},
        {"mkdir", &DeviceShell::mkdir},
        {"true", &DeviceShell::trueCommand},
        {"false", &DeviceShell::falseCommand},
        {"exit", &DeviceShell::exit},
    };
    const auto it = kCommands.find(name);
    return it == kCommands.end() ? nullptr : it->second;
}

// m_cwd changes only once the target is known to be an existing directory, so a failed cd leaves
// the shell where it was. Without an argument it goes to m_home.
int DeviceShell::cd(const std::vector<std::string>& argv, CommandIo& io)
{
    const std::string target = argv.size() > 1 ? argv[1] : m_home;
    const std::string path = resolve(target);
    if (!m_filesystem.exists(path)) {
        io.err = "-sh: cd: can't cd to " + target + ": No such file or directory\n";
        return 1;
    }
    if (!m_filesystem.isDirectory(path)) {
        io.err = "-sh: cd: can't cd to " + target + ": Not a directory\n";
        return 1;
    }
    m_cwd = path;
    return 0;
}

// -n counts only as the first argument: echo -n a b gives a b without a newline, while echo a -n
// prints both words.
int DeviceShell::echo(const std::vector<std::string>& argv, CommandIo& io)
{
    const bool newline = !(argv.size() > 1 && argv[1] == "-n");
    io.out = join(argv, newline ? 1 : 2, " ");
    if (newline) {
        io.out += '\n';
    }
    return 0;
}

int DeviceShell::stop(const std::vector<std::string>&, CommandIo& io)
{
    if (m_hooks.stopService) {
        m_hooks.stopService();
    }
    io.out = "Stopping service... OK\n";
    return 0;
}

// Options may come in any order. A -f with nothing after it, or an unknown option, clears haveFile
// and so ends in the usage message.
int DeviceShell::teeStoreKey(const std::vector<std::string>& argv, CommandIo& io)
{
    bool generate = false;
    bool encrypted = false;
    std::string file;
    bool haveFile = false;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "-g") {
            generate = true;
        } else if (argv[i] == "-e") {
            encrypted = true;
        } else if (argv[i] == "-f" && i + 1 < argv.size()) {
            file = argv[++i];
            haveFile = true;
        } else {
            haveFile = false;
            break;
        }
    }
    // The factory flow always uses all three options; anything else is a misuse worth seeing.
    if (!generate || !encrypted || !haveFile) {
        io.err = "Usage: teeStoreKey -g -e -f FILE\n";
        return 1;
    }
    const auto content = m_filesystem.readFile(resolve(file));
    if (!content) {
        io.err = "teeStoreKey: open " + file + " failed\n";
        return 1;
    }
    if (m_hooks.storeKey && !m_hooks.storeKey(*content)) {
        io.err = "teeStoreKey: TEE_InvokeCommand failed: 0xffff0006\n";
        return 1;
    }
    io.out = "teeStoreKey: key stored (" + std::to_string(content->size()) + " bytes)\n";
    return 0;
}

// Options end at --, at a lone - or at the first operand. A bad option returns before anything is
// removed, while a failed operand only sets the status and the rest are still tried.
int DeviceShell::rm(const std::vector<std::string>& argv, CommandIo& io)
{
    bool recursive = false;
    bool force = false;
    std::size_t i = 1;
    for (; i < argv.size() && argv[i].size() > 1 && argv[i][0] == '-'; ++i) {
        if (argv[i] == "--") {
            ++i;
            break;
        }
        for (std::size_t k = 1; k < argv[i].size(); ++k) {
            const char option = argv[i][k];
            if (option == 'r' || option == 'R') {
                recursive = true;
            } else if (option == 'f') {
                force = true;
            } else {
                io.err = std::string("rm: invalid option -- '") + option + "'\n";
                return 1;
            }
        }
    }
    int status = 0;
    for (; i < argv.size(); ++i) {
        std::vector<std::string> paths;
        if (hasWildcard(argv[i])) {
            paths = m_filesystem.glob(resolve(argv[i]));
        }
        const bool expanded = !paths.empty();
        // A pattern with no match is kept as a literal name, so it fails as a missing file, or
        // passes silently with -f.
        if (!expanded) {
            paths.push_back(resolve(argv[i]));
        }
        for (const std::string& path : paths) {
            if (!m_filesystem.exists(path)) {
                if (!force) {
                    io.err += "rm: can't remove '" + argv[i] + "': No such file or directory\n";
                    status = 1;
                }
            } else if (m_filesystem.isDirectory(path) && !recursive) {
                io.err += "rm: can't remove '" + argv[i] + "': Is a directory\n";
                status = 1;
            } else {
                if (m_options.verboseRm) {
                    // A shell's expansion keeps the directory part as it was typed.
                    const std::string shown = expanded ? argv[i].substr(0, argv[i].rfind('/') + 1) +
                                                             path.substr(path.rfind('/') + 1)
                                                       : argv[i];
                    describeRemoval(path, shown, io.out);
                }
                m_filesystem.remove(path);
            }
        }
    }
    return status;
}

// Visits children before their directory, so a directory d holding a gives 'd/a' first and then
// 'd'. path follows the real location and shown the typed name, extended in step.
void DeviceShell::describeRemoval(const std::string& path, const std::string& shown,
                                  std::string& out) const
{
    const auto children = m_filesystem.list(path);
    if (!children) {
        out += "removed '" + shown + "'\n";
        return;
    }
    for (const std::string& name : *children) {
        describeRemoval(childOf(path, name), childOf(shown, name), out);
    }
    // The root directory itself stays.
    if (path != "/") {
        out += "removed directory '" + shown + "'\n";
    }
}

int DeviceShell::restart(const std::vector<std::string>&, CommandIo& io)
{
    if (m_hooks.restartService) {
        m_hooks.restartService();
    }
    io.out = "Restarting service...\n";
    return 0;
}

// Arguments starting with a dash are skipped; the layout comes from m_options instead.
int DeviceShell::ls(const std::vector<std::string>& argv, CommandIo& io)
{
    std::vector<std::string> targets;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i].empty() || argv[i][0] != '-') {
            targets.push_back(argv[i]);
        }
    }
    const bool headers = targets.size() > 1;
    if (targets.empty()) {
        targets.push_back(".");
    }
    int status = 0;
    for (const std::string& target : targets) {
        const std::string path = resolve(target);
        if (!m_filesystem.exists(path)) {
            io.err += "ls: " + target + ": No such file or directory\n";
            status = 1;
            continue;
        }
        const auto names = m_filesystem.list(path);
        if (!names) {
            io.out += target + '\n';
            continue;
        }
        if (headers) {
            io.out += target + ":\n";
        }
        // Without this, an empty directory would print a blank line.
        if (names->empty()) {
            continue;
        }
        switch (m_options.listing) {
            case ListingStyle::Columns:
                io.out += join(*names, 0, "  ") + '\n';
                break;
            case ListingStyle::OnePerLine:
                io.out += join(*names, 0, "\n") + '\n';
                break;
            case ListingStyle::Coloured: {
                std::vector<std::string> coloured;
                for (const std::string& name : *names) {
                    coloured.push_back("\x1b[0m\x1b[01;32m" + name + "\x1b[0m");
                }
                io.out += join(coloured, 0, "  ") + '\n';
                break;
            }
        }
    }
    return status;
}

// Without operands it passes on its input, which comes from a pipe or a < redirection and is
// otherwise empty. A failed operand sets the status but does not stop the rest.
int DeviceShell::cat(const std::vector<std::string>& argv, CommandIo& io)
{
    if (argv.size() < 2) {
        io.out = io.input;
        return 0;
    }
    int status = 0;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string path = resolve(argv[i]);
        if (const auto content = m_filesystem.readFile(path)) {
            io.out += *content;
        } else if (m_filesystem.isDirectory(path)) {
            io.err += "cat: read error: Is a directory\n";
            status = 1;
        } else {
            io.err += "cat: can't open '" + argv[i] + "': No such file or directory\n";
            status = 1;
        }
    }
    return status;
}

int DeviceShell::pwd(const std::vector<std::string>&, CommandIo& io)
{
    io.out = m_cwd + '\n';
    return 0;
}

// Without -p the target must be new and its parent must be a directory. Both tests come before
// makeDirectories, which also serves -p.
int DeviceShell::mkdir(const std::vector<std::string>& argv, CommandIo& io)
{
    bool parents = false;
    int status = 0;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (argv[i] == "-p") {
            parents = true;
            continue;
        }
        const std::string path = resolve(argv[i]);
        const std::string parent = MemoryFilesystem::resolve(path, "..");
        if (m_filesystem.exists(path) && !parents) {
            io.err += "mkdir: can't create directory '" + argv[i] + "': File exists\n";
            status = 1;
        } else if (!parents && !m_filesystem.isDirectory(parent)) {
            io.err +=
                "mkdir: can't create directory '" + argv[i] + "': No such file or directory\n";
            status = 1;
        } else if (!m_filesystem.makeDirectories(path)) {
            io.err += "mkdir: can't create directory '" + argv[i] + "': Not a directory\n";
            status = 1;
        }
    }
    return status;
}

int DeviceShell::trueCommand(const std::vector<std::string>&, CommandIo&)
{
    return 0;
}

int DeviceShell::falseCommand(const std::vector<std::string>&, CommandIo&)
{
    return 1;
}

// Only raises a flag: runList stops at it and ConsoleSession goes back to the login prompt, while
// runSubstitution drops it.
int DeviceShell::exit(const std::vector<std::string>&, CommandIo& io)
{
    io.exitRequested = true;
    return 0;
}

}  // namespace devicesim
