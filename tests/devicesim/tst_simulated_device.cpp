/*
 * Starts a simulated device behind a pseudo-terminal and talks to it the way the tool does,
 * through a PtyPair opened on the device's path. A test fills in DeviceOptions, starts the device,
 * usually logs in, sends lines and compares the exact bytes that come back. It then looks at the
 * device's own records, such as executed commands, received and sent bytes, files and the stored
 * key. The device works alongside the test, so a state that may lag behind the terminal is awaited
 * with waitFor before it is compared. Tests share helpers and constants but no device, so they do
 * not depend on their order.
 */
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/simulated_device.h"
#include "executed_commands.h"
#include "pty_pair.h"

using devicesim::DeviceOptions;
using devicesim::FloodKind;
using devicesim::LoginMode;
using devicesim::SimulatedDevice;
using namespace std::chrono_literals;

// Both enums are column types in the tables below, and addColumn and QFETCH need custom types to
// be known to the meta-type system.
Q_DECLARE_METATYPE(devicesim::FloodKind)
Q_DECLARE_METATYPE(devicesim::LoginMode)

namespace {

// Upper limit for the device's wait calls. Delays that a test wants to observe are set to 1500 ms,
// which lies between the two constants: silence can be seen first and the delayed event still
// arrives in time.
constexpr std::chrono::milliseconds kPatience{5000};
constexpr std::chrono::milliseconds kQuietPeriod{300};  // to see that nothing arrives
// The prompt as it looks in the home directory. Its directory part follows cd, so a test that
// changes directory has to wait for another ending.
const std::string kPrompt = "root@tovaro-5816k:~# ";
const std::string kWelcome = "Welcome to Tovaro 5816K\r\n";
// Neither byte can occur in valid UTF-8, so a strict decoder must fail on them wherever they land
// in the stream.
const std::string kNoise = "\xFF\xFE";

// Comparisons run on byte arrays rather than on QString, because decoding would replace malformed
// bytes and hide differences. Embedded zero bytes are kept too.
QByteArray bytes(const std::string& text)
{
    return QByteArray::fromStdString(text);
}

// Decoding replaces a malformed sequence with U+FFFD, which encodes to other bytes than it came
// from: a lone 0xFF comes back as EF BF BD and the comparison fails. Empty text counts as valid.
bool isValidUtf8(const std::string& text)
{
    const QByteArray raw = bytes(text);
    return QString::fromUtf8(raw).toUtf8() == raw;
}

// How the tool puts text into a single-quoted shell word.
std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        // A quote ends the literal, appears escaped outside it and opens the next literal. A text
        // of one quote thus becomes ''\'''.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// About the size and shape of a real encrypted key file, with a quote to escape.
std::string makeKeyText()
{
    std::string text = "-----BEGIN TOVARO ENCRYPTED KEY-----\n";
    for (int line = 0; line < 36; ++line) {
        for (int i = 0; i < 64; ++i) {
            text += "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(line * 7 +
                                                                                        i * 13) %
                                                                                       64];
        }
        text += '\n';
    }
    // Two apostrophes exercise the quoting. There is no line break at the end, so the one that
    // echo adds can be told apart when the stored key is checked.
    text += "Owner: it's the factory's key\n-----END TOVARO ENCRYPTED KEY-----";
    return text;
}

// The options go in through the constructor, so they must be complete before this call. Tests keep
// the result in a local declared before their PtyPair, and the client end is therefore destroyed
// before the device.
std::unique_ptr<SimulatedDevice> startDevice(DeviceOptions options = {})
{
    auto device = std::make_unique<SimulatedDevice>(std::move(options));
    device->start();
    return device;
}

// Returns false if the prompt does not turn up in what was read. Reading stops at the prompt, so
// later reads start right behind it; what a device option adds after the prompt is still waiting
// there.
bool login(PtyPair& client)
{
    client.send("root\r");
    return client.readUntil(kPrompt).find(kPrompt) != std::string::npos;
}

// Sends one line and returns the reply up to the next prompt.
std::string command(PtyPair& client, const std::string& line, const std::string& prompt = kPrompt)
{
    // The carriage return stands for the Enter key. Since the device echoes its input, the reply
    // begins with the line itself, and expected texts have to include it.
    client.send(line + '\r');
    return client.readUntil(prompt);
}

}  // namespace

// Each test builds its own device with its own options. The slots up to the unsafe quoting test
// cover the ordinary session, the next group covers behaviour switched on by options, and the last
// covers the terminal itself and its use by observers.
class SimulatedDeviceTest : public QObject {
    Q_OBJECT

private slots:
    void shouldEchoAsATerminal_data();
    void shouldEchoAsATerminal();
    void shouldStoreKeyByteExact();
    void shouldRunNothingFromSafelyQuotedKeyText_data();
    void shouldRunNothingFromSafelyQuotedKeyText();
    void shouldRecordInjectedCommandWhenQuotedUnsafely();

    void shouldStaySilentWhenLoginNever();
    void shouldAnswerOnlySecondLogin_data();
    void shouldAnswerOnlySecondLogin();
    void shouldStoreNothingWhenStoreFails();
    void shouldKeepSealedKeyAwayDuringSlowRestart();
    void shouldSendNoiseWhereChosen_data();
    void shouldSendNoiseWhereChosen();
    void shouldHangUpAfterChosenCommand_data();
    void shouldHangUpAfterChosenCommand();
    void shouldCutLongLines_data();
    void shouldCutLongLines();
    void shouldPaceAndFlood_data();
    void shouldPaceAndFlood();
    void shouldChatterBeforePrompt_data();
    void shouldChatterBeforePrompt();
    void shouldChatterLaterOnItsOwn();
    void shouldNameRemovedFilesWhenVerbose_data();
    void shouldNameRemovedFilesWhenVerbose();
    void shouldPrintLatePromptWhateverTheLogin_data();
    void shouldPrintLatePromptWhateverTheLogin();
    void shouldSplitReplyInsideCharacter_data();
    void shouldSplitReplyInsideCharacter();

