/*
 * Turns shell text into a list of commands and, separately, expands a single word. LineParser
 * walks the input token by token, gathering words and redirections into one pending command until
 * a separator, a newline or the end of input closes it. WordScanner does the quoting for both
 * entry points: parsing gives it no runner, so substitutions are only recorded, while expansion
 * hands it one and takes in the output. A construct left open stops the scan, so input cut short
 * is reported as incomplete and not as an error.
 */
#include "devicesim/shell_parser.h"

#include <cctype>
#include <optional>
#include <utility>

namespace devicesim {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Applies outside quotes only: escaped and quoted characters and whole substitutions are consumed
// without asking here.
bool breaksWord(char c)
{
    return isBlank(c) || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>';
}

// Index just past a double-quoted section whose opening quote is at open - 1, or kNone.
std::size_t skipDoubleQuoted(std::string_view s, std::size_t i)
{
    while (i < s.size()) {
        if (s[i] == '\\') {
            // A trailing backslash takes the index past the end; the loop test then fails and the
            // quote counts as unclosed.
            i += 2;
        } else if (s[i] == '"') {
            return i + 1;
        } else {
            ++i;
        }
    }
    return kNone;
}

// Index of the closing backquote itself, not the one after it, because scanSubstitution() cuts the
// body off just before it; kNone if there is none.
std::size_t findBackquoteEnd(std::string_view s, std::size_t i)
{
    while (i < s.size()) {
        if (s[i] == '\\') {
            i += 2;
        } else if (s[i] == '`') {
            return i;
        } else {
            ++i;
        }
    }
    return kNone;
}

// Index of the ')' closing a "$(" whose body starts at i, or kNone.
std::size_t findSubstitutionEnd(std::string_view s, std::size_t i)
{
    int depth = 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '\'') {
            const std::size_t close = s.find('\'', i + 1);
            if (close == kNone) {
                return kNone;
            }
            i = close + 1;
        } else if (c == '"') {
            i = skipDoubleQuoted(s, i + 1);
            if (i == kNone) {
                return kNone;
            }
        } else if (c == '`') {
            const std::size_t close = findBackquoteEnd(s, i + 1);
            if (close == kNone) {
                return kNone;
            }
            i = close + 1;
        } else if (c == '(') {
            // In "$(a $(b))" the body starts at 2; the parenthesis at 5 raises depth to 2, the one
            // at 7 lowers it to 1, and index 8 is returned.
            ++depth;
            ++i;
        } else if (c == ')') {
            if (--depth == 0) {
                return i;
            }
            ++i;
        } else {
            ++i;
        }
    }
    return kNone;
}

// Inside backquotes a backslash only escapes $, ` and itself.
std::string unescapeBackquoted(std::string_view body)
{
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        // The bound check keeps a backslash that ends the body as an ordinary character.
        if (body[i] == '\\' && i + 1 < body.size() &&
            (body[i + 1] == '$' || body[i + 1] == '`' || body[i + 1] == '\\')) {
            ++i;
        }
        out += body[i];
    }
    return out;
}

