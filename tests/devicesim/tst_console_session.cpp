/*
 * Feeds finished lines to a ConsoleSession on an in-memory filesystem and compares the whole
 * transcript, output and prompt, byte for byte. Two tables cover the login and the shell; two
 * further tests look at the hooks and at an interrupted command. Input is not part of the
 * transcript, since nothing echoes it at this level. Each test or row gets its own filesystem and
 * session, so files and directories never carry over.
 */
#include <QtTest>

#include <string>
#include <vector>

#include "devicesim/console_session.h"
#include "devicesim/memory_filesystem.h"
#include "executed_commands.h"

using devicesim::ConsoleSession;
using devicesim::MemoryFilesystem;
using devicesim::ShellHooks;

namespace {

// "~" stands for /home/root, where a login starts. These are QByteArray objects so that "+" also
// works with a plain literal on the other side.
const QByteArray kPrompt = "root@tovaro-5816k:~# ";
const QByteArray kWelcome = "Welcome to Tovaro 5816K\r\n";

// The device's files as they are at power-up.
void populate(MemoryFilesystem& fs)
{
    fs.makeDirectories("/home/root");
    fs.makeDirectories("/factory");
    fs.writeFile("/factory/client.crt", "crt");
    fs.writeFile("/factory/client.key.bin", "bin");
    fs.writeFile("/factory/device.id", "id");
}

// The session keeps its state between calls, so a test can log in with one call and go on with the
// next. The prompt is appended even if the output is empty, which makes a silent command show up
// as a bare prompt.
QByteArray feed(ConsoleSession& session, const QStringList& lines)
{
    QByteArray transcript;
    for (const QString& line : lines) {
        const auto reply = session.handleLine(line.toStdString());
        transcript += QByteArray::fromStdString(reply.output + reply.prompt);
    }
    return transcript;
}

}  // namespace

class ConsoleSessionTest : public QObject {
    Q_OBJECT

private slots:
    void shouldLogInOnlyAsRoot_data();
    void shouldLogInOnlyAsRoot();
    void shouldAnswerLikeTheDeviceShell_data();
    void shouldAnswerLikeTheDeviceShell();
    void shouldReportExecutedCommandsAndEffects();
    void shouldDropUnfinishedCommandOnInterrupt();
};

void ConsoleSessionTest::shouldLogInOnlyAsRoot_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("transcript");

    // The very first "login: " is missing from the transcripts because it is no reply to a line.
    QTest::newRow("root") << "tovaro-5816k" << QStringList{"root"} << kWelcome + kPrompt;
    QTest::newRow("wrong name first")
        << "tovaro-5816k" << QStringList{"admin", "root"}
        << "Login incorrect\r\ntovaro-5816k login: " + kWelcome + kPrompt;
    QTest::newRow("names are case sensitive")
        << "tovaro-5816k" << QStringList{"Root"}
        << QByteArray("Login incorrect\r\ntovaro-5816k login: ");
    // Asks again without "Login incorrect", unlike a wrong name.
    QTest::newRow("empty line asks again")
        << "tovaro-5816k" << QStringList{"", "root"} << "tovaro-5816k login: " + kWelcome + kPrompt;
    // The host name must show up in both the login and the shell prompt.
    QTest::newRow("own host name")
        << "bench-7" << QStringList{"x", "root"}
        << "Login incorrect\r\nbench-7 login: " + kWelcome + "root@bench-7:~# ";
}

void ConsoleSessionTest::shouldLogInOnlyAsRoot()
{
    QFETCH(QString, host);
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, transcript);
    MemoryFilesystem fs;
    populate(fs);
    // The empty braces give a session without hooks, which must work just the same.
    ConsoleSession session(fs, {}, host.toStdString());
    QCOMPARE(feed(session, lines), transcript);
}