    void shouldPrintBannerAtStart();
    void shouldKeepTerminalWhenClientReopens();
    void shouldLinkToTerminalWhileRunning();
    void shouldServeObserversWhileWorking();
    void shouldHoldItsOutputUntilReleased();
};

void SimulatedDeviceTest::shouldEchoAsATerminal_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // The expected text has three parts: the echo with CR shown as CR LF, the output with its line
    // breaks shown the same way, and the next prompt.
    QTest::newRow("CR ends a line")
        << QByteArray("ls /factory\r")
        << bytes("ls /factory\r\nclient.crt  client.key.bin  device.id\r\n" + kPrompt);
    QTest::newRow("LF ends a line")
        << QByteArray("pwd\n") << bytes("pwd\r\n/home/root\r\n" + kPrompt);
    // The line break falls inside an open quote, so the shell answers with its continuation prompt
    // and runs nothing yet. Once the quote closes, echo prints the word with the break still in
    // it.
    QTest::newRow("continuation prompt")
        << QByteArray("echo 'a\nb'\r") << bytes("echo 'a\r\n> b'\r\na\r\nb\r\n" + kPrompt);
    // The second line is already waiting while the first runs. Its echo has to appear behind the
    // first command's prompt, and that prompt already shows the new directory.
    QTest::newRow("two commands in one write")
        << QByteArray("cd /factory\rcd ..\r")
        << QByteArray("cd /factory\r\nroot@tovaro-5816k:/factory# cd ..\r\nroot@tovaro-5816k:/# ");
    // C3 A9 is a valid two-byte character and FF is malformed. Both must pass through the echo and
    // the command output unchanged.
    QTest::newRow("bytes echoed as they are")
        << QByteArray("echo \xC3\xA9\xFF\r")
        << bytes("echo \xC3\xA9\xFF\r\n\xC3\xA9\xFF\r\n" + kPrompt);
    // Byte 0x03 is what Ctrl-C sends. It also drops the open quote, so the main prompt follows and
    // not the continuation prompt.
    QTest::newRow("interrupt drops the line")
        << QByteArray("echo 'x\x03") << bytes("echo 'x^C\r\n" + kPrompt);
}

void SimulatedDeviceTest::shouldEchoAsATerminal()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    const auto device = startDevice();
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(tool.isValid());
    QCOMPARE(bytes(command(tool, "root")), bytes("root\r\n" + kWelcome + kPrompt));
    QVERIFY(tool.send(input.toStdString()));
    // Reads by byte count and not up to a prompt, because the expected text can contain more than
    // one prompt.
    QCOMPARE(bytes(tool.readAtLeast(static_cast<std::size_t>(expected.size()))), expected);
}

void SimulatedDeviceTest::shouldStoreKeyByteExact()
{
    DeviceOptions options;
    // Long enough to list /factory while the restart is pending and the key file is still gone,
    // and well inside kPatience for the file to come back.
    options.restartDelay = 1500ms;
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(tool.isValid());
    std::string transcript;
    // Collects the replies into one transcript, which is checked at the end as a whole for valid
    // UTF-8 and against the bytes the device recorded as sent.
    auto step = [&](const std::string& line) {
        const std::string reply = command(tool, line);
        transcript += reply;
        return reply;
    };

    QVERIFY(step("root").find("root@") != std::string::npos);
    step("cd /home/root/");
    const std::string keyText = makeKeyText();
    // The key goes out in one write and "stop" right behind it, before any reply is read.
    QVERIFY(tool.send("echo " + shellQuoted(keyText) + " > Device.key.encrypted\r"));
    QVERIFY(tool.send("stop\r"));
    // Matching the output of stop together with its prompt skips the prompt left by echo before
    // it. Waiting for a bare prompt would end too early and shift the later reads by one reply.
    const std::string stopped = "Stopping service... OK\r\n" + kPrompt;
    transcript += tool.readUntil(stopped);
    QVERIFY(transcript.find(stopped) != std::string::npos);
    QVERIFY(step("teeStoreKey -g -e -f Device.key.encrypted").find("key stored") !=
            std::string::npos);
    QVERIFY(tool.send("rm -rf /factory/client.*\r"));
    QVERIFY(tool.send("rm -rf Device.key.encrypted\r"));
    // Two commands are under way, so two prompts must be consumed. The first read ends at the
    // prompt after the glob; the second names the next echoed line to be sure it ends behind that
    // one.
    transcript += tool.readUntil(kPrompt);
    transcript += tool.readUntil("rm -rf Device.key.encrypted\r\n" + kPrompt);
    QVERIFY(step("restart").find("Restarting service...\r\n") != std::string::npos);

    // The glob removed both client files, so device.id is alone until the restart has run.
    // Afterwards the key file is back but client.crt is not, which shows that the restart writes
    // the stored key rather than undoing the removal.
    QVERIFY(device->isRestartPending());
    QCOMPARE(bytes(step("ls /factory")), bytes("ls /factory\r\ndevice.id\r\n" + kPrompt));
    QVERIFY(device->waitFor([&] { return device->exists("/factory/client.key.bin"); }, kPatience));
    QCOMPARE(bytes(step("ls /factory")),
             bytes("ls /factory\r\nclient.key.bin  device.id\r\n" + kPrompt));

    // The extra line break comes from echo, which ends its output with one.
    QCOMPARE(device->storedKey().value_or(""), keyText + '\n');
    QVERIFY(!device->exists("/home/root/Device.key.encrypted"));
    QVERIFY(!device->exists("/factory/client.crt"));
    // Checks the first digit alone. The stored text is 2442 bytes long, counting the line break
    // from echo.
    QVERIFY(device->fileContent("/factory/client.key.bin").value_or("").find("size 2") !=
            std::string::npos);
    QVERIFY(device->isServiceRunning());
    // The login name is not in the list, as it was never given to the shell. The redirection
    // target is missing from the echo entry because redirections are not part of argv, and the two
    // ls entries are the listings before and after the restart.
    QCOMPARE(describe(device->executed()),
             QString("[cd][/home/root/]\n[echo][%1]\n[stop]\n"
                     "[teeStoreKey][-g][-e][-f][Device.key.encrypted]\n"
                     "[rm][-rf][/factory/client.*]\n[rm][-rf][Device.key.encrypted]\n"
                     "[restart]\n[ls][/factory]\n[ls][/factory]")
                 .arg(QString::fromStdString(keyText)));
    // The tool decodes every reply strictly; a clean run must never trip it.
    QVERIFY(isValidUtf8(transcript));
    // The device records a write once it returns, which can be after the tool has read it.
    QVERIFY(device->waitFor([&] { return device->sent().find(transcript) != std::string::npos; },
                            std::chrono::seconds(5)));
}

