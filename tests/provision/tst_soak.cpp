// Two hundred runs in a row, the five endings taking turns: every verdict right, the guard
// idle after each, and no memory, descriptor or thread left behind.
#include <QDir>
#include <QFile>
#include <QtTest>

#include <array>

#include "provision/run_guard.h"
#include "station.h"

using devicesim::DeviceOptions;
using devicesim::LoginMode;
using namespace std::chrono_literals;

namespace {

constexpr double kClockScale = 0.01;
constexpr int kRuns = 200;

}  // namespace

class SoakTest : public QObject {
    Q_OBJECT

private slots:
    void shouldKeepEveryVerdictRightOverManyRuns()
    {
        DeviceOptions passing;
        passing.restartDelay = 20ms;
        DeviceOptions silent;
        silent.login = LoginMode::Never;
        DeviceOptions refusing;
        refusing.storeFails = true;
        devicesim::SimulatedDevice silentDevice(silent);
        devicesim::SimulatedDevice refusingDevice(refusing);
        silentDevice.start();
        refusingDevice.start();
        // The port list: the passing device, the silent one, the refusing one.
        Station station(passing, kClockScale, false, Station::kKey,
                        {QString::fromStdString(silentDevice.slavePath()),
                         QString::fromStdString(refusingDevice.slavePath())});
        PC_software& w = *station.window;
        w.pushButton->click();
        QVERIFY(w.ser.isOpen());
        const auto connectTo = [&](int port) {
            station.pacedDevice = std::array<const devicesim::SimulatedDevice*, 3>{
                &station.device, &silentDevice, &refusingDevice}[port];
            if (w.ser.isOpen())
                w.pushButton_2->click();
            w.comboBox->setCurrentIndex(port);
            w.pushButton_2->click();
            return w.ser.isOpen();
        };

        int descriptors = -1;
        const int threads = runningThreads();
        long residentAtStart = -1;
        int boxes = 0;
        QStringList verdicts;
        for (int run = 0; run < kRuns; ++run) {
            const int ending = run % 5;
            switch (ending) {
                case 0:  // success
                case 3:  // busy: a second press while the run is active
                    QVERIFY(connectTo(0));
                    w.pushButton_25->click();
                    if (ending == 3) {
                        QVERIFY(station.pause->waitForCount(station.pause->count() + 1));
                        w.pushButton_25->click();
                    }
                    ++boxes;
                    QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(boxes), 20000);
                    QCOMPARE(station.box->shown().last(), QString("PASS/Result/0"));
                    QCOMPARE(w.label_2->text(), QString("Successful"));
                    break;
                case 1:  // the link is not open
                    if (w.ser.isOpen())
                        w.pushButton_2->click();
                    w.pushButton_25->click();
                    QTRY_COMPARE(w.label_2->text(), QString("Com port not connect !"));
                    QCOMPARE(w.label_2->styleSheet(), QString("color:red"));
                    break;
                case 2:  // the key store fails
                    QVERIFY(connectTo(2));
                    w.pushButton_25->click();
                    ++boxes;
                    QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(boxes), 20000);
                    QCOMPARE(station.box->shown().last(), QString("FAIL/Result/16"));
                    QCOMPARE(w.label_2->text(), QString("Fail!"));
                    break;
                case 4:  // login failure
                    QVERIFY(connectTo(1));
                    w.pushButton_25->click();
                    QTRY_VERIFY_WITH_TIMEOUT(
                        station.runEnded(boxes) &&
                            w.label_2->text() == "System not ready! Please check and try again!",
                        20000);
                    break;
            }
            QTRY_COMPARE(runGuardValue(), 0);
            // Each run's thread is gone (the link's watch lives while the link is open), and
            // after each passing run (the link open on the same port) exactly the same
            // descriptors are open.
            QTRY_COMPARE(runningThreads(), threads - (w.ser.isOpen() ? 0 : 1));
            if (run == 10) {
                descriptors = openDescriptors();
                residentAtStart = statusKb("VmRSS");
            } else if (run > 10 && ending == 0) {
                QCOMPARE(openDescriptors(), descriptors);
            }
        }
        QCOMPARE(boxes, 2 * kRuns / 5 + kRuns / 5);
        const long residentAtEnd = statusKb("VmRSS");
        qInfo(
            "%d runs: resident memory %ld KiB after run 10, %ld KiB after run %d; %d descriptors "
            "and %d threads throughout",
            kRuns, residentAtStart, residentAtEnd, kRuns, descriptors, threads);
#ifndef TOVARO_SANITIZED
        // Sanitizers keep freed memory aside on purpose; only the plain build can tell a leak.
        QVERIFY2(residentAtEnd - residentAtStart < 2048, "resident memory grew by 2 MiB or more");
#endif
    }
};

QTEST_MAIN(SoakTest)
#include "tst_soak.moc"
