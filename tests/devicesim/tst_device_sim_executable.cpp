/*
 * Runs the simulator as a child process and talks to it over its terminal, as the tool would. A
 * serving simulator prints its terminal's path as the first line on stdout; the tests wait for
 * that line, open the terminal, send input and compare the bytes that come back, echo included. A
 * signal then ends the simulator, which must exit with 0. Calls with bad arguments never get that
 * far: they are judged by exit code and output alone.
 */
#include <QtTest>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "pty_pair.h"

using namespace std::chrono_literals;

namespace {

// An upper limit for things that should happen; a passing test seldom uses much of it.
constexpr std::chrono::milliseconds kPatience{5000};
// The time in which nothing may arrive. It is spent in full, so it is kept short.
constexpr std::chrono::milliseconds kQuietPeriod{300};
const std::string kPrompt = "root@tovaro-5816k:~# ";
const std::string kWelcome = "Welcome to Tovaro 5816K\r\n";

QByteArray bytes(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

std::vector<std::string> toStd(const QStringList& list)
{
    std::vector<std::string> result;
    for (const QString& item : list) {
        result.push_back(item.toStdString());
    }
    return result;
}

// A file that does not exist yet reads as empty, which lets a caller poll until the content
// appears.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class DeviceSimExecutableTest : public QObject {
    Q_OBJECT

private slots:
    void shouldServeUntilSignalled_data();
    void shouldServeUntilSignalled();
    void shouldRejectBadArguments_data();
    void shouldRejectBadArguments();
    void shouldApplyFaultOptions_data();
    void shouldApplyFaultOptions();
    void shouldApplyRestartDelay_data();
    void shouldApplyRestartDelay();
};

void DeviceSimExecutableTest::shouldServeUntilSignalled_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QByteArray>("beforePrompt");
    QTest::newRow("SIGTERM") << SIGTERM << QStringList() << QByteArray();
    // What the device prints around its replies must not reach the record or the key.
    QTest::newRow("SIGINT, chatty device")
        << SIGINT << QStringList{"--chatter-text",       "teeStoreKey=tee: warn\n",
                                 "--prompt-prefix",      QString::fromUtf8("\xE2\x9C\x93 "),
                                 "--split-character-ms", "20",
                                 "--chatter-later",      "echo=later\n",
                                 "--late-prompt",        "# ",
                                 "--verbose-rm"}
        << QByteArray("tee: warn\r\n\xE2\x9C\x93 ");
}

// Follows one key from the typed line to the output file, then checks that the signal leaves
// nothing behind.
void DeviceSimExecutableTest::shouldServeUntilSignalled()
{
    QFETCH(int, signalNumber);
    QFETCH(QStringList, extra);
    QFETCH(QByteArray, beforePrompt);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("ttySim");
    const QString keyOut = dir.filePath("stored.key");
    const QString record = dir.filePath("received.raw");
    ChildProcess sim(TOVARO_DEVICE_SIM_PATH,
                     toStd(QStringList{"--link", link, "--host", "bench-7", "--key-out", keyOut,
                                       "--record", record} +
                           extra));
    QVERIFY(sim.isStarted());

    // Waiting for this line also makes sure that the terminal and the link exist before they are
    // used.
    const std::optional<std::string> path = sim.readLine(kPatience);
    QVERIFY(path.has_value());
    // rfind() with position 0 tests for a prefix without searching the rest.
    QVERIFY2(path->rfind("/dev/pts/", 0) == 0, path->c_str());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QString::fromStdString(*path));

    // Opened through the link and not the printed path, so that the link itself is put to use.
    PtyPair tool = PtyPair::openAsTool(link.toStdString());
    QVERIFY(tool.isValid());
    const std::string prompt = "root@bench-7:~# ";
    // "\r" is the Enter key. The "\n" lies inside the quotes and becomes part of the key, which
    // with echo's final newline is 6 bytes long.
    const std::string input = "root\recho 'k1\nk2' > f\rteeStoreKey -g -e -f f\r";
    QVERIFY(tool.send(input));
    // Ends with the prompt, so the wait covers the whole reply, chatter included. The echo of the
    // typed command cannot match, as it does not contain "key stored".
    const std::string stored = "key stored (6 bytes)\r\n" + beforePrompt.toStdString() + prompt;
    QVERIFY(tool.readUntil(stored).find(stored) != std::string::npos);
    // Another process writes the file, so it is polled instead of read once.
    QTRY_COMPARE_WITH_TIMEOUT(readFile(keyOut), QByteArray("k1\nk2\n"), 5000);
    // The record holds the input as sent, "\r" included, and nothing that the device printed.
    QCOMPARE(readFile(record), bytes(input));
    tool.hangUp();

    // Sent after the tool has hung up, so the simulator must have outlived the hang-up to exit
    // with 0.
    QVERIFY(sim.signal(signalNumber));
    QCOMPARE(sim.waitForExit(kPatience), std::optional<int>(0));
    QVERIFY(!QFileInfo(link).isSymLink());
    // Apart from the path read above, stdout must have stayed empty.
    QCOMPARE(bytes(sim.readAll(kPatience)), QByteArray());
}

