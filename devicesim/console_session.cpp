/*
 * Turns lines typed at a simulated console into terminal replies, first as a login and then as
 * shell commands. handleLine picks login or command by m_loggedIn; command gathers lines in
 * m_pending until ShellParser finds the script whole, then hands it to the shell. Replies take
 * their prompt after the state has changed, so they already show the next mode or directory.
 */
#include "devicesim/console_session.h"

#include <utility>

namespace devicesim {

namespace {
constexpr std::string_view kMessageOfTheDay = "Welcome to Tovaro 5816K\n";
constexpr std::string_view kContinuationPrompt = "> ";
}  // namespace

ConsoleSession::ConsoleSession(MemoryFilesystem& filesystem, ShellHooks hooks, std::string host,
                               std::string home, ShellOptions shellOptions)
    : m_host(std::move(host)), m_shell(filesystem, std::move(hooks), std::move(home), shellOptions)
{
}

std::string ConsoleSession::toTerminal(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

std::string ConsoleSession::prompt() const
{
    if (!m_loggedIn) {
        return loginPrompt();
    }
    if (m_continuing) {
        return std::string(kContinuationPrompt);
    }
    const std::string& cwd = m_shell.cwd();
    const std::string& home = m_shell.home();
    std::string shown = cwd;
    // The slash in the comparison keeps siblings out: with home /home/root, /home/root/logs shows
    // as ~/logs, while /home/rootfs stays whole.
    if (cwd == home) {
        shown = "~";
    } else if (cwd.compare(0, home.size() + 1, home + '/') == 0) {
        shown = "~" + cwd.substr(home.size());
    }
    return "root@" + m_host + ':' + shown + "# ";
}

ConsoleReply ConsoleSession::handleLine(const std::string& line)
{
    return m_loggedIn ? command(line) : login(line);
}

// Drops an unfinished command but keeps the login and the working directory.
ConsoleReply ConsoleSession::interrupt()
{
    m_continuing = false;
    m_openQuote = 0;
    m_pending.clear();
    return ConsoleReply{{}, prompt(), std::nullopt};
}

ConsoleReply ConsoleSession::login(const std::string& name)
{
    if (name.empty()) {
        return ConsoleReply{{}, prompt(), std::nullopt};
    }
    if (name != "root") {
        return ConsoleReply{"Login incorrect\r\n", prompt(), name};
    }
    m_loggedIn = true;
    // The shell object outlives a logout, so without this a new login would start in the directory
    // the last one left.
    m_shell.setCwd(m_shell.home());
    return ConsoleReply{toTerminal(kMessageOfTheDay), prompt(), name};
}

// True when the line cannot close or alter the open quote: only ' matters inside single quotes,
// while double quotes also react to backslash, backtick and $.
bool ConsoleSession::staysQuoted(const std::string& line) const
{
    // Re-parsing the whole command for every line of a long quoted text would be quadratic.
    return (m_openQuote == '\'' && line.find('\'') == std::string::npos) ||
           (m_openQuote == '"' && line.find_first_of("\"\\`$") == std::string::npos);
}

ConsoleReply ConsoleSession::command(const std::string& line)
{
    if (m_continuing && staysQuoted(line)) {
        m_pending += '\n';
        m_pending += line;
        return ConsoleReply{{}, prompt(), std::nullopt};
    }
    // Lines are joined by the newline that separated them, so the parser sees the text as typed.
    std::string script = m_continuing ? m_pending + '\n' + line : line;
    const ParseResult parsed = ShellParser::parse(script);
    if (parsed.status == ParseStatus::Incomplete) {
        m_continuing = true;
        m_openQuote = parsed.openQuote;
        m_pending = std::move(script);
        return ConsoleReply{{}, prompt(), std::nullopt};
    }
    m_continuing = false;
    m_openQuote = 0;
    m_pending.clear();

    ConsoleReply reply;
    if (parsed.status == ParseStatus::SyntaxError) {
        // The parser's word newline is shown bare, while other tokens are put in quotes.
        const std::string token =
            parsed.unexpected == "newline" ? parsed.unexpected : '"' + parsed.unexpected + '"';
        reply.output = toTerminal("-sh: syntax error: unexpected " + token + '\n');
    } else {
        const ShellOutcome outcome = m_shell.run(parsed.commands);
        reply.output = toTerminal(outcome.output);
        if (outcome.exitRequested) {
            m_loggedIn = false;
        }
    }
    reply.prompt = prompt();
    reply.completed = std::move(script);
    return reply;
}

}  // namespace devicesim