void ConsoleSessionTest::shouldAnswerLikeTheDeviceShell_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("transcript");

    // The rows start after the login, so "root" is now looked up as a command.
    QTest::newRow("login name as a command")
        << QStringList{"root"} << "-sh: root: not found\r\n" + kPrompt;
    // Step by step: /factory, then its sibling /home, which pwd prints; "root/" from there is home
    // and shown as "~", then "/", and cd without an argument returns home.
    QTest::newRow("cd and the prompt")
        << QStringList{"cd /factory", "cd ../home", "pwd", "cd root/", "cd /", "cd"}
        << "root@tovaro-5816k:/factory# root@tovaro-5816k:/home# /home\r\n"
           "root@tovaro-5816k:/home# " +
               kPrompt + "root@tovaro-5816k:/# " + kPrompt;
    QTest::newRow("cd below home")
        << QStringList{"mkdir -p a/b", "cd a/b"} << kPrompt + "root@tovaro-5816k:~/a/b# ";
    // A failed cd leaves the directory as it was, so both prompts still show "~".
    QTest::newRow("cd errors")
        << QStringList{"cd /nowhere", "cd /factory/device.id"}
        << "-sh: cd: can't cd to /nowhere: No such file or directory\r\n" + kPrompt +
               "-sh: cd: can't cd to /factory/device.id: Not a directory\r\n" + kPrompt;
    QTest::newRow("ls sorted") << QStringList{"ls /factory"}
                               << "client.crt  client.key.bin  device.id\r\n" + kPrompt;
    QTest::newRow("ls empty cwd and missing")
        << QStringList{"ls", "ls /nope"}
        << kPrompt + "ls: /nope: No such file or directory\r\n" + kPrompt;
    // The shell passes two words, "a" and "b  c"; echo joins them with one blank, and the blanks
    // inside the quotes survive.
    QTest::newRow("echo to the console")
        << QStringList{"echo  a   'b  c'"} << "a b  c\r\n" + kPrompt;
    // The open quote gives "> " after each of the first two lines. The empty line adds a newline
    // to the quoted text, so echo prints "one", a blank line and "two", each newline sent as \r\n.
    QTest::newRow("echo over continuation lines")
        << QStringList{"echo 'one", "", "two'"} << "> > one\r\n\r\ntwo\r\n" + kPrompt;
    // Within double quotes the apostrophe is an ordinary character, while $(pwd) is still
    // replaced.
    QTest::newRow("double quotes over continuation lines")
        << QStringList{"echo \"a", "it's", "$(pwd)\""}
        << "> > a\r\nit's\r\n/home/root\r\n" + kPrompt;
    // The command holds a single backslash, which single quotes and echo leave alone. ">>" adds to
    // the file instead of replacing it.
    QTest::newRow("files by redirection")
        << QStringList{"echo 'x\\y' > f", "echo more >> f", "cat f"}
        << kPrompt + kPrompt + "x\\y\r\nmore\r\n" + kPrompt;
    QTest::newRow("glob removal") << QStringList{"rm -rf /factory/client.*", "ls /factory"}
                                  << kPrompt + "device.id\r\n" + kPrompt;
    QTest::newRow("rm errors only without -f")
        << QStringList{"rm -rf /factory/none*", "rm /factory/none", "rm /factory"}
        << kPrompt + "rm: can't remove '/factory/none': No such file or directory\r\n" + kPrompt +
               "rm: can't remove '/factory': Is a directory\r\n" + kPrompt;
    // "&&" and "||" have equal rank and go left to right: false skips the first echo, its failure
    // then runs "echo yes". In the second list true skips the echo.
    QTest::newRow("and-or lists") << QStringList{"false && echo no || echo yes; true || echo no"}
                                  << "yes\r\n" + kPrompt;
    QTest::newRow("pipeline into a file")
        << QStringList{"ls /factory | cat > l", "cat l"}
        << kPrompt + "client.crt  client.key.bin  device.id\r\n" + kPrompt;
    // The cd inside $(...) acts on the substitution alone, so the pwd in backquotes still gives
    // /home/root.
    QTest::newRow("substitution runs") << QStringList{"echo \"[$(cd /factory; pwd)]\" `pwd`"}
                                       << "[/factory] /home/root\r\n" + kPrompt;
    QTest::newRow("redirection errors")
        << QStringList{"echo x > /nodir/f", "echo x > /factory"}
        << "-sh: can't create /nodir/f: nonexistent directory\r\n" + kPrompt +
               "-sh: can't create /factory: Is a directory\r\n" + kPrompt;
    // ";;" is refused as a whole, so ls must not run first.
    QTest::newRow("syntax error") << QStringList{"ls ;;"}
                                  << "-sh: syntax error: unexpected \";\"\r\n" + kPrompt;
    // The option check comes before the file is opened: f exists, yet the usage text is the
    // answer.
    QTest::newRow("store needs the factory options")
        << QStringList{"echo k > f", "teeStoreKey -f f"}
        << kPrompt + "Usage: teeStoreKey -g -e -f FILE\r\n" + kPrompt;
    QTest::newRow("store of a missing file") << QStringList{"teeStoreKey -g -e -f nothere"}
                                             << "teeStoreKey: open nothere failed\r\n" + kPrompt;
    QTest::newRow("service control")
        << QStringList{"stop", "restart"}
        << "Stopping service... OK\r\n" + kPrompt + "Restarting service...\r\n" + kPrompt;
    QTest::newRow("exit logs out") << QStringList{"exit"} << QByteArray("tovaro-5816k login: ");
}

