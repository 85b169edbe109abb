// Whole runs of the real window against the simulated device, on a fast clock.
#include <QDir>
#include <QTemporaryDir>

#include <unistd.h>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "files.h"
#include "provision/run_guard.h"
#include "run_script.h"
#include "station.h"

using devicesim::DeviceOptions;
using devicesim::LoginMode;
using namespace std::chrono_literals;

namespace {

// 15 s of schedule take 0.75 s here; the device restarts well inside that.
constexpr double kClockScale = 0.05;
// The status line four tests expect when a run loses its link: the operator disconnects, the
// device hangs up, the port is reopened, or the device is unplugged in a pause. One constant keeps
// those tests on the same wording.
const QString kConnectionLost = QStringLiteral("Connection lost! Check the device, try again.");

// Turns a data row's ending into the pauses a run should have made, to compare with what the
// station recorded. Only "pass" and "fail" are matched by name; any other string counts as a login
// failure, so a new ending needs its own branch here.
QList<double> schedule(bool secondLogin, const QString& ending)
{
    using run_script::Ending;
    // `secondLogin` goes through unchanged, because a run that logs in twice makes more pauses
    // than one that succeeds at once, whatever its ending.
    return run_script::schedule(secondLogin, ending == "pass"   ? Ending::Pass
                                             : ending == "fail" ? Ending::Fail
                                                                : Ending::LoginFailure);
}

// Starts `device` and puts the test key where the window reads it; the window lists only the
// device's port.
bool startWithKey(devicesim::SimulatedDevice& device, const QTemporaryDir& dir)
{
    device.start();
    if (!layKey(dir.path(), Station::kKey))
        return false;
    qputenv("TOVARO_SERIAL_PORTS", QByteArray::fromStdString(device.slavePath()));
    return true;
}

}  // namespace

// Lets QTest carry DeviceOptions in a data column and QFETCH read it back. The macro specialises a
// Qt template, so it has to stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(DeviceOptions)