void SimulatedDeviceTest::shouldRunNothingFromSafelyQuotedKeyText_data()
{
    QTest::addColumn<QByteArray>("keyText");

    QTest::newRow("closing quote and chain") << QByteArray("'; rm -rf / ;'");
    QTest::newRow("substitutions") << QByteArray("$(rm -rf /)`reboot`");
    QTest::newRow("commands on own lines") << QByteArray("x\nrm -rf /factory\nreboot\n");
    // The text ends in a backslash that lands directly before the closing quote. In single quotes
    // it has no effect, so the literal still closes and the redirection after it is still seen.
    QTest::newRow("quotes and backslashes") << QByteArray("\"\\\"'\\\\'\\");
    QTest::newRow("operators and redirection")
        << QByteArray("a && reboot || reboot | cat > /factory/device.id & #");
}

void SimulatedDeviceTest::shouldRunNothingFromSafelyQuotedKeyText()
{
    QFETCH(QByteArray, keyText);
    const auto device = startDevice();
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(login(tool));

    const std::string text = keyText.toStdString();
    command(tool, "echo " + shellQuoted(text) + " > Device.key.encrypted");

    // Exactly one command may appear, with the whole text as one argument. If part of the text had
    // left the quotes, it would show up as a further entry.
    QCOMPARE(describe(device->executed()), "[echo][" + QString::fromStdString(text) + ']');
    QCOMPARE(bytes(device->fileContent("/home/root/Device.key.encrypted").value_or("")),
             bytes(text + '\n'));
    // The two client files and device.id must still be there. A missing directory is turned into
    // an empty list, so it fails the count instead of raising an exception.
    QCOMPARE(device->listDirectory("/factory").value_or(std::vector<std::string>{}).size(),
             std::size_t{3});
}

// Counterpart to the test above: it shows that the record does list a command that got out of the
// quotes. Without it, a clean record there would prove little.
void SimulatedDeviceTest::shouldRecordInjectedCommandWhenQuotedUnsafely()
{
    const auto device = startDevice();
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(login(tool));

    // A tool that forgets to escape the quote hands the rest of the text to the shell.
    command(tool, "echo ''; rm -rf / ;'' > Device.key.encrypted");

    // The last part never runs: its redirection fails once /home/root is gone.
    QCOMPARE(describe(device->executed()), QString("[echo][]\n[rm][-rf][/]"));
    QVERIFY(!device->exists("/factory"));
}

void SimulatedDeviceTest::shouldStaySilentWhenLoginNever()
{
    DeviceOptions options;
    options.login = LoginMode::Never;
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(tool.send("root\r"));
    QVERIFY(tool.send("root\r"));
    // Waits until the device has read both lines. Otherwise the silence checked below could simply
    // mean that it had not got to them yet.
    QVERIFY(device->waitFor([&] { return device->lines().size() == 2; }, kPatience));

    QCOMPARE(bytes(tool.readFor(kQuietPeriod)), QByteArray());
    // Not even the echo is sent. The input is still recorded with its carriage returns, so the
    // silence is not caused by lost bytes.
    QCOMPARE(bytes(device->sent()), QByteArray());
    QCOMPARE(bytes(device->received()), QByteArray("root\rroot\r"));
    QVERIFY(!device->isLoggedIn());
}

void SimulatedDeviceTest::shouldAnswerOnlySecondLogin_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    // The name is sent twice but appears once in the expected text, because the first attempt gets
    // neither echo nor answer.
    QTest::newRow("second root answered")
        << QByteArray("root\rroot\r") << bytes("root\r\n" + kWelcome + kPrompt);
    // The count concerns the name root: admin is refused in the usual way with a new login prompt,
    // the next line meets silence, and the third logs in.
    QTest::newRow("other names answered before")
        << QByteArray("admin\rroot\rroot\r")
        << bytes("admin\r\nLogin incorrect\r\ntovaro-5816k login: root\r\n" + kWelcome + kPrompt);
    // After the login the same word is an ordinary command line, so the shell looks for a program
    // called root and reports that there is none.
    QTest::newRow("normal once logged in")
        << QByteArray("root\rroot\rroot\r")
        << bytes("root\r\n" + kWelcome + kPrompt + "root\r\n-sh: root: not found\r\n" + kPrompt);
}

void SimulatedDeviceTest::shouldAnswerOnlySecondLogin()
{
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    DeviceOptions options;
    options.login = LoginMode::Second;
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());

    // Replies come in order, so an exact transcript shows the first "root" got nothing back.
    QVERIFY(tool.send(input.toStdString()));
    QCOMPARE(bytes(tool.readAtLeast(static_cast<std::size_t>(expected.size()))), expected);
    // Unanswered lines are recorded as well, so the count equals the carriage returns sent: two in
    // the first row, three in the others.
    QCOMPARE(device->lines().size(), static_cast<std::size_t>(input.count('\r')));
}

