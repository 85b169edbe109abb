/*
 * Checks a shell parser that turns script text into a status and a list of commands with words,
 * connectors, substitutions and redirections. Most tests come in pairs: a _data method fills a
 * table, and Qt Test runs the method of the same name once per row, where QFETCH reads the columns
 * by name. The describe helpers flatten a result to text, so that a failed comparison prints both
 * sides readably. The status is compared before the contents, because a failed QCOMPARE leaves the
 * test method at once. Two tests without a table cover quoted text cut at successive points and
 * the expansion of substitutions through a callback.
 */
#include <QtTest>

#include <set>
#include <string>

#include "devicesim/shell_parser.h"

using devicesim::Connector;
using devicesim::ParseResult;
using devicesim::ParseStatus;
using devicesim::Redirection;
using devicesim::ShellParser;

// Redirection::Kind is a column type in the redirection table, and addColumn and QFETCH need a
// custom type to be known to the meta-type system. The macro has to stand outside the namespaces.
Q_DECLARE_METATYPE(devicesim::ParseStatus)
Q_DECLARE_METATYPE(devicesim::Redirection::Kind)

namespace {

// One line per command: its argv as [a][b]...; easy to read in a failure message.
QString describeArgv(const ParseResult& result)
{
    QStringList commands;
    for (const auto& command : result.commands) {
        QString text;
        for (const std::string& word : command.argv) {
            // An empty word shows as [], so a command with two empty arguments reads [echo][][]
            // and differs from a bare echo. A newline inside a word stays between its brackets,
            // which tells [a\nb] from two commands, [a]\n[b].
            text += '[' + QString::fromStdString(word) + ']';
        }
        commands << text;
    }
    return commands.join('\n');
}

// Gives one symbol per command, taken from the connector stored on the command it follows. The
// list is therefore as long as the command list: "a;b" has two commands and yields two symbols.
QString describeConnectors(const ParseResult& result)
{
    QStringList names;
    for (const auto& command : result.commands) {
        // There is no default branch, so a compiler that checks switches over enums can point out
        // a new connector. Without a case of its own it would add no symbol, and the list would
        // fall out of step with the commands.
        switch (command.next) {
            case Connector::Sequence:
                names << ";";
                break;
            case Connector::And:
                names << "&&";
                break;
            case Connector::Or:
                names << "||";
                break;
            case Connector::Pipe:
                names << "|";
                break;
            case Connector::Background:
                names << "&";
                break;
        }
    }
    return names.join(' ');
}

// Joins the scripts of the whole line in command order. Which command a script came from is lost,
// and a line without substitutions gives an empty string.
QString describeSubstitutions(const ParseResult& result)
{
    QStringList scripts;
    for (const auto& command : result.commands) {
        for (const std::string& script : command.substitutions) {
            scripts << QString::fromStdString(script);
        }
    }
    return scripts.join('\n');
}

ParseResult parse(const QByteArray& script)
{
    return ShellParser::parse(script.toStdString());
}

// Nothing can be escaped inside single quotes, so a quote in the text closes the literal, follows
// as \' outside it and opens a new literal: it's becomes 'it'\''s'. Empty text becomes '', which
// is still a word.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace

// Qt Test finds the private slots by name. A slot ending in _data is not run as a test but
// supplies the rows for its namesake, so the two names must be changed together.
class ShellParserTest : public QObject {
    Q_OBJECT

private slots:
    void shouldSplitWordsAsShell_data();
    void shouldSplitWordsAsShell();
    void shouldJoinCommandsWithConnectors_data();
    void shouldJoinCommandsWithConnectors();
    void shouldFindSubstitutionsOutsideSingleQuotes_data();
    void shouldFindSubstitutionsOutsideSingleQuotes();
    void shouldParseRedirections_data();
    void shouldParseRedirections();
    void shouldNeedMoreInput_data();
    void shouldNeedMoreInput();
    void shouldRejectMisplacedOperators_data();
    void shouldRejectMisplacedOperators();
    void shouldWaitForClosingQuoteAtEveryCut();
    void shouldExpandSubstitutionsThroughRunner();
};

void ShellParserTest::shouldSplitWordsAsShell_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("argv");

