// Many presses, fast and slow devices, noisy lines: exactly the runs and the results that the
// rules of the run and of the wait give.
#include <QDir>
#include <QtTest>

#include <atomic>

#include "provision/run_guard.h"
#include "run_script.h"
#include "station.h"

using devicesim::DeviceOptions;
using devicesim::FloodKind;
using namespace std::chrono_literals;

namespace {

constexpr double kClockScale = 0.05;

}  // namespace

Q_DECLARE_METATYPE(DeviceOptions)

class LoadTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QTRY_COMPARE(runGuardValue(), 0); }

    // However many presses, and whenever they come, one run and one result.
    void shouldStartOneRunForManyPresses_data()
    {
        QTest::addColumn<int>("presses");          // after the first
        QTest::addColumn<bool>("atTheLongPause");  // or at once after the first
        QTest::newRow("5 quick presses") << 4 << false;
        QTest::newRow("500 presses while the run waits to check the key") << 500 << true;
    }

    void shouldStartOneRunForManyPresses()
    {
        QFETCH(int, presses);
        QFETCH(bool, atTheLongPause);
        DeviceOptions options;
        options.restartDelay = 50ms;
        Station station(options, kClockScale);
        PauseHold gate(*station.pause, 15);
        const int threadsBefore = runningThreads();
        const int descriptorsBefore = openDescriptors();

        station.window->pushButton_25->click();
        if (atTheLongPause)
            QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 20000);
        for (int i = 0; i < presses; ++i)
            station.window->pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(gate.reached(), 20000);
        // Every extra thread found the run active and ended; only the parked run is left, with
        // no thread of its own beside it (the link's watch was there before).
        QTRY_COMPARE_WITH_TIMEOUT(runningThreads(), threadsBefore + 1, 20000);
        gate.release();
        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(1), 20000);

        QCOMPARE(station.box->shown(), QStringList{"PASS/Result/0"});
        QCOMPARE(station.received(), run_script::deviceTranscript(1, Station::kKey, 1));
        QTRY_COMPARE_WITH_TIMEOUT(runningThreads(), threadsBefore, 20000);
        QCOMPARE(openDescriptors(), descriptorsBefore);
    }

    void shouldGiveTheResultTheWaitsRulesGive_data()
    {
        QTest::addColumn<DeviceOptions>("options");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<int>("logins");
        // >0: the device holds its output until the run begins the first pause of this length.
        QTest::addColumn<double>("answerInPause");
        DeviceOptions flood;
        flood.floodBytes = 256 * 1024;
        flood.floodKind = FloodKind::Text;
        flood.floodAfter = {"root", "ls"};
        flood.floodBeforeReply = true;
        // Both are read through it: its lines have no log prefix, so each is one entry of its
        // own and came between whole lines, as a daemon's writes do.
        QTest::newRow("a flood of text before both checks' replies") << flood << "PASS" << 1 << 0.0;
        flood.floodBeforeReply = false;
        QTest::newRow("a flood of text after both checks' replies") << flood << "PASS" << 1 << 0.0;
        DeviceOptions paced;
        paced.bytePacing = 20us;
        QTest::newRow("every byte on its own") << paced << "PASS" << 1 << 0.0;
        DeviceOptions noisy;
        noisy.noiseAroundReplies = true;
        QTest::newRow("non-UTF-8 noise around every reply") << noisy << "login failure" << 2 << 0.0;
        DeviceOptions noisyListing;
        noisyListing.noiseAfter = {"ls"};
        QTest::newRow("non-UTF-8 noise after the listing") << noisyListing << "FAIL" << 1 << 0.0;
        // Past the first 2 s wait, inside the 2 s pause after it.
        QTest::newRow("login answered after 3 s") << DeviceOptions{} << "PASS" << 2 << 2.0;
    }

    void shouldGiveTheResultTheWaitsRulesGive()
    {
        QFETCH(DeviceOptions, options);
        QFETCH(QString, verdict);
        QFETCH(int, logins);
        QFETCH(double, answerInPause);
        options.restartDelay = 50ms;
        Station station(options, kClockScale);
        std::atomic<bool> released{false};
        std::atomic<bool> answered{false};
        if (answerInPause > 0) {
            station.device.holdOutput();
            // On the run's thread: the pause begins only once the answer is on the line.
            station.pause->setHook([&](int, double seconds, StopToken&) {
                if (seconds != answerInPause || released.exchange(true))
                    return;
                station.device.releaseOutput();
                answered = station.device.waitForSent("root@", 20s);
            });
        }

        station.window->pushButton_25->click();
        const int boxes = verdict == "login failure" ? 0 : 1;
        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(boxes), 30000);
        QCOMPARE(answered.load(), answerInPause > 0);

        if (verdict == "login failure") {
            QCOMPARE(station.window->label_2->text(),
                     QString("System not ready! Please check and try again!"));
            QCOMPARE(station.received(), QByteArray("root\rroot\r"));
        } else {
            QCOMPARE(station.box->shown(),
                     QStringList{verdict == "PASS" ? "PASS/Result/0" : "FAIL/Result/16"});
            // The second login shows in the schedule as the 2 s pause before it; the device may
            // not see it, since the wait that then finds the answer discards unsent output.
            QCOMPARE(station.schedulePauses().value(3) == 2.0, logins == 2);
            QCOMPARE(station.device.storedKey().value_or(""), Station::kKey.toStdString() + "\n");
        }
    }
};

QTEST_MAIN(LoadTest)
#include "tst_load.moc"