void SimulatedDeviceTest::shouldStoreNothingWhenStoreFails()
{
    DeviceOptions options;
    options.storeFails = true;
    // Short, so that the restart can finish within the test. The key file must be missing after
    // the restart, not just before it.
    options.restartDelay = 50ms;
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(login(tool));

    command(tool, "echo key > Device.key.encrypted");
    const std::string reply = command(tool, "teeStoreKey -g -e -f Device.key.encrypted");
    QVERIFY(reply.find("teeStoreKey: TEE_InvokeCommand failed") != std::string::npos);
    command(tool, "rm -rf /factory/client.*");
    command(tool, "restart");
    // The restart has been accepted once its prompt was read, so a state that is no longer pending
    // means it has completed. Checking the file earlier would prove nothing.
    QVERIFY(device->waitFor([&] { return !device->isRestartPending(); }, kPatience));

    QVERIFY(!device->storedKey().has_value());
    QVERIFY(!device->exists("/factory/client.key.bin"));
    // Both client files went with the glob and nothing was stored, so the restart had no key to
    // write back.
    QCOMPARE(bytes(command(tool, "ls /factory")), bytes("ls /factory\r\ndevice.id\r\n" + kPrompt));
}

void SimulatedDeviceTest::shouldKeepSealedKeyAwayDuringSlowRestart()
{
    DeviceOptions options;
    // Far longer than the test runs, so the restart is still pending at each check and cannot
    // complete by chance.
    options.restartDelay = 60s;
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(login(tool));

    // One line with three commands gives one prompt, so a single read covers it. The key is stored
    // before the glob removes the old files.
    command(tool, "echo key > k; teeStoreKey -g -e -f k; rm -rf /factory/client.*");
    command(tool, "restart");
    QVERIFY(device->storedKey().has_value());
    QVERIFY(command(tool, "ls /factory").find("client.key.bin") == std::string::npos);
    QVERIFY(device->isRestartPending());
    QVERIFY(!device->isServiceRunning());
    // Stopping must not wait for the restart to finish.
    device->stop();
    // Stopping abandons the pending restart and must not carry it out early, so the key file stays
    // away although a key is stored.
    QVERIFY(!device->exists("/factory/client.key.bin"));
}

void SimulatedDeviceTest::shouldSendNoiseWhereChosen_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("beforePrompt");
    QTest::addColumn<bool>("aroundReplies");
    QTest::addColumn<QByteArray>("noise");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    const std::string listing = "ls /factory\r\nclient.crt  client.key.bin  device.id\r\n";
    // The login reply stays clean because the pattern selects commands by how they begin, and the
    // noise comes behind the finished reply.
    QTest::newRow("after the prompt")
        << "ls" << false << false << bytes(kNoise) << QByteArray("ls /factory\r")
        << bytes(listing + kPrompt + kNoise);
    QTest::newRow("before the prompt")
        << "ls" << true << false << bytes(kNoise) << QByteArray("ls /factory\r")
        << bytes(listing + kNoise + kPrompt);
    // C0 80 is an overlong form that UTF-8 forbids. It replaces the default bytes, which shows
    // that the option is sent as given.
    QTest::newRow("own noise bytes")
        << "ls" << true << false << QByteArray("\xC0\x80") << QByteArray("ls /factory\r")
        << bytes(listing + "\xC0\x80" + kPrompt);
    // Both lines start with "rm -rf", but just the second goes on with Device, so the first reply
    // has to stay clean.
    QTest::newRow("matched on a prefix")
        << "rm -rf Device" << false << false << bytes(kNoise)
        << QByteArray("rm -rf /factory/client.*\rrm -rf Device.key.encrypted\r")
        << bytes("rm -rf /factory/client.*\r\n" + kPrompt + "rm -rf Device.key.encrypted\r\n" +
                 kPrompt + kNoise);
    QTest::newRow("other commands clean")
        << "ls" << false << false << bytes(kNoise) << QByteArray("pwd\r")
        << bytes("pwd\r\n/home/root\r\n" + kPrompt);
    // The noise at the very start belongs to the login reply: it follows that prompt, where
    // login() stops reading. The command then has noise between echo and output and again behind
    // its prompt.
    QTest::newRow("around every reply")
        << "" << false << true << bytes(kNoise) << QByteArray("pwd\r")
        << bytes(kNoise + "pwd\r\n" + kNoise + "/home/root\r\n" + kPrompt + kNoise);
}

void SimulatedDeviceTest::shouldSendNoiseWhereChosen()
{
    QFETCH(QString, pattern);
    QFETCH(bool, beforePrompt);
    QFETCH(bool, aroundReplies);
    QFETCH(QByteArray, noise);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    DeviceOptions options;
    // An empty cell leaves the list without a pattern, so the last row tests noise around replies
    // on its own.
    if (!pattern.isEmpty()) {
        options.noiseAfter = {pattern.toStdString()};
    }
    options.noiseBeforePrompt = beforePrompt;
    options.noiseAroundReplies = aroundReplies;
    options.noiseBytes = noise.toStdString();
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(login(tool));

    QVERIFY(tool.send(input.toStdString()));
    QCOMPARE(bytes(tool.readAtLeast(static_cast<std::size_t>(expected.size()))), expected);
}

void SimulatedDeviceTest::shouldHangUpAfterChosenCommand_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("hangsUp");

    QTest::newRow("first word") << "stop" << QByteArray("stop") << true;
    QTest::newRow("prefix") << "ls /fac" << QByteArray("ls /factory") << true;
    QTest::newRow("other command") << "ls /fac" << QByteArray("ls /home") << false;
}