void DeviceSimExecutableTest::shouldRejectBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    QTest::newRow("help") << QStringList{"--help"} << 0;
    QTest::newRow("unknown option") << QStringList{"--colour"} << 2;
    QTest::newRow("bad login mode") << QStringList{"--login", "sometimes"} << 2;
    // A number followed by letters is refused as a whole and not read as 5.
    QTest::newRow("bad number") << QStringList{"--restart-delay-ms", "5s"} << 2;
    QTest::newRow("negative number") << QStringList{"--line-cap", "-1"} << 2;
    QTest::newRow("bad noise") << QStringList{"--noise-bytes", "fz"} << 2;
    QTest::newRow("stray argument") << QStringList{"extra"} << 2;
    // Chatter is given as command=bytes. Here the command before "=" is empty; in the next row the
    // "=" is missing.
    QTest::newRow("chatter without command") << QStringList{"--chatter", "=ff"} << 2;
    QTest::newRow("chatter without bytes") << QStringList{"--chatter-text", "ls"} << 2;
    QTest::newRow("chatter not hex") << QStringList{"--chatter-later-hex", "ls=fz"} << 2;
    QTest::newRow("bad split pause") << QStringList{"--split-character-ms", "soon"} << 2;
    QTest::newRow("bad late prompt time") << QStringList{"--late-prompt-ms", "-5"} << 2;
}

void DeviceSimExecutableTest::shouldRejectBadArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    ChildProcess sim(TOVARO_DEVICE_SIM_PATH, toStd(arguments));
    QVERIFY(sim.isStarted());
    // Reads first and waits afterwards: a child whose output fills the pipe could not exit until
    // someone reads it.
    const std::string out = sim.readAll(kPatience);
    QCOMPARE(sim.waitForExit(kPatience), std::optional<int>(exitCode));
    // Help goes to stdout; a usage error prints no device path.
    QCOMPARE(out.find("--hangup-after") != std::string::npos, exitCode == 0);
}