    QTest::newRow("plain words") << QByteArray("ls /factory") << "[ls][/factory]";
    QTest::newRow("blanks and tabs") << QByteArray("  echo \t a   b  ") << "[echo][a][b]";
    // After C++ unescaping the script holds a backslash followed by n, not a line break. The row
    // shows that single quotes leave backslashes, substitutions and operators as plain text.
    QTest::newRow("single quotes keep everything")
        << QByteArray("echo 'a  b; rm -rf / $(x) `y` \\n \"q\"'")
        << "[echo][a  b; rm -rf / $(x) `y` \\n \"q\"]";
    QTest::newRow("escaped single quote form") << QByteArray("echo 'it'\\''s'") << "[echo][it's]";
    QTest::newRow("quotes joined into one word")
        << QByteArray("echo a'b'\"c\"d\\e") << "[echo][abcde]";
    // Inside double quotes the backslash disappears before a double quote, a backslash, a dollar
    // sign and a backquote. Before x it stays, so \x comes out as two characters.
    QTest::newRow("double quote escapes")
        << QByteArray("echo \"a\\\"b\\\\c\\$d\\`e\\x'\"") << "[echo][a\"b\\c$d`e\\x']";
    QTest::newRow("backslash outside quotes")
        << QByteArray("echo a\\ b \\'c \\\\") << "[echo][a b]['c][\\]";
    QTest::newRow("empty quotes are words") << QByteArray("echo '' \"\"") << "[echo][][]";
    QTest::newRow("newline inside quotes is text")
        << QByteArray("echo 'a\nb' \"c\nd\"") << "[echo][a\nb][c\nd]";
    // Backslash and line break both vanish, so the word goes on: ab, then cd on the next line,
    // make abcd.
    QTest::newRow("backslash newline joins") << QByteArray("echo ab\\\ncd") << "[echo][abcd]";
    QTest::newRow("newline separates commands") << QByteArray("cd /\nls") << "[cd][/]\n[ls]";
    // A # at the start of a word hides the rest of its line, including the semicolon, but not the
    // line break. That is why ls still becomes a second command.
    QTest::newRow("comment to end of line")
        << QByteArray("echo a # ; rm -rf /\nls") << "[echo][a]\n[ls]";
    QTest::newRow("hash inside a word") << QByteArray("echo a#b") << "[echo][a#b]";
    // Names after a dollar sign are kept as typed, since the parser expands no variables. A lone
    // dollar sign is an ordinary word.
    QTest::newRow("no variables") << QByteArray("echo $HOME \"$x\" $") << "[echo][$HOME][$x][$]";
    // Blanks alone are complete input with no commands, so the description is empty.
    QTest::newRow("blank line") << QByteArray(" \t ") << "";
}

void ShellParserTest::shouldSplitWordsAsShell()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, argv);
    const ParseResult result = parse(script);
    QCOMPARE(result.status, ParseStatus::Complete);
    QCOMPARE(describeArgv(result), argv);
}

void ShellParserTest::shouldJoinCommandsWithConnectors_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("argv");
    QTest::addColumn<QString>("connectors");

    // Without blanks the operators alone have to end the words. Each symbol belongs to the command
    // on its left; f has nothing after it and is reported as a plain sequence, hence the sixth
    // symbol.
    QTest::newRow("every operator, no blanks")
        << QByteArray("a;b&&c||d|e&f") << "[a]\n[b]\n[c]\n[d]\n[e]\n[f]"
        << "; && || | & ;";
    QTest::newRow("operators inside quotes are text")
        << QByteArray("echo ';' \"&&\" '|' x\\;y") << "[echo][;][&&][|][x;y]"
        << ";";
    // A separator at the end completes the line and adds no empty command after it.
    QTest::newRow("trailing separators") << QByteArray("stop; restart &") << "[stop]\n[restart]"
                                         << "; &";
    // A line break cannot end the list after &&, so the empty line is skipped and ls becomes the
    // right-hand side.
    QTest::newRow("newline after and-operator continues")
        << QByteArray("true &&\n\nls") << "[true]\n[ls]"
        << "&& ;";
}

void ShellParserTest::shouldJoinCommandsWithConnectors()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, argv);
    QFETCH(QString, connectors);
    const ParseResult result = parse(script);
    QCOMPARE(result.status, ParseStatus::Complete);
    QCOMPARE(describeArgv(result), argv);
    QCOMPARE(describeConnectors(result), connectors);
}

void ShellParserTest::shouldFindSubstitutionsOutsideSingleQuotes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("substitutions");
    QTest::addColumn<QString>("argv");

    // While parsing, a substitution is recorded as script text and adds nothing to its word, so x
    // and y close up to xy.
    QTest::newRow("dollar paren") << QByteArray("echo x$(rm -rf /)y") << "rm -rf /"
                                  << "[echo][xy]";
    // The word stays in place although nothing but a substitution was in it, which gives [] rather
    // than no argument.
    QTest::newRow("backquotes") << QByteArray("echo `reboot`") << "reboot"
                                << "[echo][]";
    QTest::newRow("inside double quotes") << QByteArray("echo \"a $(id) b\"") << "id"
                                          << "[echo][a  b]";
    QTest::newRow("not inside single quotes") << QByteArray("echo '$(id) `id`'") << ""
                                              << "[echo][$(id) `id`]";
    QTest::newRow("escaped is literal") << QByteArray("echo \\$(id) \"\\`id\\`\"") << ""
                                        << "[echo][$(id)][`id`]";
    // The quoted parenthesis must not end the outer substitution. The inner $(id) stays part of
    // the outer script's text, so one script is listed and not two.
    QTest::newRow("nested with quoted paren")
        << QByteArray("echo $(echo $(id) ')')") << "echo $(id) ')'"
        << "[echo][]";
    // Scripts found in a redirection target are listed with the command, while the target itself
    // stays out of argv.
    QTest::newRow("in a redirection target") << QByteArray("echo a > $(hostname)") << "hostname"
                                             << "[echo][a]";
}