void SimulatedDeviceTest::shouldHangUpAfterChosenCommand()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, line);
    QFETCH(bool, hangsUp);
    DeviceOptions options;
    options.hangupAfter = {pattern.toStdString()};
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(login(tool));

    QVERIFY(tool.send(line.toStdString() + '\r'));
    std::string before;
    if (!hangsUp) {
        QVERIFY(tool.readUntil(kPrompt).find(kPrompt) != std::string::npos);
        // Silence cannot be confirmed by waiting for an event, so the full quiet period is spent
        // here before the line counts as still open.
        QVERIFY(!tool.waitForHangup(&before, kQuietPeriod));
        QVERIFY(!device->isHungUp());
        return;
    }
    QVERIFY(tool.waitForHangup(&before));
    // The whole reply arrives before the line drops.
    QVERIFY(bytes(before).startsWith(line + "\r\n"));
    // Ending in the prompt shows that the reply was not cut off by the hangup, and starting with
    // the echo shows that nothing was lost at the front.
    QVERIFY(bytes(before).endsWith(bytes(kPrompt)));
    // The tool may notice the hangup before the device has updated its own state, so the flag is
    // awaited. After that the path can no longer be opened as a terminal.
    QVERIFY(device->waitFor([&] { return device->isHungUp(); }, kPatience));
    QVERIFY(!PtyPair::openAsTool(device->slavePath()).isValid());
}

void SimulatedDeviceTest::shouldCutLongLines_data()
{
    QTest::addColumn<int>("cap");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("lastLine");

    // "echo " takes 5 of the 12 bytes and leaves 7 digits, 0 to 6. The bytes beyond the cap are
    // dropped, but the carriage return still ends the line.
    QTest::newRow("cut") << 12 << QByteArray("echo 0123456789abcdef\r")
                         << bytes("echo 0123456\r\n0123456\r\n" + kPrompt) << "echo 0123456";
    // The cap starts afresh with each line: "echo 'ab" is 8 bytes, and so is "ijklmnop". The
    // closing quote falls beyond the cap, so the shell is left waiting and shows the continuation
    // prompt again.
    QTest::newRow("every line on its own") << 8 << QByteArray("echo 'abcdefgh\nijklmnopq'\r")
                                           << bytes("echo 'ab\r\n> ijklmnop\r\n> ") << "ijklmnop";
    // This line is exactly 12 bytes long, which shows that the cap is inclusive.
    QTest::newRow("short lines untouched")
        << 12 << QByteArray("echo 0123456\r") << bytes("echo 0123456\r\n0123456\r\n" + kPrompt)
        << "echo 0123456";
}

void SimulatedDeviceTest::shouldCutLongLines()
{
    QFETCH(int, cap);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    QFETCH(QString, lastLine);
    DeviceOptions options;
    options.lineCap = static_cast<std::size_t>(cap);
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(login(tool));

    QVERIFY(tool.send(input.toStdString()));
    QCOMPARE(bytes(tool.readAtLeast(static_cast<std::size_t>(expected.size()))), expected);
    // The record holds the line as the shell got it, after the cut, and lists lines inside a quote
    // separately.
    QCOMPARE(QString::fromStdString(device->lines().back()), lastLine);
}

void SimulatedDeviceTest::shouldPaceAndFlood_data()
{
    QTest::addColumn<int>("pacingUs");
    QTest::addColumn<int>("floodBytes");
    QTest::addColumn<FloodKind>("floodKind");

    QTest::newRow("paced") << 200 << 0 << FloodKind::Garbage;
    QTest::newRow("garbage flood") << 0 << 3000 << FloodKind::Garbage;
    QTest::newRow("text flood") << 0 << 3000 << FloodKind::Text;
    QTest::newRow("paced flood") << 50 << 200 << FloodKind::Text;
}