void DeviceSimExecutableTest::shouldApplyFaultOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("hangsUp");

    // The first "root" leaves no trace, not even an echo; the second logs in. After pwd the noise
    // stands between output and prompt. The hang-up follows the prompt after stop, so that whole
    // reply still arrives.
    QTest::newRow("second login, noise, hang-up")
        << QStringList{"--login",       "second", "--noise-after",  "pwd", "--noise-before-prompt",
                       "--noise-bytes", "c0c1",   "--hangup-after", "stop"}
        << QByteArray("root\rroot\rpwd\rstop\r")
        << bytes("root\r\n" + kWelcome + kPrompt + "pwd\r\n/home/root\r\n\xC0\xC1" + kPrompt +
                 "stop\r\nStopping service... OK\r\n" + kPrompt)
        << true;
    // The noise encloses the reply: it comes after the echo but before the welcome text, and again
    // behind the prompt. Without --noise-bytes it is FF FE.
    QTest::newRow("noise around replies")
        << QStringList{"--noise-around-replies"} << QByteArray("root\r")
        << bytes("root\r\n\xFF\xFE" + kWelcome + kPrompt + "\xFF\xFE") << false;
    // The hexadecimal code is part of the expected reply. The prompt returns as usual, so a failed
    // store shows in the text alone.
    QTest::newRow("store fails")
        << QStringList{"--store-fails"} << QByteArray("root\recho k > f\rteeStoreKey -g -e -f f\r")
        << bytes("root\r\n" + kWelcome + kPrompt + "echo k > f\r\n" + kPrompt +
                 "teeStoreKey -g -e -f f\r\nteeStoreKey: TEE_InvokeCommand failed: 0xffff0006\r\n" +
                 kPrompt)
        << false;
    // Characters beyond the eighth are neither echoed nor run: "echo 0123456789" becomes "echo
    // 012" and prints "012". "root" is short enough to pass.
    QTest::newRow("line cap") << QStringList{"--line-cap", "8"}
                              << QByteArray("root\recho 0123456789\r")
                              << bytes("root\r\n" + kWelcome + kPrompt + "echo 012\r\n012\r\n" +
                                       kPrompt)
                              << false;
    // With no login there is no echo either, so the expected output is empty and the test listens
    // for silence.
    QTest::newRow("silent") << QStringList{"--login", "never"} << QByteArray("root\rroot\r")
                            << QByteArray() << false;
    // Repeats for one command are joined in order; text gets the terminal's line ends.
    QTest::newRow("chatter")
        << QStringList{"--chatter",      "teeStoreKey=ff0a",
                       "--chatter-text", "teeStoreKey=tee: error\n",
                       "--chatter-text", "restart=boot\n"}
        << QByteArray("root\recho k > f\rteeStoreKey -g -e -f f\rrestart\r")
        << bytes("root\r\n" + kWelcome + kPrompt + "echo k > f\r\n" + kPrompt +
                 "teeStoreKey -g -e -f f\r\nteeStoreKey: key stored (2 bytes)\r\n\xFF\ntee: "
                 "error\r\n" +
                 kPrompt + "restart\r\nRestarting service...\r\nboot\r\n" + kPrompt)
        << false;
    // This text comes after the prompt, not before it. Text and hex for the same command are
    // joined in the order given.
    QTest::newRow("chatter later")
        << QStringList{"--chatter-later", "restart=up\n",       "--chatter-later-hex",
                       "restart=ff",      "--chatter-later-ms", "10"}
        << QByteArray("root\rrestart\r")
        << bytes("root\r\n" + kWelcome + kPrompt + "restart\r\nRestarting service...\r\n" +
                 kPrompt + "up\r\n\xFF")
        << false;
    QTest::newRow("verbose rm") << QStringList{"--verbose-rm"}
                                << QByteArray("root\rrm /factory/device.id\r")
                                << bytes("root\r\n" + kWelcome + kPrompt +
                                         "rm /factory/device.id\r\nremoved "
                                         "'/factory/device.id'\r\n" +
                                         kPrompt)
                                << false;
    // The typed name is not echoed, so the late prompt is all that arrives.
    QTest::newRow("late prompt while silent")
        << QStringList{"--login",          "never", "--late-prompt", "root@tovaro:~# ",
                       "--late-prompt-ms", "100"}
        << QByteArray("root\r") << QByteArray("root@tovaro:~# ") << false;
    // One multi-byte character and a blank. The pause within the character changes the timing, not
    // the bytes, so the expected text holds it whole. The prefix stands before the login prompt,
    // the shell prompt and the "> " of an open quote.
    const std::string tick = "\xE2\x9C\x93 ";
    QTest::newRow("prompt prefix, split character")
        << QStringList{"--prompt-prefix", QString::fromStdString(tick), "--split-character-ms",
                       "20"}
        << QByteArray("admin\rroot\recho 'a\r")
        << bytes("admin\r\nLogin incorrect\r\n" + tick + "tovaro-5816k login: root\r\n" + kWelcome +
                 tick + kPrompt + "echo 'a\r\n" + tick + "> ")
        << false;
}