std::string stripTrailingNewlines(std::string text)
{
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

// What one scan yields. While complete is false, end is not set and value holds just the part read
// so far.
struct ScannedWord {
    bool complete = true;
    std::size_t end = 0;
    bool quoted = false;
    char openQuote = 0;  // the quote left open at the end of the input
    std::string value;
    std::vector<std::string> substitutions;
};

// Keeps nothing between words but the input and the runner, so LineParser reuses one instance. The
// runner is held by pointer and must outlive the scan; null means substitutions are recorded but
// not run.
class WordScanner {
public:
    WordScanner(std::string_view s, const SubstitutionRunner* runner) : m_s(s), m_runner(runner) {}

    // Joins adjacent pieces until an unquoted break, so a'b c'd becomes the one value "ab cd". A
    // pair of empty quotes still makes a word, with an empty value.
    ScannedWord scan(std::size_t i)
    {
        ScannedWord word;
        while (i < m_s.size() && !breaksWord(m_s[i])) {
            const std::optional<std::size_t> next = scanOne(i, word);
            if (!next) {
                word.complete = false;
                return word;
            }
            i = *next;
        }
        word.end = i;
        return word;
    }

private:
    // Consumes one piece and returns the index after it, or nothing when the input ends inside it.
    // Open quotes set openQuote; a trailing backslash or an unclosed substitution leaves it 0.
    std::optional<std::size_t> scanOne(std::size_t i, ScannedWord& word)
    {
        const char c = m_s[i];
        if (c == '\\') {
            if (i + 1 >= m_s.size()) {
                return std::nullopt;  // the line goes on
            }
            word.quoted = true;
            if (m_s[i + 1] != '\n') {
                word.value += m_s[i + 1];
            }
            return i + 2;
        }
        if (c == '\'') {
            const std::size_t close = m_s.find('\'', i + 1);
            if (close == kNone) {
                word.openQuote = '\'';
                return std::nullopt;
            }
            word.quoted = true;
            word.value += m_s.substr(i + 1, close - i - 1);
            return close + 1;
        }
        if (c == '"') {
            word.quoted = true;
            return scanDoubleQuoted(i + 1, word);
        }
        if (c == '$' || c == '`') {
            return scanSubstitution(i, word);
        }
        word.value += c;
        return i + 1;
    }

    std::optional<std::size_t> scanDoubleQuoted(std::size_t i, ScannedWord& word)
    {
        while (i < m_s.size()) {
            const char c = m_s[i];
            if (c == '"') {
                return i + 1;
            }
            if (c == '\\') {
                if (i + 1 >= m_s.size()) {
                    return std::nullopt;
                }
                const char e = m_s[i + 1];
                // Before these four the backslash is dropped, before other characters it stays. A
                // backslash and a real newline vanish together, which joins the lines.
                if (e == '\\' || e == '"' || e == '$' || e == '`') {
                    word.value += e;
                } else if (e != '\n') {
                    word.value += '\\';
                    word.value += e;
                }
                i += 2;
            } else if (c == '$' || c == '`') {
                const std::optional<std::size_t> next = scanSubstitution(i, word);
                if (!next) {
                    return std::nullopt;
                }
                i = *next;
            } else {
                word.value += c;
                ++i;
            }
        }
        word.openQuote = '"';
        return std::nullopt;
    }

    // Handles both substitution forms, in or out of double quotes. The script is recorded
    // unexpanded, so for "$(a $(b))" it is "a $(b)", with the inner part left to whoever runs it.
    std::optional<std::size_t> scanSubstitution(std::size_t i, ScannedWord& word)
    {
        std::string script;
        std::size_t next = 0;
        if (m_s[i] == '`') {
            const std::size_t close = findBackquoteEnd(m_s, i + 1);
            if (close == kNone) {
                return std::nullopt;
            }
            script = unescapeBackquoted(m_s.substr(i + 1, close - i - 1));
            next = close + 1;
        } else if (i + 1 < m_s.size() && m_s[i + 1] == '(') {
            const std::size_t close = findSubstitutionEnd(m_s, i + 2);
            if (close == kNone) {
                return std::nullopt;
            }
            script = std::string(m_s.substr(i + 2, close - i - 2));
            next = close + 1;
        } else {
            word.value += '$';  // no variables on this shell: a lone $ is literal
            return i + 1;
        }
        // The second test is for an empty std::function, whose call would throw. Output goes
        // straight into value and is not scanned again, so blanks in it do not start further
        // words.
        if (m_runner != nullptr && *m_runner) {
            word.value += stripTrailingNewlines((*m_runner)(script));
        }
        word.substitutions.push_back(std::move(script));
        return next;
    }

    std::string_view m_s;
    const SubstitutionRunner* m_runner = nullptr;
};

bool isAllDigits(std::string_view s)
{
    // Without this an empty string would pass the loop and count as a number.
    if (s.empty()) {
        return false;
    }
    for (const char c : s) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
    }
    return true;
}

// Good for a single run, which moves the result out. word() and redirection() fill the pending
// m_current, finish() moves it to the result, and m_hasContent tells whether it holds anything
// yet.
class LineParser {
public:
    explicit LineParser(std::string_view s) : m_s(s), m_scanner(s, nullptr) {}

    ParseResult run()
    {
        std::size_t i = 0;
        while (m_result.status == ParseStatus::Complete) {
            while (i < m_s.size() && isBlank(m_s[i])) {
                ++i;
            }
            if (i >= m_s.size()) {
                break;
            }
            i = step(i);
        }
        if (m_result.status == ParseStatus::Complete) {
            // The end of input closes a command as a newline does. With nothing pending, a joining
            // operator still owes a command: "a &&" is Incomplete, while "a ;" is Complete.
            if (m_hasContent) {
                finish(Connector::Sequence);
            } else if (m_needCommand) {
                m_result.status = ParseStatus::Incomplete;
            }
        }
        return std::move(m_result);
    }

private:
    std::size_t step(std::size_t i)
    {
        const char c = m_s[i];
        if (c == '\n') {
            // With nothing pending a newline is skipped and m_needCommand stays as it is, so "a
            // &&" can go on in the next line.
            if (m_hasContent) {
                finish(Connector::Sequence);
            }
            return i + 1;
        }
        if (c == '#') {
            // Reached only at the start of a token; the # in a#b is consumed by the word scan. The
            // newline is left for the next step, which ends the command before the comment.
            const std::size_t eol = m_s.find('\n', i);
            return eol == kNone ? m_s.size() : eol;
        }
        if (c == ';') {
            return separator(i, 1, Connector::Sequence);
        }
        if (c == '&') {
            const bool isAnd = i + 1 < m_s.size() && m_s[i + 1] == '&';
            return separator(i, isAnd ? 2 : 1, isAnd ? Connector::And : Connector::Background);
        }
        if (c == '|') {
            const bool isOr = i + 1 < m_s.size() && m_s[i + 1] == '|';
            return separator(i, isOr ? 2 : 1, isOr ? Connector::Or : Connector::Pipe);
        }
        if (c == '>' || c == '<') {
            return redirection(i, c == '<' ? 0 : 1);
        }
        return word(i);
    }