void SimulatedDeviceTest::shouldPaceAndFlood()
{
    QFETCH(int, pacingUs);
    QFETCH(int, floodBytes);
    QFETCH(FloodKind, floodKind);
    DeviceOptions options;
    options.bytePacing = std::chrono::microseconds(pacingUs);
    options.floodBytes = static_cast<std::size_t>(floodBytes);
    options.floodKind = floodKind;
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());

    const std::string reply = "pwd\r\n/home/root\r\n" + kPrompt;
    const auto flood = static_cast<std::size_t>(floodBytes);
    // login() is not used here, because it stops at the prompt and would leave the flood in front
    // of the next reply. The login reply is read by size instead, with the flood counted in.
    QVERIFY(tool.send("root\r"));
    const std::string afterLogin =
        tool.readAtLeast(("root\r\n" + kWelcome + kPrompt).size() + flood);
    QVERIFY(tool.send("pwd\r"));
    const std::string got = tool.readAtLeast(reply.size() + flood);

    // The reply must be intact at the front, with the flood behind its prompt. Cutting at the
    // known size separates the two without searching the flood for a marker.
    QCOMPARE(bytes(got.substr(0, reply.size())), bytes(reply));
    const std::string tail = got.substr(reply.size());
    QCOMPARE(tail.size(), flood);
    // Garbage consists of bytes from 0x80 up, so no plain character can be mistaken for output.
    // The text flood has to decode cleanly instead.
    if (floodKind == FloodKind::Garbage) {
        QVERIFY(std::all_of(tail.begin(), tail.end(),
                            [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
    } else {
        QVERIFY(isValidUtf8(tail));
    }
    QVERIFY(flood == 0 || isValidUtf8(tail) == (floodKind == FloodKind::Text));
    // The device records a write once it returns, which can be after the tool has read it.
    const std::string all = afterLogin + got;
    // The result of the wait is not checked, because the comparison below fails in that case
    // anyway and shows the bytes.
    device->waitFor([&] { return device->sent().size() >= all.size(); }, std::chrono::seconds(5));
    QCOMPARE(bytes(device->sent()), bytes(all));
}

void SimulatedDeviceTest::shouldChatterBeforePrompt_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QByteArray>("chatter");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray storeError = "teeStoreKey: error: cannot create /factory/client.key.bin\r\n";
    // The message appears between the command's own output and the prompt, next to the report of
    // success. The stored size is 2 bytes: the letter k and the line break from echo.
    QTest::newRow("message besides success")
        << "teeStoreKey" << storeError << QByteArray("echo k > f\rteeStoreKey -g -e -f f\r")
        << bytes("echo k > f\r\n" + kPrompt +
                 "teeStoreKey -g -e -f f\r\nteeStoreKey: key stored (2 bytes)\r\n" +
                 storeError.toStdString() + kPrompt);
    const QByteArray bootLog = "[    0.000000] Booting\xFF\r\n[    0.120000] tee: ready\xFF\r\n";
    QTest::newRow("boot log with stray bytes")
        << "restart" << bootLog << QByteArray("restart\r")
        << bytes("restart\r\nRestarting service...\r\n" + bootLog.toStdString() + kPrompt);
    // The length is given because the data contains a zero byte, at which a C string would end.
    // The bare line feed must arrive without a carriage return, unlike the line breaks in command
    // output.
    QTest::newRow("bytes as given")
        << "pwd" << QByteArray("a\nb\0", 4) << QByteArray("pwd\r")
        << bytes("pwd\r\n/home/root\r\na\nb" + std::string(1, '\0') + kPrompt);
    // Both lines begin with "rm -rf ", but the second goes on with f and not /factory, so it gets
    // no message.
    QTest::newRow("matched on a prefix") << "rm -rf /factory" << QByteArray("rm: warning\r\n")
                                         << QByteArray("rm -rf /factory/client.*\rrm -rf f\r")
                                         << bytes("rm -rf /factory/client.*\r\nrm: warning\r\n" +
                                                  kPrompt + "rm -rf f\r\n" + kPrompt);
}

void SimulatedDeviceTest::shouldChatterBeforePrompt()
{
    QFETCH(QString, pattern);
    QFETCH(QByteArray, chatter);
    QFETCH(QByteArray, input);
    QFETCH(QByteArray, expected);
    DeviceOptions options;
    options.chatter = {{pattern.toStdString(), chatter.toStdString()}};
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(login(tool));

    QVERIFY(tool.send(input.toStdString()));
    QCOMPARE(bytes(tool.readAtLeast(static_cast<std::size_t>(expected.size()))), expected);
    // Chatter is output only: the shell ran what it was sent and nothing else.
    QCOMPARE(device->executed().size(), static_cast<std::size_t>(input.count('\r')));
    // Catches output that would follow the last prompt, which the read by size above might not
    // have waited for.
    QCOMPARE(bytes(tool.readFor(kQuietPeriod)), QByteArray());
}

void SimulatedDeviceTest::shouldChatterLaterOnItsOwn()
{
    const std::string later = "[    2.500000] tee: service up\xFF\r\n";
    DeviceOptions options;
    options.chatterLater = {{"restart", later}};
    // Leaves room for a second command and a quiet period before the text is due. A delay below
    // the quiet period would break the silence check in between.
    options.chatterLaterDelay = 1500ms;
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(login(tool));

    QCOMPARE(bytes(command(tool, "restart")),
             bytes("restart\r\nRestarting service...\r\n" + kPrompt));
    // A command answered in the meantime gets its reply whole, and the chatter waits.
    QCOMPARE(bytes(command(tool, "pwd")), bytes("pwd\r\n/home/root\r\n" + kPrompt));
    QCOMPARE(bytes(tool.readFor(kQuietPeriod)), QByteArray());
    QCOMPARE(bytes(tool.readAtLeast(later.size())), bytes(later));
    // A second quiet period shows that the text is sent once and does not repeat, and that no
    // prompt follows it.
    QCOMPARE(bytes(tool.readFor(kQuietPeriod)), QByteArray());
}

void SimulatedDeviceTest::shouldNameRemovedFilesWhenVerbose_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("output");
    // An absolute path that must be gone afterwards. It is needed because the output can name the
    // file by a relative path, or name nothing when the option is off.
    QTest::addColumn<QString>("gone");

    QTest::newRow("each match of a glob")
        << true << QByteArray("rm -rf /factory/client.*")
        << QByteArray("removed '/factory/client.crt'\r\nremoved '/factory/client.key.bin'\r\n")
        << "/factory/client.key.bin";
    // From /home/root the two steps up lead to the root directory. The message keeps the typed
    // ../../factory/ and fills in just the matched name.
    QTest::newRow("glob keeps its directory as typed")
        << true << QByteArray("rm ../../factory/d*")
        << QByteArray("removed '../../factory/device.id'\r\n") << "/factory/device.id";
    // A directory can be removed once it is empty, so its files are named first and the directory
    // follows with a different wording.
    QTest::newRow("tree, contents first")
        << true << QByteArray("rm -r /factory")
        << QByteArray(
               "removed '/factory/client.crt'\r\nremoved '/factory/client.key.bin'\r\n"
               "removed '/factory/device.id'\r\nremoved directory '/factory'\r\n")
        << "/factory";
    // -f suppresses the complaint about the missing file, and nothing was removed for it, so it
    // must not be named either.
    QTest::newRow("missing files name nothing")
        << true << QByteArray("rm -f nothere /factory/device.id")
        << QByteArray("removed '/factory/device.id'\r\n") << "/factory/device.id";
    QTest::newRow("quiet by default")
        << false << QByteArray("rm -rf /factory/client.*") << QByteArray() << "/factory/client.crt";
}

void SimulatedDeviceTest::shouldNameRemovedFilesWhenVerbose()
{
    QFETCH(bool, verbose);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, output);
    QFETCH(QString, gone);
    DeviceOptions options;
    options.verboseRm = verbose;
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(login(tool));

    QCOMPARE(bytes(command(tool, line.toStdString())), line + "\r\n" + output + bytes(kPrompt));
    QVERIFY(!device->exists(gone.toStdString()));
    // Commands are separated by line breaks in the description, so none at all means that a single
    // command ran: removing several files does not add entries.
    QCOMPARE(describe(device->executed()).count('\n'), 0);
    QVERIFY(describe(device->executed()).startsWith("[rm]"));
}