void ShellParserTest::shouldFindSubstitutionsOutsideSingleQuotes()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, substitutions);
    QFETCH(QString, argv);
    const ParseResult result = parse(script);
    QCOMPARE(result.status, ParseStatus::Complete);
    QCOMPARE(describeSubstitutions(result), substitutions);
    QCOMPARE(describeArgv(result), argv);
}

void ShellParserTest::shouldParseRedirections_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("argv");
    QTest::addColumn<Redirection::Kind>("kind");
    QTest::addColumn<int>("fd");
    QTest::addColumn<QString>("target");

    QTest::newRow("truncate") << QByteArray("echo key > Device.key.encrypted") << "[echo][key]"
                              << Redirection::Kind::Truncate << 1 << "Device.key.encrypted";
    QTest::newRow("append without blanks")
        << QByteArray("echo a>>log") << "[echo][a]" << Redirection::Kind::Append << 1 << "log";
    QTest::newRow("before the words")
        << QByteArray(">f echo a") << "[echo][a]" << Redirection::Kind::Truncate << 1 << "f";
    QTest::newRow("quoted target") << QByteArray("echo a > 'my file'") << "[echo][a]"
                                   << Redirection::Kind::Truncate << 1 << "my file";
    // Digits written directly before the operator select the descriptor and are not an argument.
    // Without them the rows above expect 1 for output, and the input row expects 0.
    QTest::newRow("descriptor number")
        << QByteArray("ls x 2>err") << "[ls][x]" << Redirection::Kind::Truncate << 2 << "err";
    // Quoting turns the digit into a word, so it lands in argv and the descriptor falls back to 1.
    QTest::newRow("quoted number is a word")
        << QByteArray("echo '2'>f") << "[echo][2]" << Redirection::Kind::Truncate << 1 << "f";
    QTest::newRow("input") << QByteArray("cat < in") << "[cat]" << Redirection::Kind::Input << 0
                           << "in";
}

void ShellParserTest::shouldParseRedirections()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, argv);
    QFETCH(Redirection::Kind, kind);
    QFETCH(int, fd);
    QFETCH(QString, target);
    const ParseResult result = parse(script);
    QCOMPARE(result.status, ParseStatus::Complete);
    QCOMPARE(describeArgv(result), argv);
    // The sizes are checked before front() is called, because front() on an empty container is
    // undefined.
    QCOMPARE(result.commands.size(), std::size_t{1});
    const auto& redirections = result.commands.front().redirections;
    QCOMPARE(redirections.size(), std::size_t{1});
    QCOMPARE(redirections.front().kind, kind);
    QCOMPARE(redirections.front().fd, fd);
    QCOMPARE(QString::fromStdString(redirections.front().target), target);
}

void ShellParserTest::shouldNeedMoreInput_data()
{
    QTest::addColumn<QByteArray>("script");
    // Holds the quote character still open at the end of the input. An empty cell means that the
    // input is incomplete for another reason.
    QTest::addColumn<QString>("openQuote");

    QTest::newRow("open single quote") << QByteArray("echo 'abc") << "'";
    QTest::newRow("open single quote over lines") << QByteArray("echo 'a\nb\nc") << "'";
    // The second quote closes the literal, \' is an escaped quote outside it, and the last quote
    // opens a new literal, which is the one reported.
    QTest::newRow("closed then reopened") << QByteArray("echo 'it'\\''s") << "'";
    QTest::newRow("single quote in a redirection") << QByteArray("echo a > 'f") << "'";
    QTest::newRow("open double quote") << QByteArray("echo \"ab'c") << "\"";
    QTest::newRow("escaped closing double quote") << QByteArray("echo \"abc\\\"") << "\"";
    QTest::newRow("trailing backslash") << QByteArray("echo abc\\") << "";
    QTest::newRow("open substitution") << QByteArray("echo $(ls") << "";
    // Two quotes are open here, yet none is reported: the unfinished substitution is what the
    // parser is waiting for.
    QTest::newRow("quote inside open substitution") << QByteArray("echo \"$(echo 'a") << "";
    QTest::newRow("open backquote") << QByteArray("echo `ls") << "";
    QTest::newRow("and-operator at end") << QByteArray("ls &&") << "";
    QTest::newRow("or-operator at end") << QByteArray("ls ||\n") << "";
    QTest::newRow("pipe at end") << QByteArray("ls |") << "";
}