class ProvisioningTest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test and every data row, also after one that failed halfway. The guard is
    // read without reference to any window, so a run still alive here would make the next row's
    // press look like a second press during a run. QTRY polls for up to 5 s by default.
    void cleanup() { QTRY_COMPARE(runGuardValue(), 0); }

    void shouldProvisionToEachEnding_data()
    {
        // LoginMode travels as an int because only DeviceOptions is declared as a metatype here;
        // the test casts it back.
        QTest::addColumn<int>("login");
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<int>("restartMs");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<QByteArray>("transcript");

        QTest::newRow("pass") << int(LoginMode::Always) << false << 100 << "pass"
                              << run_script::deviceTranscript(1, Station::kKey, 1);
        QTest::newRow("pass after the second login")
            << int(LoginMode::Second) << false << 100 << "pass"
            << run_script::deviceTranscript(2, Station::kKey, 1);
        QTest::newRow("key store fails") << int(LoginMode::Always) << true << 100 << "fail"
                                         << run_script::deviceTranscript(1, Station::kKey, 2);
        // The restart delay is real time and is not scaled with the schedule. The 15 s pause
        // before the key check lasts 0.75 s here, so a device that needs 60 s is still restarting
        // when it is asked for the listing, and the run must fail although the store itself
        // worked.
        QTest::newRow("restart slower than the key check")
            << int(LoginMode::Always) << false << 60000 << "fail"
            << run_script::deviceTranscript(1, Station::kKey, 2);
        // With no answer at all, the expected transcript is the login check alone: "root\r" sent
        // twice and nothing after it, not even the cd.
        QTest::newRow("silent device") << int(LoginMode::Never) << false << 100 << "login failure"
                                       << run_script::sent(run_script::loginCheck({0, 0}));
    }

    void shouldProvisionToEachEnding()
    {
        QFETCH(int, login);
        QFETCH(bool, storeFails);
        QFETCH(int, restartMs);
        QFETCH(QString, ending);
        QFETCH(QByteArray, transcript);
        DeviceOptions options;
        options.login = LoginMode(login);
        options.storeFails = storeFails;
        options.restartDelay = std::chrono::milliseconds(restartMs);
        // The key file ends in a line feed; the echo command carries it inside the quotes.
        Station station(options, kClockScale);

        station.window->pushButton_25->click();
        // The argument is the number of result boxes to expect. A login failure ends without one,
        // so waiting for a box there would run into the timeout. QTRY keeps the event loop
        // turning, which the window needs in order to show the run's progress.
        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(ending == "login failure" ? 0 : 1), 20000);

        PC_software& w = *station.window;
        QCOMPARE(station.received(), transcript);
        QCOMPARE(station.schedulePauses(), schedule(login == int(LoginMode::Second), ending));
        QCOMPARE(w.pushButton_25->text(), QString("Start\n Certificate"));
        // Qt draws a bar whose minimum and maximum are both 0 as a moving busy bar. A range of 0
        // to 1 therefore shows that the bar is at rest after the run, with 1 for a pass and 0 for
        // the other endings.
        QCOMPARE(w.progressBar->minimum(), 0);
        QCOMPARE(w.progressBar->maximum(), 1);
        QCOMPARE(w.progressBar->value(), ending == "pass" ? 1 : 0);
        if (ending == "pass") {
            QCOMPARE(w.label_2->text(), QString("Successful"));
            QCOMPARE(w.label_2->styleSheet(), QString("color:green"));
            QCOMPARE(station.box->shown(), QStringList{"PASS/Result/0"});
            // The extra "\n" is the one echo adds behind its argument. value_or("") turns a key
            // that was never stored into a plain mismatch instead of reading an empty optional.
            QCOMPARE(station.device.storedKey().value_or(""), Station::kKey.toStdString() + "\n");
        } else if (ending == "fail") {
            QCOMPARE(w.label_2->text(), QString("Fail!"));
            QCOMPARE(w.label_2->styleSheet(), QString("color:red"));
            QCOMPARE(station.box->shown(), QStringList{"FAIL/Result/16"});
        } else {
            QCOMPARE(w.label_2->text(), QString("System not ready! Please check and try again!"));
            QCOMPARE(w.label_2->styleSheet(), QString("color:red"));
            QVERIFY(station.box->shown().isEmpty());
            // The path is filled in only after the login has passed: the test without a key file
            // finds the folder here, while a failed login leaves it empty.
            QVERIFY(w.file_path.isEmpty());
        }
        // No ending closes the port, so the operator can press again without reconnecting.
        QVERIFY(w.ser.isOpen());
    }

    // Each check judges only what the device answers to its own command: nothing printed
    // before it (boot log, service messages, a stale prompt) counts, and a character split
    // across two reads is no noise.
    void shouldJudgeEachCheckByItsOwnReplyOnly_data()
    {
        QTest::addColumn<DeviceOptions>("options");
        QTest::addColumn<QString>("ending");
        DeviceOptions base;
        base.restartDelay = 100ms;

        DeviceOptions storeError = base;
        storeError.storeFails = true;
        storeError.chatter["teeStoreKey"] =
            "teeStoreKey: error: cannot create /factory/client.key.bin\r\n";
        storeError.factoryFiles.erase("client.key.bin");
        QTest::newRow("a failing store that names the key file") << storeError << "fail";

        DeviceOptions verboseRm = base;
        verboseRm.storeFails = true;
        verboseRm.verboseRm = true;
        QTest::newRow("a verbose rm while the store failed") << verboseRm << "fail";

        DeviceOptions strayBytes = base;
        strayBytes.chatter["restart"] = "booting\xFF\xFF\r\n";
        QTest::newRow("stray bytes in the restart log") << strayBytes << "pass";

        DeviceOptions lateLog = base;
        lateLog.chatterLater["restart"] = "service up\xFF\r\n";
        QTest::newRow("stray bytes after the restart's prompt") << lateLog << "pass";

        DeviceOptions stalePrompt = base;
        stalePrompt.login = LoginMode::Never;
        stalePrompt.latePrompt = "root@tovaro:~# ";
        QTest::newRow("a prompt printed once before the press") << stalePrompt << "login failure";

        DeviceOptions banner = base;
        banner.login = LoginMode::Never;
        banner.banner = "Welcome\r\nroot@tovaro:~# ";
        QTest::newRow("a banner with a prompt, then silence") << banner << "login failure";

        DeviceOptions splitPrompt = base;
        splitPrompt.promptPrefix = "Welcome \u2713 ";
        splitPrompt.splitCharacterPause = 20ms;
        QTest::newRow("a prompt split inside a character") << splitPrompt << "pass";

        DeviceOptions splitListing = base;
        splitListing.factoryFiles["a\u2713.txt"] = "x";
        splitListing.splitCharacterPause = 20ms;
        QTest::newRow("a listing split inside a character") << splitListing << "pass";

        // The key check takes client.key.bin only as a whole entry of the listing.
        for (const auto& [name, style] :
             {std::pair{"a coloured listing", devicesim::ListingStyle::Coloured},
              std::pair{"a listing one name a line", devicesim::ListingStyle::OnePerLine},
              std::pair{"a listing in columns", devicesim::ListingStyle::Columns}}) {
            DeviceOptions listing = base;
            listing.listingStyle = style;
            QTest::newRow(name) << listing << "pass";
        }
        DeviceOptions slowListing = base;
        slowListing.listingStyle = devicesim::ListingStyle::Coloured;
        slowListing.bytePacing = 200us;  // the entry arrives over many reads
        QTest::newRow("a listing one byte a write") << slowListing << "pass";

        DeviceOptions partOnly = base;
        partOnly.storeFails = true;
        partOnly.chatter["ls"] = "client.key.bin.part\r\n";
        QTest::newRow("only a part file listed") << partOnly << "fail";

        DeviceOptions pathInLog = base;
        pathInLog.storeFails = true;
        pathInLog.chatter["ls"] = "teeStoreKey: open /factory/client.key.bin failed\r\n";
        QTest::newRow("the key's path in a log line") << pathInLog << "fail";

        DeviceOptions daemonLine = base;
        daemonLine.storeFails = true;
        daemonLine.chatter["ls"] = "keyd[231]: cannot load client.key.bin\r\n";
        QTest::newRow("a daemon's line names the key as a word") << daemonLine << "fail";
    }

    void shouldJudgeEachCheckByItsOwnReplyOnly()
    {
        QFETCH(DeviceOptions, options);
        QFETCH(QString, ending);
        Station station(options, kClockScale);
        // The stale output is on the line before the run begins.
        if (!options.banner.empty() || !options.latePrompt.empty()) {
            // Pressing any earlier could let the stale prompt arrive during the run, where it
            // would look like an answer. The wait compares the bytes waiting at the port with all
            // that the device has sent; the test for an empty `sent` keeps 0 >= 0 from ending the
            // wait before the device has printed anything.
            QTRY_VERIFY_WITH_TIMEOUT(
                !station.device.sent().empty() &&
                    station.bytesWaiting() >= qint64(station.device.sent().size()),
                20000);
        }

        station.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(ending == "login failure" ? 0 : 1), 20000);

        const QString status = station.window->label_2->text();
        if (ending == "pass") {
            QCOMPARE(station.box->shown(), QStringList{"PASS/Result/0"});
            QVERIFY(station.passIsTrue());
        } else if (ending == "fail") {
            QCOMPARE(status, QString("Fail!"));
            QCOMPARE(station.box->shown(), QStringList{"FAIL/Result/16"});
        } else {
            QCOMPARE(status, QString("System not ready! Please check and try again!"));
            // Nothing destructive went to a device that never answered.
            QCOMPARE(station.received(), run_script::sent(run_script::loginCheck({0, 0})));
        }
    }

    // Every key file is either stored byte-exact or refused before anything destructive.
    void shouldStoreEveryKeyByteExactOrRefuseIt_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("stored");  // null: refused
        QTest::newRow("LF") << "inline" << QByteArray("AAA\nBBB") << QByteArray("AAA\nBBB\n");
        QTest::newRow("trailing line feed")
            << "inline" << QByteArray("AAA\nBBB\n") << QByteArray("AAA\nBBB\n\n");
        QTest::newRow("CR LF") << "inline" << QByteArray("AAA\r\nBBB\r\n")
                               << QByteArray("AAA\nBBB\n\n");
        QTest::newRow("lone CR") << "inline" << QByteArray("AAA\rBBB") << QByteArray("AAA\nBBB\n");
        QTest::newRow("empty") << "inline" << QByteArray("") << QByteArray();
        QTest::newRow("quotes that would run commands")
            << "inline" << QByteArray("A'; rm -rf /factory ;'B\n'")
            << QByteArray("A'; rm -rf /factory ;'B\n'\n");
        // Only printable ASCII is the same on every device's locale and every PC's code page.
        QTest::newRow("Chinese text")
            << "inline" << QByteArray("\xE4\xB8\xAD\xE6\x96\x87") << QByteArray();
        QTest::newRow("U+2010") << "inline"
                                << QByteArray(
                                       "AB\xE2\x80\x90"
                                       "CD")
                                << QByteArray();
        QTest::newRow("e acute") << "inline" << QByteArray("caf\xC3\xA9") << QByteArray();
        QTest::newRow("a tab") << "inline" << QByteArray("AB\tCD") << QByteArray();
        // What an interactive bash's history expansion would rewrite.
        QTest::newRow("^ starting a line") << "inline" << QByteArray("AB\n^CD^EF") << QByteArray();
        QTest::newRow("! inside a line") << "inline" << QByteArray("AB\nC!!D") << QByteArray();
        QTest::newRow("a line of 1,001 bytes")
            << "inline" << QByteArray("A\n") + QByteArray(1000, 'K') + "\nB" << QByteArray();
        QTest::newRow("a line of 1,000 bytes")
            << "inline" << QByteArray("A\n") + QByteArray(999, 'K') + "\nB"
            << QByteArray("A\n") + QByteArray(999, 'K') + "\nB\n";
        QTest::newRow("a character GBK cannot encode")
            << "inline" << QByteArray("KEY \xF0\x9F\x94\x91") << QByteArray();
        QTest::newRow("a directory in its place") << "directory" << QByteArray() << QByteArray();
        if (::geteuid() != 0)
            QTest::newRow("no permission") << "unreadable" << QByteArray("KEY") << QByteArray();
        QTest::newRow("the sample key") << "sample" << QByteArray() << QByteArray("sample");
        QTest::newRow("1 MiB") << "big" << QByteArray() << QByteArray("big");
    }

    void shouldStoreEveryKeyByteExactOrRefuseIt()
    {
        QFETCH(QString, source);
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, stored);
        if (source == "sample") {
            QFile sample(QFINDTESTDATA("../../devicesim/sample/Tovaro_5816K.key.encrypted"));
            QVERIFY(sample.open(QIODevice::ReadOnly));
            file = sample.readAll();
            // A sample that was changed or had its line ends converted is caught here, rather than
            // as a puzzling mismatch after a whole run.
            QCOMPARE(file.size(), 2379);
            stored = file + "\n";
        } else if (source == "big") {
            // Each line is 64 bytes with its line feed, far below the line limit, and 16,384 of
            // them make exactly 1,048,576 bytes. So the row tests the total size alone.
            const QByteArray line = QByteArray(63, 'k') + "\n";
            while (file.size() < (1 << 20))
                file += line;
            stored = file + "\n";
        }
        DeviceOptions options;
        options.restartDelay = 100ms;
        Station station(options, kClockScale, false, file);
        const QString key = station.dir.filePath("Tovaro_5816K.key.encrypted");
        // The name still exists in the folder but can no longer be read as a file, which is a
        // different case from a missing key.
        if (source == "directory")
            QVERIFY(QFile::remove(key) &&
                    QDir(station.dir.path()).mkdir("Tovaro_5816K.key.encrypted"));
        if (source == "unreadable")
            QVERIFY(QFile::setPermissions(key, {}));

        station.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(1), 30000);

        // Only the first word of each command is kept, as the order of programs is enough to show
        // that no text from the key was run as one.
        QStringList programs;
        for (const auto& argv : station.device.executed())
            programs << QString::fromStdString(argv.empty() ? "" : argv.front());
        if (stored.isNull()) {
            // The key is judged after the login and the cd, but before echo and stop. A refused
            // key therefore leaves exactly these two lines on the device, and the old
            // client.key.bin is still in place.
            QCOMPARE(station.received(), QByteArray("root\rcd /home/root/\r"));
            QVERIFY(!station.device.storedKey());
            QVERIFY(station.device.exists("/factory/client.key.bin"));
            QCOMPARE(station.box->shown(), QStringList{"FAIL/Result/16"});
            QCOMPARE(station.window->label_2->styleSheet(), QString("color:red"));
            // Only the start of the text is compared because the reason after it differs from row
            // to row. The full path goes into the tool tip.
            QVERIFY(station.window->label_2->text().startsWith("Key file "));
            QCOMPARE(station.window->label_2->toolTip(), key);
            return;
        }
        QCOMPARE(QByteArray::fromStdString(station.device.storedKey().value_or("")), stored);
        // The device ran the script's commands and nothing that came from inside the key.
        QCOMPARE(programs.mid(0, 7),
                 QStringList({"cd", "echo", "stop", "teeStoreKey", "rm", "rm", "restart"}));
        // The key check may ask for the listing once or twice, depending on how soon the device is
        // ready, so both are accepted. Any other program after the restart fails the test.
        QVERIFY(programs.mid(7) == QStringList{"ls"} ||
                programs.mid(7) == QStringList({"ls", "ls"}));
        if (source != "big")  // a megabyte of echo may outlast the key check's wait
            QCOMPARE(station.box->shown(), QStringList{"PASS/Result/0"});
    }

    void shouldSendNothingDestructiveWithoutAKey()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        Station station(options, kClockScale);
        QVERIFY(QFile::remove(station.dir.filePath("Tovaro_5816K.key.encrypted")));

        station.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(1), 20000);

        QCOMPARE(station.received(), QByteArray("root\rcd /home/root/\r"));
        QVERIFY(station.device.exists("/factory/client.key.bin"));
        QCOMPARE(station.window->label_2->text(), QString("Key file not found"));
        QCOMPARE(station.window->label_2->toolTip(),
                 station.dir.filePath("Tovaro_5816K.key.encrypted"));
        QCOMPARE(station.window->label_2->styleSheet(), QString("color:red"));
        QCOMPARE(station.box->shown(), QStringList{"FAIL/Result/16"});
        QCOMPARE(station.window->file_path, station.dir.path());
    }

    void shouldStartNoRunWhileTheResultBoxIsOpen()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        Station station(options, kClockScale, /*holdBox=*/true);
        station.window->pushButton_25->click();
        QVERIFY(station.box->waitForShown(1, 20s));
        // The button gets its start text back while the box is still open, so it invites a press.
        // This is the state in which a second run could begin.
        QTRY_COMPARE(station.window->pushButton_25->text(), QString("Start\n Certificate"));
        const QByteArray before = station.received();

        station.window->pushButton_25->click();
        // Something that must not happen cannot be polled for, so the test gives it time. At this
        // clock 200 ms stand for 4 s of schedule, while the first pause of 0.2 s takes only 10 ms,
        // so a second run would have sent its login by now.
        QTest::qWait(200);
        // The 1 is the first run, which holds the guard until its box is dismissed.
        QCOMPARE(runGuardValue(), 1);
        station.box->dismiss();
        QTRY_COMPARE(runGuardValue(), 0);

        QCOMPARE(station.received(), before);
        QCOMPARE(station.box->shown().size(), 1);
    }

    void shouldEndAsLinkLostWhenTheOperatorDisconnectsMidRun()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        Station station(options, kClockScale);
        // Parks the run in the 15 s pause before the key check, so that the disconnect always
        // falls at the same step and not wherever the run happens to be.
        PauseHold gate(*station.pause, 15);
        station.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 20000);

        station.window->pushButton_2->click();  // Disconnect
        QVERIFY(!station.window->ser.isOpen());
        station.window->pushButton_25->click();
        // Checked before the gate opens, because the parked run writes its own ending into the
        // same label once it goes on.
        QTRY_COMPARE(station.window->label_2->text(), QString("Com port not connect !"));
        QCOMPARE(station.window->label_2->styleSheet(), QString("color:red"));
        gate.release();

        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(1), 20000);
        QCOMPARE(station.box->shown(), QStringList{"FAIL/Result/16"});
        QCOMPARE(station.window->label_2->text(), kConnectionLost);
        QCOMPARE(station.window->progressBar->maximum(), 1);
        QCOMPARE(station.window->progressBar->value(), 0);
        QVERIFY(!station.received().contains("ls /factory"));
    }

    void shouldEndAsLinkLostWhenTheDeviceHangsUp()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        options.hangupAfter = {"stop"};
        Station station(options, kClockScale);

        station.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(1), 20000);

        QCOMPARE(station.box->shown(), QStringList{"FAIL/Result/16"});
        QCOMPARE(station.window->label_2->text(), kConnectionLost);
        // The device drops the line after stop, one step before the key store and before the
        // folder is wiped. The run must notice the loss before it gets as far as the rm.
        QVERIFY(!station.received().contains("rm -rf"));
    }

    // The operator unplugs on seeing the verdict, or the device drops the line once it has
    // answered the last check: nothing more is sent, so the verdict and its ending stand.
    void shouldKeepTheVerdictWhenTheDeviceHangsUpAfterAnswering_data()
    {
        QTest::addColumn<int>("login");
        QTest::addColumn<QString>("ending");
        QTest::newRow("after the listing") << int(LoginMode::Always) << "pass";
        QTest::newRow("inside the login failure's ending")
            << int(LoginMode::Never) << "login failure";
    }

    void shouldKeepTheVerdictWhenTheDeviceHangsUpAfterAnswering()
    {
        QFETCH(int, login);
        QFETCH(QString, ending);
        DeviceOptions options;
        options.restartDelay = 100ms;
        options.login = LoginMode(login);
        Station station(options, kClockScale);
        // The first pause after the last check: the listing's, or the login failure's first.
        const QByteArray lastCheck = ending == "pass" ? "ls /factory\r" : "root\rroot\r";
        std::atomic<bool> hungUp{false};
        // The hook gets the schedule's own seconds, not the scaled ones, so it can be compared
        // with 0.2 exactly.
        station.pause->setHook([&](int, double seconds, StopToken& stop) {
            if (seconds != 0.2 || hungUp || !station.received().endsWith(lastCheck))
                return;
            hungUp = true;
            station.device.stop();
            // Holds the run inside its pause until the hang-up stops the token. Without this the
            // run might finish before it noticed the loss, and the test would prove nothing about
            // the verdict. The minute is longer than the 20 s allowed below, so a missed hang-up
            // fails the test.
            stop.sleepFor(60s);  // until the run has seen the hang-up
        });

        station.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(ending == "pass" ? 1 : 0), 20000);

        PC_software& w = *station.window;
        QVERIFY(hungUp);
        QCOMPARE(station.received().right(lastCheck.size()), lastCheck);
        QCOMPARE(w.progressBar->maximum(), 1);
        QCOMPARE(w.pushButton_25->text(), QString("Start\n Certificate"));
        if (ending == "pass") {
            QCOMPARE(w.label_2->text(), QString("Successful"));
            QCOMPARE(w.label_2->styleSheet(), QString("color:green"));
            QCOMPARE(w.progressBar->value(), 1);
            QCOMPARE(station.box->shown(), QStringList{"PASS/Result/0"});
        } else {
            QCOMPARE(w.label_2->text(), QString("System not ready! Please check and try again!"));
            QCOMPARE(w.label_2->styleSheet(), QString("color:red"));
            QCOMPARE(w.progressBar->value(), 0);
            QVERIFY(station.box->shown().isEmpty());
        }
    }

    // The operator moves the cable to another device, or reconnects, in the middle of a run:
    // the run ends at once, in its pause, and nothing more reaches either device.
    void shouldNeverContinueARunOnAnotherConnection_data()
    {
        QTest::addColumn<double>("parkedAt");
        QTest::addColumn<QByteArray>("lastSent");  // what the run sent before that pause
        QTest::addColumn<bool>("samePort");
        const QByteArray store = "teeStoreKey -g -e -f Device.key.encrypted\r";
        QTest::newRow("another port, after the key store") << 2.0 << store << false;
        QTest::newRow("another port, before the key check")
            << 15.0 << QByteArray("restart\r") << false;
        QTest::newRow("the same port again, before the key check")
            << 15.0 << QByteArray("restart\r") << true;
    }

    void shouldNeverContinueARunOnAnotherConnection()
    {
        QFETCH(double, parkedAt);
        QFETCH(QByteArray, lastSent);
        QFETCH(bool, samePort);
        DeviceOptions options;
        options.restartDelay = 100ms;
        devicesim::SimulatedDevice other(options);
        other.start();
        Station station(options, kClockScale, false, Station::kKey,
                        {QString::fromStdString(other.slavePath())});
        // A minute at the parked pause: only the connection closing can end it in time.
        std::atomic<bool> parked{false};
        station.pause->setHook([&](int, double seconds, StopToken& stop) {
            if (seconds == parkedAt && !parked.exchange(true))
                stop.sleepFor(60s);
        });
        station.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(parked, 20000);
        // The device has read all the run sent before it parked.
        QVERIFY(station.device.waitForReceived(lastSent.toStdString(), 20s));
        const QByteArray before = station.received();
        QVERIFY(before.endsWith(lastSent));

        PC_software& w = *station.window;
        w.pushButton->click();
        w.comboBox->setCurrentIndex(samePort ? 0 : 1);
        w.pushButton_2->click();  // Disconnect
        w.pushButton_2->click();  // Connect
        QVERIFY(w.ser.isOpen());

        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(1), 20000);
        QCOMPARE(station.box->shown(), QStringList{"FAIL/Result/16"});
        QCOMPARE(w.label_2->text(), kConnectionLost);
        QCOMPARE(w.label_2->styleSheet(), QString("color:red"));
        QTest::qWait(50);
        QCOMPARE(station.received(), before);
        QCOMPARE(QByteArray::fromStdString(other.received()), QByteArray());
    }

    // A device unplugged during the long pause before the key check ends the run there, through
    // the link's own watch: the run starts no thread besides its own.
    void shouldEndAtOnceWhenTheDeviceHangsUpInAPause()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        Station station(options, kClockScale);
        std::atomic<bool> parked{false};
        station.pause->setHook([&](int, double seconds, StopToken& stop) {
            if (seconds == 15.0 && !parked.exchange(true))
                stop.sleepFor(60s);
        });
        station.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(parked, 20000);

        station.device.stop();

        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(1), 20000);
        QCOMPARE(station.box->shown(), QStringList{"FAIL/Result/16"});
        QCOMPARE(station.window->label_2->text(), kConnectionLost);
        QVERIFY(!station.received().contains("ls /factory"));
        QCOMPARE(station.threadStarts.load(), 2);  // the link's watch at Connect, and the run
    }

    // A PC out of threads (a process limit): the press fails before anything is sent, the tool
    // stays up, and the next press with threads to spare provisions the device.
    void shouldFailWithoutACrashWhenAThreadCannotStart()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        devicesim::SimulatedDevice device(options);
        QTemporaryDir dir;
        QVERIFY(startWithKey(device, dir));
        auto box = std::make_shared<RecordingResultBox>();
        std::atomic<bool> failing{false};
        const ThreadStart start = [&](std::function<void()> body) {
            if (failing)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        };
        PC_software w(PC_software::Platform{std::make_shared<RecordingPause>(kClockScale), box,
                                            dir.path(), start});
        w.show();
        w.pushButton_2->click();
        QVERIFY(w.ser.isOpen());
        failing = true;  // Connect has started the link's watch; the run's thread fails

        w.pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(box->shown().isEmpty() && runGuardValue() == 0 &&
                                     w.label_2->text() ==
                                         "PC out of resources! Close programs, "
                                         "try again.",
                                 20000);
        QCOMPARE(w.label_2->styleSheet(), QString("color:red"));
        QCOMPARE(box->shown(), QStringList{});
        QCOMPARE(QByteArray::fromStdString(device.received()), QByteArray());

        failing = false;
        w.pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(box->shown().size() == 1 && runGuardValue() == 0, 20000);
        QCOMPARE(box->shown().last(), QString("PASS/Result/0"));
        QTRY_COMPARE(w.label_2->text(), QString("Successful"));
    }

    // The operator closes the window while the real result box is open: the event loop ends
    // as for any close, and the window's teardown frees the run blocked in the box.
    void shouldQuitWhileTheResultBoxIsOpen()
    {
        DeviceOptions options;
        options.restartDelay = 100ms;
        devicesim::SimulatedDevice device(options);
        QTemporaryDir dir;
        QVERIFY(startWithKey(device, dir));
        // The null box makes the window show its real message box. The device and the folder are
        // declared before the window, so they outlive the run that its destruction has to end.
        auto window = std::make_unique<PC_software>(PC_software::Platform{
            std::make_shared<RecordingPause>(kClockScale), nullptr, dir.path()});
        window->show();
        window->pushButton_2->click();
        window->pushButton_25->click();
        const auto openBox = [] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (qobject_cast<QMessageBox*>(widget) && widget->isVisible())
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(openBox(), 20000);
        QCOMPARE(runGuardValue(), 1);

        // Posted rather than called, since the close must happen inside exec(): a quit requested
        // before the loop runs has no effect. The window as context drops the call if the window
        // is gone by then.
        QTimer::singleShot(0, window.get(), [&] { window->close(); });
        QTimer guard;
        guard.setSingleShot(true);
        // Ends a loop that the close failed to end, after 10 s. The code 99 tells that case from
        // the normal 0, so the test fails instead of hanging.
        connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
        guard.start(10000);
        QCOMPARE(QApplication::exec(), 0);

        window.reset();
        // Compared at once, without polling: destroying the window must not return before the run
        // blocked in the box has ended.
        QCOMPARE(runGuardValue(), 0);
        QVERIFY(!openBox());
    }

    // Closing the window stops the run at its next step; nothing reaches the device after.
    void shouldStopTheRunWhenTheWindowGoes_data()
    {
        QTest::addColumn<double>("parkedAt");
        QTest::addColumn<QByteArray>("lastSent");  // what the run sent before it parked
        QTest::newRow("first pause") << 0.2 << QByteArray();
        QTest::newRow("before the key check") << 15.0 << QByteArray("restart\r");
        // No pause has a negative length, so -1 parks nowhere; the test then waits for the held
        // box instead.
        QTest::newRow("result box open") << -1.0 << QByteArray("ls /factory\r");
    }

    void shouldStopTheRunWhenTheWindowGoes()
    {
        QFETCH(double, parkedAt);
        QFETCH(QByteArray, lastSent);
        DeviceOptions options;
        options.restartDelay = 100ms;
        Station station(options, kClockScale, /*holdBox=*/true);
        // A minute of real time at the parked pause: only the window going away ends it.
        std::atomic<bool> parked{false};
        station.pause->setHook([&](int, double seconds, StopToken& stop) {
            if (seconds == parkedAt) {
                parked = true;
                stop.sleepFor(60s);
            }
        });
        station.window->pushButton_25->click();
        if (parkedAt < 0)
            QVERIFY(station.box->waitForShown(1, 20s));
        else
            QTRY_VERIFY_WITH_TIMEOUT(parked, 20000);
        // For the first pause `lastSent` is empty, as nothing goes out before it, and this wait
        // and the endsWith() below hold trivially. What counts in that row is that the transcript
        // does not grow afterwards.
        QVERIFY(station.device.waitForReceived(lastSent.toStdString(), 20s));
        const QByteArray before = station.received();
        QVERIFY(before.endsWith(lastSent));

        station.window.reset();

        // The guard must be free as soon as reset() returns, so the teardown both wakes the run
        // from its minute and waits for its end. A run left behind would go on using a window that
        // no longer exists.
        QCOMPARE(runGuardValue(), 0);
        QTest::qWait(100);
        QCOMPARE(station.received(), before);
    }
};

QTEST_MAIN(ProvisioningTest)
#include "tst_provisioning.moc"