void DeviceSimExecutableTest::shouldApplyFaultOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(bool, hangsUp);
    ChildProcess sim(TOVARO_DEVICE_SIM_PATH, toStd(arguments));
    const std::optional<std::string> path = sim.readLine(kPatience);
    QVERIFY(path.has_value());
    PtyPair tool = PtyPair::openAsTool(*path);
    QVERIFY(tool.isValid());

    QVERIFY(tool.send(input.toStdString()));
    // Waiting for zero bytes would be over at once and prove nothing, so an expected silence is
    // listened to for a fixed time.
    const std::string got = expected.isEmpty()
                                ? tool.readFor(kQuietPeriod)
                                : tool.readAtLeast(static_cast<std::size_t>(expected.size()));
    QCOMPARE(bytes(got), expected);
    if (hangsUp) {
        QVERIFY(tool.waitForHangup(nullptr));
    }
    // The simulator must still be running after the row that hangs up, and end cleanly here as
    // well.
    QVERIFY(sim.signal(SIGTERM));
    QCOMPARE(sim.waitForExit(kPatience), std::optional<int>(0));
}

void DeviceSimExecutableTest::shouldApplyRestartDelay_data()
{
    QTest::addColumn<QString>("delayMs");
    QTest::addColumn<bool>("keyBack");
    QTest::newRow("immediate") << "0" << true;
    // A minute is far longer than the lines below take, so the restart is still pending when ls
    // runs.
    QTest::newRow("slower than the key check") << "60000" << false;
}

void DeviceSimExecutableTest::shouldApplyRestartDelay()
{
    QFETCH(QString, delayMs);
    QFETCH(bool, keyBack);
    ChildProcess sim(TOVARO_DEVICE_SIM_PATH, toStd({"--restart-delay-ms", delayMs}));
    const std::optional<std::string> path = sim.readLine(kPatience);
    QVERIFY(path.has_value());
    PtyPair tool = PtyPair::openAsTool(*path);
    QVERIFY(tool.isValid());

    // Stores a key, empties /factory and restarts. The store comes first, as the restart is
    // expected to bring back client.key.bin. The delay decides whether that has happened by the
    // time of the next line.
    for (const char* line :
         {"root", "echo k > f; teeStoreKey -g -e -f f", "rm -rf /factory/*", "restart"}) {
        // Waits for the prompt after each line, so the next one is not typed into a command still
        // running and the last read starts with the echo of ls.
        QVERIFY(tool.send(std::string(line) + '\r'));
        QVERIFY(tool.readUntil(kPrompt).find(kPrompt) != std::string::npos);
    }
    // The restart is over before the device reads the next line, if it is due by then.
    QVERIFY(tool.send("ls /factory\r"));
    // Of the files removed, just client.key.bin may return. Without it ls prints nothing and the
    // prompt follows the echo directly.
    QCOMPARE(bytes(tool.readUntil(kPrompt)),
             bytes("ls /factory\r\n" + std::string(keyBack ? "client.key.bin\r\n" : "") + kPrompt));
    QVERIFY(sim.signal(SIGTERM));
    // In the slow row the restart is still due in nearly a minute, so an exit within 5 seconds
    // shows that the signal does not wait for it.
    QCOMPARE(sim.waitForExit(kPatience), std::optional<int>(0));
}

QTEST_GUILESS_MAIN(DeviceSimExecutableTest)
#include "tst_device_sim_executable.moc"