    std::size_t separator(std::size_t i, std::size_t length, Connector connector)
    {
        // A separator needs a command before it, so "; a" fails at once with the separator as the
        // unexpected token.
        if (!m_hasContent) {
            fail(std::string(m_s.substr(i, length)));
            return i;
        }
        finish(connector);
        return i + length;
    }

    std::size_t redirection(std::size_t i, int fd)
    {
        Redirection redirect;
        redirect.fd = fd;
        if (m_s[i] == '<') {
            redirect.kind = Redirection::Kind::Input;
            ++i;
        } else if (i + 1 < m_s.size() && m_s[i + 1] == '>') {
            redirect.kind = Redirection::Kind::Append;
            i += 2;
        } else {
            ++i;
        }
        while (i < m_s.size() && isBlank(m_s[i])) {
            ++i;
        }
        if (i >= m_s.size() || breaksWord(m_s[i])) {
            fail(i >= m_s.size() || m_s[i] == '\n' ? "newline" : std::string(1, m_s[i]));
            return i;
        }
        ScannedWord target = m_scanner.scan(i);
        if (!target.complete) {
            m_result.status = ParseStatus::Incomplete;
            m_result.openQuote = target.openQuote;
            return i;
        }
        redirect.rawTarget = std::string(m_s.substr(i, target.end - i));
        redirect.target = std::move(target.value);
        appendSubstitutions(target);
        m_current.redirections.push_back(std::move(redirect));
        // A redirection by itself makes a command, with argv left empty.
        m_hasContent = true;
        return target.end;
    }

    std::size_t word(std::size_t i)
    {
        ScannedWord scanned = m_scanner.scan(i);
        if (!scanned.complete) {
            m_result.status = ParseStatus::Incomplete;
            m_result.openQuote = scanned.openQuote;
            return i;
        }
        const std::string_view raw = m_s.substr(i, scanned.end - i);
        // "2>file": a bare number right before the operator names the descriptor.
        if (!scanned.quoted && scanned.end < m_s.size() &&
            (m_s[scanned.end] == '>' || m_s[scanned.end] == '<') && raw.size() <= 2 &&
            isAllDigits(raw)) {
            // The two-digit limit keeps std::stoi in range. In "a 2>f" the word ends at index 3,
            // right on the operator, so 2 becomes the descriptor; in "a 2 >f" it stays an
            // argument.
            return redirection(scanned.end, std::stoi(std::string(raw)));
        }
        m_current.words.emplace_back(raw);
        m_current.argv.push_back(std::move(scanned.value));
        appendSubstitutions(scanned);
        m_hasContent = true;
        return scanned.end;
    }

    void appendSubstitutions(ScannedWord& scanned)
    {
        for (std::string& script : scanned.substitutions) {
            m_current.substitutions.push_back(std::move(script));
        }
    }

    void finish(Connector connector)
    {
        m_current.next = connector;
        m_result.commands.push_back(std::move(m_current));
        // A moved-from command has unspecified contents, so a fresh one takes its place.
        m_current = ParsedCommand();
        m_hasContent = false;
        m_needCommand = connector == Connector::And || connector == Connector::Or ||
                        connector == Connector::Pipe;
    }

    void fail(std::string token)
    {
        m_result.status = ParseStatus::SyntaxError;
        m_result.unexpected = std::move(token);
    }

    std::string_view m_s;
    WordScanner m_scanner;
    ParseResult m_result;
    ParsedCommand m_current;
    bool m_hasContent = false;
    bool m_needCommand = false;
};

}  // namespace

ParseResult ShellParser::parse(std::string_view script)
{
    return LineParser(script).run();
}

std::string ShellParser::expandWord(std::string_view word, const SubstitutionRunner& runner)
{
    // Expects a word as parse() keeps it in words. An unquoted blank or operator ends the scan,
    // and an incomplete word gives the value gathered so far.
    return WordScanner(word, &runner).scan(0).value;
}

}  // namespace devicesim