void ShellParserTest::shouldNeedMoreInput()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, openQuote);
    const ParseResult result = parse(script);
    QCOMPARE(result.status, ParseStatus::Incomplete);
    // A zero character means no open quote and has to be mapped to an empty string by hand, since
    // a QString made from a null QChar has length one and would not match the empty cell.
    QCOMPARE(result.openQuote == 0 ? QString() : QString(QChar(result.openQuote)), openQuote);
}

void ShellParserTest::shouldRejectMisplacedOperators_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("unexpected");

    QTest::newRow("leading semicolon") << QByteArray("; ls") << ";";
    // The error names a single semicolon: the first one ends ls, and the second one stands where a
    // command should begin.
    QTest::newRow("double semicolon") << QByteArray("ls ;; ls") << ";";
    QTest::newRow("leading and-operator") << QByteArray("&& ls") << "&&";
    QTest::newRow("leading pipe") << QByteArray("| ls") << "|";
    // When the input ends where a target is expected, the error names the end as "newline".
    QTest::newRow("redirection without target") << QByteArray("echo a >") << "newline";
    QTest::newRow("redirection into operator") << QByteArray("echo a > ;") << ";";
}

void ShellParserTest::shouldRejectMisplacedOperators()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, unexpected);
    const ParseResult result = parse(script);
    QCOMPARE(result.status, ParseStatus::SyntaxError);
    QCOMPARE(QString::fromStdString(result.unexpected), unexpected);
}

void ShellParserTest::shouldWaitForClosingQuoteAtEveryCut()
{
    // A line break can fall anywhere in a key text; the shell must keep collecting until the
    // final quote, and then see exactly one command.
    const std::string text = "-----BEGIN-----\nab'c; rm -rf / ;'\n$(reboot) `id` \\ \"q\n--END--";
    const std::string script = "echo " + shellQuoted(text) + " > Device.key.encrypted";
    // Inside '\'' the text is briefly outside quotes: after its first quote and after \'.
    std::set<std::size_t> closedAt;
    // Each match is the four characters '\'' that stand for one quote in the text. A prefix of
    // length at + 1 ends after the closing quote and one of length at + 3 after the escaped quote,
    // both outside quotes. At at + 2 the prefix ends in a backslash, which still waits for more.
    for (std::size_t at = script.find("'\\''"); at != std::string::npos;
         at = script.find("'\\''", at + 1)) {
        closedAt.insert({at + 1, at + 3});
    }
    // The text holds two quotes with two closed points each. The count guards the loop below
    // against a changed text that no longer exercises these cuts.
    QCOMPARE(closedAt.size(), std::size_t{4});
    const std::size_t open = script.find('\'');
    const std::size_t close = script.rfind('\'');
    // The shortest prefix ends with the opening quote and the longest stops just before the final
    // one, so outside the listed points the parser must ask for more.
    for (std::size_t cut = open + 1; cut <= close; ++cut) {
        const ParseStatus status =
            ShellParser::parse(std::string_view(script).substr(0, cut)).status;
        const ParseStatus expected =
            closedAt.count(cut) > 0 ? ParseStatus::Complete : ParseStatus::Incomplete;
        QVERIFY2(status == expected, script.substr(0, cut).c_str());
    }
    const ParseResult full = ShellParser::parse(script);
    QCOMPARE(full.status, ParseStatus::Complete);
    QCOMPARE(full.commands.size(), std::size_t{1});
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    QCOMPARE(full.commands.front().argv, (std::vector<std::string>{"echo", text}));
    QVERIFY(full.commands.front().substitutions.empty());
}

void ShellParserTest::shouldExpandSubstitutionsThroughRunner()
{
    QStringList scripts;
    // Records the scripts in the order they are run and answers with two trailing line breaks,
    // which expansion must strip as a shell does.
    const devicesim::SubstitutionRunner runner = [&](const std::string& script) {
        scripts << QString::fromStdString(script);
        return std::string("out\n\n");
    };
    // The pieces are a, out, -, out, out and the literal $(no), which join to aout-outout$(no).
    // The single-quoted part must not reach the runner, so three scripts are recorded.
    const std::string word = ShellParser::expandWord("a$(ls /)\"-$(pwd)\"`id`'$(no)'", runner);
    QCOMPARE(QString::fromStdString(word), QString("aout-outout$(no)"));
    QCOMPARE(scripts, (QStringList{"ls /", "pwd", "id"}));
}

// The test class is declared in a .cpp file, so the generated moc code has to be included after
// it. The guiless main sets up a core application and needs no display.
QTEST_GUILESS_MAIN(ShellParserTest)
#include "tst_shell_parser.moc"