void ConsoleSessionTest::shouldAnswerLikeTheDeviceShell()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, transcript);
    MemoryFilesystem fs;
    populate(fs);
    ConsoleSession session(fs, {}, "tovaro-5816k");
    // The login transcript is dropped here; shouldLogInOnlyAsRoot() covers it.
    feed(session, {"root"});
    QCOMPARE(feed(session, lines), transcript);
}

void ConsoleSessionTest::shouldReportExecutedCommandsAndEffects()
{
    std::vector<std::vector<std::string>> executed;
    std::vector<std::string> keys;
    int stops = 0;
    int restarts = 0;
    ShellHooks hooks;
    hooks.executed = [&](const std::vector<std::string>& argv) { executed.push_back(argv); };
    hooks.stopService = [&] { ++stops; };
    // The return value decides the reply. The key is noted before that, so a refused store is
    // counted as well.
    hooks.storeKey = [&](const std::string& key) {
        keys.push_back(key);
        return keys.size() == 1;  // the secure store takes only one key
    };
    hooks.restartService = [&] { ++restarts; };

    MemoryFilesystem fs;
    populate(fs);
    ConsoleSession session(fs, hooks, "tovaro-5816k");
    const QByteArray transcript =
        feed(session,
             {"root", "echo 'k1", "k2' > Device.key.encrypted", "stop",
              "teeStoreKey -g -e -f Device.key.encrypted",
              "teeStoreKey -g -e -f /home/root/Device.key.encrypted", "restart", "nosuch x | cat"});

    // Each command is reported with its quotes resolved and without its redirection. The login
    // name is not a command and does not appear; both sides of the pipe do, even though nosuch
    // does not exist.
    QCOMPARE(describe(executed),
             QString("[echo][k1\nk2]\n[stop]\n"
                     "[teeStoreKey][-g][-e][-f][Device.key.encrypted]\n"
                     "[teeStoreKey][-g][-e][-f][/home/root/Device.key.encrypted]\n"
                     "[restart]\n[nosuch][x]\n[cat]"));
    // The relative and the absolute path reach the same file. Its content is "k1", newline, "k2"
    // and the newline that echo adds: 6 bytes, the number in the reply below.
    QCOMPARE(keys, (std::vector<std::string>{"k1\nk2\n", "k1\nk2\n"}));
    QVERIFY(transcript.contains("teeStoreKey: key stored (6 bytes)\r\n"));
    QVERIFY(transcript.contains("teeStoreKey: TEE_InvokeCommand failed"));
    QVERIFY(transcript.contains("-sh: nosuch: not found\r\n"));
    QCOMPARE(stops, 1);
    QCOMPARE(restarts, 1);
}

void ConsoleSessionTest::shouldDropUnfinishedCommandOnInterrupt()
{
    std::vector<std::vector<std::string>> executed;
    ShellHooks hooks;
    hooks.executed = [&](const std::vector<std::string>& argv) { executed.push_back(argv); };
    MemoryFilesystem fs;
    populate(fs);
    ConsoleSession session(fs, hooks, "tovaro-5816k");
    feed(session, {"root", "echo 'never"});
    // The quote is still open, so the session waits for more.
    QCOMPARE(QByteArray::fromStdString(session.prompt()), QByteArray("> "));
    QCOMPARE(QByteArray::fromStdString(session.interrupt().prompt), kPrompt);
    // The quote opens anew in this line. Had the one before the interrupt survived, it would be
    // closed here and the command would run.
    QCOMPARE(feed(session, {"echo ok'"}), QByteArray("> "));
    // Closing the quote leaves "ok" and a newline as the word, and echo adds its own, hence two
    // line ends.
    QCOMPARE(feed(session, {"'"}), "ok\r\n\r\n" + kPrompt);
    QCOMPARE(describe(executed), QString("[echo][ok\n]"));
}

// The session needs no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(ConsoleSessionTest)
#include "tst_console_session.moc"