void SimulatedDeviceTest::shouldPrintLatePromptWhateverTheLogin_data()
{
    QTest::addColumn<LoginMode>("login");
    QTest::addColumn<QByteArray>("loginReply");

    QTest::newRow("never") << LoginMode::Never << QByteArray();
    QTest::newRow("second") << LoginMode::Second << QByteArray();
    QTest::newRow("always") << LoginMode::Always << bytes("root\r\n" + kWelcome + kPrompt);
}

void SimulatedDeviceTest::shouldPrintLatePromptWhateverTheLogin()
{
    QFETCH(LoginMode, login);
    QFETCH(QByteArray, loginReply);
    // Differs from the usual prompt in the host name, so a read that waits for one cannot be
    // satisfied by the other.
    const std::string stale = "root@tovaro:~# ";
    DeviceOptions options;
    options.login = login;
    options.banner = "U-Boot 2020.04\n";
    options.latePrompt = stale;
    options.latePromptDelay = 1500ms;
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());

    QCOMPARE(bytes(tool.readUntil("\r\n")), QByteArray("U-Boot 2020.04\r\n"));
    // The banner has arrived but the prompt is 1500 ms away, so the line has to be silent for the
    // first 300 ms.
    QCOMPARE(bytes(tool.readFor(kQuietPeriod)), QByteArray());
    // Nobody asked for it: the prompt comes on its own, once.
    QCOMPARE(bytes(tool.readUntil(stale)), bytes(stale));
    QVERIFY(tool.send("root\r"));
    // With no reply expected there is no size to wait for, so the line is watched for the quiet
    // period instead. In the second row the silence stands for the unanswered first attempt.
    const std::string reply = loginReply.isEmpty()
                                  ? tool.readFor(kQuietPeriod)
                                  : tool.readAtLeast(static_cast<std::size_t>(loginReply.size()));
    QCOMPARE(bytes(reply), loginReply);
    QCOMPARE(bytes(tool.readFor(kQuietPeriod)), QByteArray());
    // The full record shows order and number: the banner, one late prompt and then whatever the
    // login gave.
    QCOMPARE(bytes(device->sent()), "U-Boot 2020.04\r\n" + bytes(stale) + loginReply);
}

void SimulatedDeviceTest::shouldSplitReplyInsideCharacter_data()
{
    // The reply is expected to stop after the first byte of its first multi-byte character and to
    // go on after the pause. Bytes up to the stop are in "first", the others in "rest". Some
    // literals are broken in two because a hex escape takes in following hex digits: \xA9 directly
    // before b would be read as one longer escape.
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<int>("pauseMs");
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("rest");

    // The output of pwd is plain ASCII, so the first candidate is the check mark E2 9C 93 in the
    // prompt's prefix. One byte of it goes out before the pause and two after.
    QTest::newRow("in the prompt")
        << QByteArray("Welcome \xE2\x9C\x93 ") << 1500 << QByteArray("pwd")
        << QByteArray("pwd\r\n/home/root\r\nWelcome \xE2") << bytes("\x9C\x93 " + kPrompt);
    // The echo is not part of the reply, so its character goes out whole before the split.
    QTest::newRow("in the output, at the first character") << QByteArray() << 1500
                                                           << QByteArray(
                                                                  "echo a\xC3\xA9"
                                                                  "b\xE2\x9C\x93")
                                                           << QByteArray(
                                                                  "echo a\xC3\xA9"
                                                                  "b\xE2\x9C\x93\r\na\xC3")
                                                           << bytes(
                                                                  "\xA9"
                                                                  "b\xE2\x9C\x93\r\n" +
                                                                  kPrompt);
    QTest::newRow("four-byte character")
        << QByteArray() << 1500 << QByteArray("echo \xF0\x9F\x94\x91")
        << QByteArray("echo \xF0\x9F\x94\x91\r\n\xF0") << bytes("\x9F\x94\x91\r\n" + kPrompt);
    // C0 80 is overlong and ED A0 80 encodes a surrogate, so neither counts as a character. Both
    // go out unsplit, and the break comes inside the check mark behind them.
    QTest::newRow("malformed bytes are no character")
        << QByteArray() << 1500 << QByteArray("echo \xC0\x80\xED\xA0\x80\xE2\x9C\x93")
        << QByteArray("echo \xC0\x80\xED\xA0\x80\xE2\x9C\x93\r\n\xC0\x80\xED\xA0\x80\xE2")
        << bytes("\x9C\x93\r\n" + kPrompt);
    // A pause here would outlast the read, so the reply must come in one piece.
    QTest::newRow("plain reply whole") << QByteArray() << 60000 << QByteArray("pwd")
                                       << bytes("pwd\r\n/home/root\r\n" + kPrompt) << QByteArray();
}

void SimulatedDeviceTest::shouldSplitReplyInsideCharacter()
{
    QFETCH(QByteArray, prefix);
    QFETCH(int, pauseMs);
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, rest);
    DeviceOptions options;
    options.promptPrefix = prefix.toStdString();
    options.splitCharacterPause = std::chrono::milliseconds(pauseMs);
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    // The prefix is part of each prompt, the one after login included, so the wait has to cover
    // both parts.
    const std::string prompt = prefix.toStdString() + kPrompt;
    QVERIFY(tool.send("root\r"));
    const std::string loggedIn = tool.readUntil(prompt);
    QCOMPARE(bytes(loggedIn), bytes("root\r\n" + kWelcome + prompt));

    QVERIFY(tool.send(line.toStdString() + '\r'));
    QCOMPARE(bytes(tool.readUntil(first.toStdString())), first);
    if (!rest.isEmpty()) {
        // The silence is what proves the pause. Without it, a reply sent in one piece would pass
        // the two reads just as well.
        QCOMPARE(bytes(tool.readFor(kQuietPeriod)), QByteArray());
        QCOMPARE(bytes(tool.readAtLeast(static_cast<std::size_t>(rest.size()))), rest);
    }
    const QByteArray all = bytes(loggedIn) + first + rest;
    QVERIFY(device->waitFor(
        [&] { return device->sent().size() >= static_cast<std::size_t>(all.size()); }, kPatience));
    // The record must equal the bytes read, so the split changes the timing and not the content.
    QCOMPARE(bytes(device->sent()), all);
}

