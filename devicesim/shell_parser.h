#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace devicesim {

enum class ParseStatus { Complete, Incomplete, SyntaxError };

// How a command is joined to the one after it.
enum class Connector { Sequence, And, Or, Pipe, Background };

struct Redirection {
    enum class Kind { Truncate, Append, Input };
    Kind kind = Kind::Truncate;
    int fd = 1;
    std::string rawTarget;
    std::string target;  // after quote removal
};

struct ParsedCommand {
    std::vector<std::string> words;  // as written, quotes kept
    std::vector<std::string> argv;   // after quote removal; a substitution contributes nothing
    std::vector<Redirection> redirections;
    std::vector<std::string> substitutions;  // scripts inside $(...) and `...`, in order
    Connector next = Connector::Sequence;
};

struct ParseResult {
    ParseStatus status = ParseStatus::Complete;
    std::vector<ParsedCommand> commands;
    std::string unexpected;  // the offending token of a syntax error, or "newline"
    char openQuote = 0;      // when incomplete because a ' or " is still open at the end
};

// Runs the script of a command substitution and returns its output.
using SubstitutionRunner = std::function<std::string(const std::string& script)>;

// Splits shell input into commands as a POSIX shell does, without executing anything.
class ShellParser {
public:
    static ParseResult parse(std::string_view script);

    // Quote removal for one word as written; substitutions are run through runner (if set)
    // and replaced by their output without trailing newlines.
    static std::string expandWord(std::string_view word, const SubstitutionRunner& runner);
};

}  // namespace devicesim
