// After every ending of a real run the window looks as it does without a pacer, and the busy
// bar animates no more.
#include <QProgressBar>
#include <QtTest>

#include "app/Test_Tool.h"
#include "app/busy_bar_pacer.h"
#include "busy_bar_probes.h"
#include "pause_hold.h"
#include "provision/run_guard.h"
#include "station.h"
#include "test_window.h"

using devicesim::DeviceOptions;
using devicesim::LoginMode;
using namespace std::chrono_literals;

namespace {

enum class Fault { None, DisconnectAtRestart };

}  // namespace

// Lets the enum travel in a QVariant, which the Fault column and its QFETCH depend on.
Q_DECLARE_METATYPE(Fault)

class BusyBarEndingsTest : public QObject {
    Q_OBJECT

private slots:
    // The run's thread may still hold the guard when a test returns, and the next row's run would
    // then be refused.
    void cleanup() { QTRY_COMPARE(runGuardValue(), 0); }

    // Each ending of a real run, first in the tool's window, then in a window like it without a
    // pacer, on the same station: they look the same, and the tool's window animates no more.
    void shouldLeaveTheWindowAsWithoutAPacerAfterEachEnding_data()
    {
        QTest::addColumn<int>("login");
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<QByteArray>("keyFile");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<QString>("status");
        const QByteArray key = Station::kKey;
        const int always = int(LoginMode::Always);
        QTest::newRow("PASS") << always << false << key << Fault::None << 1 << "Successful";
        QTest::newRow("FAIL") << always << true << key << Fault::None << 1 << "Fail!";
        // Expects no box: this ending is told by the status line alone. The status column holds
        // just the beginning of the text.
        QTest::newRow("login failure")
            << int(LoginMode::Never) << false << key << Fault::None << 0 << "System not ready!";
        QTest::newRow("connection lost")
            << always << false << key << Fault::DisconnectAtRestart << 1 << "Connection lost!";
        // 0xF0 is not below 0x80, so the key check answers NotAscii, whose text is the status
        // expected here.
        QTest::newRow("key refused")
            << always << false << QByteArray("KEY \xF0\x9F\x94\x91") << Fault::None << 1
            << "Key file holds a character other than ASCII";
    }

    void shouldLeaveTheWindowAsWithoutAPacerAfterEachEnding()
    {
        QFETCH(int, login);
        QFETCH(bool, storeFails);
        QFETCH(QByteArray, keyFile);
        QFETCH(Fault, fault);
        QFETCH(int, boxes);
        QFETCH(QString, status);
        DeviceOptions options;
        options.login = LoginMode(login);
        options.storeFails = storeFails;
        options.restartDelay = 50ms;
        Station station(options, 0.05, false, keyFile);
        PauseHold hold(*station.pause);

        // One run in `window`: paced or not while busy; the fault comes at the restart's pause.
        const auto run = [&](PC_software& window, int boxesBefore) -> QImage {
            // Null in the window whose pacer was deleted, which skips the two pacer checks below.
            auto* pacer = window.progressBar->findChild<BusyBarPacer*>();
            // Set before the click and relative to the count so far, because both windows share
            // one pause: after 7 pauses the hold is set at 9, not at 2.
            hold.holdAt(station.pause->count() + 2);  // just after the bar turned busy
            window.pushButton_25->click();
            // QVERIFY returns no value and so cannot be used in a lambda that returns an image; a
            // failed step gives a null image, which the caller checks.
            if (!QTest::qWaitFor([&] { return hold.isHolding(); }, 10000))
                return {};
            if (pacer && !QTest::qWaitFor([&] { return pacer->pacedAnimation(); }, 10000))
                return {};
            if (pacer && pacer->pacedAnimation()->state() != QAbstractAnimation::Paused)
                return {};
            // The next hold is set before the release, since the run moves on at once and could
            // otherwise be past that pause already.
            hold.holdAt(-1, fault == Fault::DisconnectAtRestart ? 15.0 : -1);
            hold.release();
            if (fault == Fault::DisconnectAtRestart) {
                if (!QTest::qWaitFor([&] { return hold.isHolding(); }, 10000))
                    return {};
                // Pressed while the run is held, so the connection goes at the same step every
                // time.
                window.pushButton_2->click();
                hold.release();
            }
            if (!QTest::qWaitFor(
                    [&] { return runEnded(window, *station.box, boxesBefore + boxes); }, 20000))
                return {};
            return window.grab().toImage();
        };

        PC_software& paced = *station.window;
        const QImage pacedLook = run(paced, 0);
        QVERIFY(!pacedLook.isNull());
        QVERIFY2(paced.label_2->text().startsWith(status), qPrintable(paced.label_2->text()));
        auto* pacer = paced.progressBar->findChild<BusyBarPacer*>();
        // The pacer and the style may stop a few event loop turns after the run has ended, hence
        // the retries.
        QTRY_VERIFY(!pacer->isTicking());
        QTRY_VERIFY(!styleAnimation(paced.progressBar));
        // The bar owns the counter, having been passed to it as parent.
        const UpdateCounter* updates = new UpdateCounter(paced.progressBar);
        // Keeps the event loop turning, so that an animation still alive has time to send an
        // update and be counted.
        QTest::qWait(300);
        QCOMPARE(updates->count(), 0);
        QCOMPARE(paced.grab().toImage(), pacedLook);

        // The button toggles the connection: after a lost connection the port is already closed,
        // and a press would open it again.
        if (paced.ser.isOpen())
            paced.pushButton_2->click();  // the port is the other window's now
        PC_software unpaced(PC_software::Platform{station.pause, station.box, station.dir.path()});
        // Removed before the window is shown, so the pacer is the one intended difference between
        // the two windows.
        delete unpaced.progressBar->findChild<BusyBarPacer*>();
        unpaced.show();
        // A style may draw an inactive window differently, which would upset the comparison of
        // images.
        QVERIFY(QTest::qWaitForWindowActive(&unpaced));
        unpaced.pushButton_2->click();
        QVERIFY(unpaced.ser.isOpen());
        // Both windows report to the same box counter, so this run starts from what the first one
        // left: with one box per run it waits for a total of 2.
        const QImage unpacedLook = run(unpaced, boxes);
        QVERIFY(!unpacedLook.isNull());
        QCOMPARE(unpaced.label_2->text(), paced.label_2->text());
        QCOMPARE(unpacedLook, pacedLook);
    }
};

QTEST_MAIN(BusyBarEndingsTest)
#include "tst_busy_bar_endings.moc"
