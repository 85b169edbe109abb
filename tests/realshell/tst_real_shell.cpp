// Whole runs of the real window against real interactive shells (BusyBox ash, dash, bash with and
// without its line editor, both with history expansion on, as an interactive bash has it; mksh,
// posh, zsh, and yash under three terminal types), each on a terminal of its own behind a relay,
// as a device's console sits behind a serial cable, with a /factory that `ls` prints in columns. A
// key the run sends must reach the device byte for byte and run nothing; a key it refuses must
// leave the device as it was.
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "app/Test_Tool.h"
#include "files.h"
#include "provision/run_guard.h"
#include "pty_pair.h"
#include "pty_relay.h"
#include "recording_pause.h"
#include "recording_result_box.h"
#include "run_script.h"
#include "shell_home.h"
#include "shell_on_pty.h"

using namespace std::chrono_literals;

namespace {

// The schedule's 20 s take 0.4 s here, so commands still come in bursts, as they do on the
// bench; the waits' 10 ms polls keep real time, so a busy machine's shell has its full 2 s to
// answer.
constexpr double kClockScale = 0.02;
// A shell starts and answers within milliseconds; these only bound a broken run on a loaded box.
constexpr auto kPatience = 30s;

struct Shell {
    QString name;
    QStringList arguments;  // the program's path first; RC stands for the startup file
    QString term = "vt100";
};

// yash's line editor writes what terminfo gives for its TERM: vt102's and linux's sequences
// differ (SI, NUL padding), dumb has none.
QList<Shell> shells()
{
    return {
        {"ash", {"/bin/busybox", "ash", "-i"}},
        {"dash", {"/bin/dash", "-i"}},
        {"bash", {"/bin/bash", "--rcfile", "RC", "-i"}},
        {"bash --noediting", {"/bin/bash", "--noediting", "--rcfile", "RC", "-i"}},
        {"mksh", {"/usr/bin/mksh", "-i"}},
        {"posh", {"/usr/bin/posh", "-l", "-i"}},
        {"zsh", {"/usr/bin/zsh", "-i"}},
        {"yash, TERM=linux", {"/usr/bin/yash", "-i"}, "linux"},
        {"yash, TERM=vt102", {"/usr/bin/yash", "-i"}, "vt102"},
        {"yash, TERM=dumb", {"/usr/bin/yash", "-i"}, "dumb"},
    };
}

// The device's commands, each writing down how it was called. teeStoreKey keeps the file in
// the secure store, from which restart brings /factory/client.key.bin back; /factory and
// /home/root lie under HOME. `root` stands for the login that the console already passed.
const char kStartupFile[] = R"(PS1='root@bench:~# '
log() { printf '%s\n' "$*" >>"$HOME/commands"; }
root() { :; }
cd() { case $1 in /home/root | /home/root/) command cd "$HOME/home/root" ;; *) command cd "$@" ;; esac; }
stop() { log stop "$@"; echo 'Stopping agent: done'; }
teeStoreKey() {
    log teeStoreKey "$@"
    _file= _previous=
    for _word in "$@"; do [ "$_previous" = -f ] && _file=$_word; _previous=$_word; done
    command cp "$_file" "$HOME/secure/client.key.bin" && echo 'teeStoreKey: stored'
}
rm() {
    log rm "$@"
    for _word in "$@"; do
        case $_word in
        -*) ;;
        /factory/*) for _f in "$HOME"/factory/${_word#/factory/}; do command rm -f "$_f"; done ;;
        *) command rm -f "$_word" ;;
        esac
    done
}
restart() { log restart "$@"; command cp "$HOME/secure/client.key.bin" "$HOME/factory/" && echo 'Restarting agent'; }
ls() { case $1 in /factory) command ls "$HOME/factory" ;; *) command ls "$@" ;; esac; }
)";

const QByteArray kPreviousKey = "previous key\n";
const QByteArray kPreviousCertificate = "previous certificate\n";
const QByteArray kScript =
    "stop\n"
    "teeStoreKey -g -e -f Device.key.encrypted\n"
    "rm -rf /factory/client.*\n"
    "rm -rf Device.key.encrypted\n"
    "restart\n";

QByteArray base64Key(const QByteArray& lineEnd)
{
    QByteArray raw;
    for (int i = 0; i < 1780; ++i)
        raw.append(char(i * 131 + 7));
    const QByteArray text = raw.toBase64();
    QByteArray key;
    for (int at = 0; at < text.size(); at += 64)
        key += text.mid(at, 64) + lineEnd;
    return key;
}

// A key with `lines` lines whose console lines, each with its line feed, are `bytes` long.
QByteArray keyWithConsoleLines(int bytes, int lines = 1)
{
    const QByteArray base64 = base64Key("");
    QByteArray key = "-----BEGIN KEY-----\n";
    for (int line = 0; line < lines; ++line)
        key += base64.mid(line * (bytes - 1), bytes - 1) + "\n";
    return key + "-----END KEY-----\n";
}

// All the tool sends: the backslash would be interpreted by dash's echo, ! and ^ by bash's
// history expansion.
QByteArray printableAsciiSent()
{
    QByteArray line;
    for (char c = 0x20; c <= 0x7e; ++c) {
        if (c != '\\' && c != '!' && c != '^')
            line += c;
    }
    return line + "\n";
}

QByteArray withLineFeeds(QByteArray key)
{
    key.replace("\r\n", "\n");
    key.replace('\r', '\n');
    return key;
}

// Forty names beside the key's own files, each as wide as makes `ls` print the folder in three
// columns on an 80-column console.
QStringList crowdedFactory()
{
    QStringList names;
    for (int i = 0; i < 10; ++i) {
        const QString n = QString::number(i).rightJustified(2, '0');
        names << "Calibration-Table-" + n << "2024-07-" + n + "-selftest.log"
              << "sensor-" + n + "-offsets.txt"
              << "Zone" + n + ".Thresholds.cfg";
    }
    return names;
}

// The most of those names that one line of the console holds.
int mostNamesOnALine(const QString& console)
{
    int most = 0;
    for (const QString& line : console.split('\n')) {
        const QStringList names = crowdedFactory();
        most = std::max<int>(
            most, std::count_if(names.begin(), names.end(),
                                [&](const QString& name) { return line.contains(name); }));
    }
    return most;
}

// The shell's HOME stands for the device's root: /factory, /home/root and the secure store, with
// the previous certificate in place. Each shell finds its startup file where it looks: zsh
// gives the functions sh's rules (globs in a parameter, no error for a glob that matches
// nothing, as there is no /factory on this machine), posh reads only a login shell's profile.
bool layDevice(ShellHome& device)
{
    bool laid = device.makeDirectory("home") && device.makeDirectory("home/root") &&
                device.makeDirectory("factory") && device.makeDirectory("secure") &&
                device.write(".shrc", kStartupFile) &&
                device.write(".zshrc", "unsetopt nomatch\nemulate sh -c '. \"$HOME/.shrc\"'\n") &&
                device.write(".yashrc", ". \"$HOME/.shrc\"\n") &&
                device.write(".profile", ". \"$HOME/.shrc\"\n") &&
                device.write("factory/client.key.bin", kPreviousKey) &&
                device.write("factory/client.crt", kPreviousCertificate) &&
                device.write("secure/client.key.bin", kPreviousKey);
    for (const QString& name : crowdedFactory())
        laid = laid && device.write("factory/" + name, name.toUtf8());
    return laid;
}

// Files a key's command substitution or a stray command line would have made.
QStringList markers(const ShellHome& device)
{
    QStringList found;
    QDirIterator it(device.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().startsWith("pwned"))
            found << it.filePath();
    }
    return found;
}

// A station on a fast clock whose device is a real shell: the tool's window connected to a pty
// that a relay joins to the shell's own terminal.
class ShellBench {
public:
    ShellBench(const Shell& shell, const QByteArray& keyFile)
    {
        m_missing = m_device.make({shell.arguments.first()});
        if (!m_missing.isEmpty())
            return;
        if (!layDevice(m_device)) {
            m_problem = "could not lay out the device's files";
            return;
        }
        m_shell = m_device.startShell(shell.arguments, shell.term);
        m_relay = std::make_unique<PtyRelay>(m_line.descriptor(), m_shell->master());
        if (!m_shell->isStarted() || !m_relay->isRunning()) {
            m_problem = "the shell or its relay did not start";
            return;
        }
        // Only once the device is up does the operator press Start.
        if (!m_relay->waitForDevice("root@", kPatience)) {
            m_problem = "the shell showed no prompt: " + deviceOutput();
            return;
        }
        if (!layKey(m_station.path(), keyFile)) {
            m_problem = "could not write the key file";
            return;
        }
        m_pause->setHook([](int, double seconds, StopToken& stop) {
            if (seconds <= 0.01)
                stop.sleepFor(Pause::Seconds(seconds));
        });
        qputenv("TOVARO_SERIAL_PORTS", m_line.path().toLocal8Bit());
        window =
            std::make_unique<PC_software>(PC_software::Platform{m_pause, box, m_station.path()});
        window->show();
        window->pushButton_2->click();
        if (!window->ser.isOpen())
            m_problem = "the window did not connect to " + m_line.path();
    }

    // What this machine lacks for the bench, and what went wrong in setting it up.
    QString missing() const { return m_missing; }
    QString problem() const { return m_problem; }
    const ShellHome& device() const { return m_device; }
    // Whole: zsh and yash pad their escapes with NUL bytes.
    QString deviceOutput() const
    {
        const std::string output = m_relay->fromDevice();
        return QString::fromUtf8(output.data(), int(output.size()));
    }
    QByteArray toDevice() const { return QByteArray::fromStdString(m_relay->toDevice()); }

    bool runEnded() const
    {
        if (runGuardValue() != 0 || box->shown().isEmpty())
            return false;
        QCoreApplication::processEvents();
        return !window->label_2->text().startsWith("Waiting");
    }
    // The shell reads commands again: no quote the key opened is still open.
    bool answersCommands()
    {
        const std::size_t from = m_relay->fromDevice().size();
        m_relay->typeToDevice("echo probe-$((6*7))\r");
        return m_relay->waitForDevice("probe-42", kPatience, from);
    }

private:
    QString m_missing;
    QString m_problem;
    QTemporaryDir m_station;
    ShellHome m_device;
    PtyPair m_line;
    std::unique_ptr<ShellOnPty> m_shell;
    std::unique_ptr<PtyRelay> m_relay;
    std::shared_ptr<RecordingPause> m_pause = std::make_shared<RecordingPause>(kClockScale);

public:
    // Last, so the window lets go of the line before the relay and the shell end.
    std::shared_ptr<RecordingResultBox> box = std::make_shared<RecordingResultBox>();
    std::unique_ptr<PC_software> window;
};

}  // namespace

Q_DECLARE_METATYPE(Shell)

class RealShellTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QTRY_COMPARE(runGuardValue(), 0); }

    // Each key reaches every shell whole, or the run refuses it before anything changes.
    void shouldStoreTheKeyWholeOrNotAtAll_data()
    {
        QTest::addColumn<Shell>("shell");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("refused");
        const QList<std::tuple<QString, QByteArray, bool>> keys{
            {"wrapped base64, LF", base64Key("\n"), false},
            {"wrapped base64, CR LF", base64Key("\r\n"), false},
            {"wrapped base64, CR", base64Key("\r"), false},
            {"a 1,000-byte console line", keyWithConsoleLines(1000), false},
            {"two 1,000-byte console lines", keyWithConsoleLines(1000, 2), false},
            {"single quotes",
             "MIIEvQIBADANBgkqhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC7it's\n"
             "'; touch pwned-semicolon; echo '\n"
             "'' '\n",
             false},
            {"command substitution",
             "MIIB$(touch pwned-dollar)x\n"
             "\"$(touch pwned-double)\" $HOME ${PATH} * ?; | touch pwned-pipe &\n",
             false},
            {"backticks", "`touch pwned-backtick` and '`touch pwned-requoted`'\n", false},
            {"every printable ASCII character but \\, ! and ^", printableAsciiSent(), false},
            {"a 1,001-byte console line", keyWithConsoleLines(1001), true},
            {"U+2010, whose GBK trail byte is a backslash", "MIIB\xe2\x80\x90xyz\n", true},
            {"a Chinese character", "MIIB\xe4\xb8\xadxyz\n", true},
            {"e acute", "MIIB\xc3\xa9xyz\n", true},
            {"a tab", "MIIB\txyz\n", true},
            // bash stores a line of the open quote that starts with ^ as "!!:s^ab^cd"; bash before
            // 5.1 also expands ! inside it.
            {"^ at the start of a line", "MIIB\n^ab^cd\n", true},
            {"^ inside a line", "MIIB\nab^cd\n", true},
            {"^ at the end of a line", "MIIB\nabcd^\n", true},
            {"! at the start of a line", "MIIB\n!!\n", true},
            {"! inside a line", "MIIB\nab!-1cd\n", true},
            {"! at the end of a line", "MIIB\nabcd!\n", true},
            // zsh's echo takes a lone - as the end of its options and stores an empty line.
            {"exactly -", "-", true},
        };
        for (const Shell& shell : shells()) {
            for (const auto& [name, key, refused] : keys)
                QTest::newRow(qPrintable(shell.name + ": " + name)) << shell << key << refused;
        }
    }

    void shouldStoreTheKeyWholeOrNotAtAll()
    {
        QFETCH(Shell, shell);
        QFETCH(QByteArray, key);
        QFETCH(bool, refused);
        ShellBench bench(shell, key);
        if (!bench.missing().isEmpty())
            QSKIP(qPrintable(bench.missing()));
        QVERIFY2(bench.problem().isEmpty(), qPrintable(bench.problem()));

        bench.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(bench.runEnded(), 60000);

        const ShellHome& device = bench.device();
        if (refused) {
            QCOMPARE(device.read("secure/client.key.bin"), kPreviousKey);
            QCOMPARE(device.read("factory/client.key.bin"), kPreviousKey);
            QCOMPARE(device.read("factory/client.crt"), kPreviousCertificate);
            QVERIFY2(!device.exists("commands"), device.read("commands").constData());
            QVERIFY(!device.exists("home/root/Device.key.encrypted"));
            // Nothing but the login and the change of directory went out.
            const QString sent = run_script::printable(bench.toDevice());
            QVERIFY2(!sent.contains("echo") && !sent.contains("stop") && !sent.contains("rm "),
                     qPrintable(sent.left(300)));
            QVERIFY2(bench.window->label_2->text().startsWith("Key file "),
                     qPrintable(bench.window->label_2->text()));
            QCOMPARE(bench.window->label_2->styleSheet(), QString("color:red"));
            QCOMPARE(bench.box->shown(), QStringList{"FAIL/Result/16"});
        } else {
            QVERIFY2(markers(device).isEmpty(), qPrintable(markers(device).join(", ")));
            const QString console = bench.deviceOutput();
            QVERIFY2(!console.contains("not found"), qPrintable(console));
            QVERIFY2(mostNamesOnALine(console) == 3, qPrintable(console));
            QCOMPARE(device.read("secure/client.key.bin"), withLineFeeds(key) + "\n");
            QCOMPARE(device.read("commands"), kScript);
            QCOMPARE(QFileInfo(device.path("commands")).ownerId(), device.shellUser());
            QCOMPARE(bench.window->label_2->text(), QString("Successful"));
            QCOMPARE(bench.box->shown(), QStringList{"PASS/Result/0"});
        }
        QVERIFY2(bench.answersCommands(), qPrintable(bench.deviceOutput()));
    }
};

QTEST_MAIN(RealShellTest)
#include "tst_real_shell.moc"