void SimulatedDeviceTest::shouldPrintBannerAtStart()
{
    DeviceOptions options;
    // The line feeds reach the tool as CR LF. The login text has no line break behind it, so it
    // stays open at the end of the output like a real prompt.
    options.banner = "U-Boot 2020.04\nStarting kernel ...\ntovaro-5816k login: ";
    const auto device = startDevice(options);
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QCOMPARE(bytes(tool.readUntil("login: ")),
             QByteArray("U-Boot 2020.04\r\nStarting kernel ...\r\ntovaro-5816k login: "));
}

void SimulatedDeviceTest::shouldKeepTerminalWhenClientReopens()
{
    const auto device = startDevice();
    {
        PtyPair first = PtyPair::openAsTool(device->slavePath());
        QVERIFY(login(first));
        // Needs its own ending: after cd the prompt shows /factory, and waiting for the home
        // prompt would not succeed.
        command(first, "cd /factory", "/factory# ");
    }
    // No login is sent this time. An answer to pwd that names /factory shows that both the session
    // and its directory outlived the first client.
    PtyPair second = PtyPair::openAsTool(device->slavePath());
    QVERIFY(second.isValid());
    QVERIFY(second.send("pwd\r"));
    QCOMPARE(bytes(second.readUntil("# ")),
             QByteArray("pwd\r\n/factory\r\nroot@tovaro-5816k:/factory# "));
}

void SimulatedDeviceTest::shouldLinkToTerminalWhileRunning()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string link = dir.filePath("ttyTovaro").toStdString();
    // A stale link from a crashed run is replaced.
    QVERIFY(::symlink("/nonexistent", link.c_str()) == 0);
    DeviceOptions options;
    options.linkPath = link;
    auto device = startDevice(options);

    QCOMPARE(QFileInfo(QString::fromStdString(link)).symLinkTarget(),
             QString::fromStdString(device->slavePath()));
    PtyPair tool = PtyPair::openAsTool(link);
    QVERIFY(login(tool));
    device->stop();
    // exists() follows the link and would also be false for a link left dangling. The second check
    // looks at the link itself and shows that it was removed.
    QVERIFY(!QFileInfo::exists(QString::fromStdString(link)));
    QVERIFY(!QFileInfo(QString::fromStdString(link)).isSymLink());
}

void SimulatedDeviceTest::shouldServeObserversWhileWorking()
{
    constexpr int kCommands = 40;
    const auto device = startDevice();
    std::atomic<bool> done{false};
    // Calls the observers without pause while the device is busy. Their results are not used; the
    // point is that reading from a second thread neither disturbs the device nor blocks it.
    std::thread observer([&] {
        while (!done.load()) {
            device->received();
            device->executed();
            device->exists("/home/root/f");
            device->isLoggedIn();
        }
    });
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(login(tool));
    for (int i = 0; i < kCommands; ++i) {
        // The lines are sent without reading the replies between them, and the appending
        // redirection leaves one line in the file per command that ran.
        tool.send("echo " + std::to_string(i) + " >> f\r");
    }
    const bool allRan = device->waitFor(
        [&] { return device->executed().size() == static_cast<std::size_t>(kCommands); },
        kPatience);
    done.store(true);
    // The wait result is kept and checked after the join. A failed QVERIFY returns from the
    // method, and destroying a thread that has not been joined ends the whole program.
    observer.join();
    QVERIFY(allRan);
    QCOMPARE(bytes(device->fileContent("/home/root/f").value_or("")).count('\n'), kCommands);
}

// A test parks the device's answer this way; settled, the device has answered all it read.
void SimulatedDeviceTest::shouldHoldItsOutputUntilReleased()
{
    const auto device = startDevice();
    PtyPair tool = PtyPair::openAsTool(device->slavePath());
    QVERIFY(tool.isValid());
    device->holdOutput();
    QVERIFY(tool.send("root\r"));
    QVERIFY(device->waitForSettled(kPatience));
    // The login has been carried out although nothing was sent: holding the output delays the
    // bytes and not the work.
    QVERIFY(device->isLoggedIn());
    QCOMPARE(bytes(device->sent()), QByteArray());
    QCOMPARE(bytes(tool.readFor(100ms)), QByteArray());

    device->releaseOutput();
    QVERIFY(device->waitForSent(kPrompt, kPatience));
    QCOMPARE(bytes(tool.readUntil(kPrompt)), bytes("root\r\n" + kWelcome + kPrompt));
    QVERIFY(tool.send("ls /factory\r"));
    // The order of the two waits matters. Before the line has arrived the device may still count
    // as settled from the login, and the comparison would then run too early.
    QVERIFY(device->waitForReceived("ls /factory\r", kPatience));
    QVERIFY(device->waitForSettled(kPatience));
    // Skips the login part of the record by starting at the first echo of the command, so the
    // comparison covers this reply to its end.
    QCOMPARE(bytes(device->sent()).mid(bytes(device->sent()).indexOf("ls /factory")),
             bytes("ls /factory\r\nclient.crt  client.key.bin  device.id\r\n" + kPrompt));
}

// As the test class is declared in this .cpp file, the moc output has to be included behind it. No
// display is needed, so the guiless main is enough.
QTEST_GUILESS_MAIN(SimulatedDeviceTest)
#include "tst_simulated_device.moc"
