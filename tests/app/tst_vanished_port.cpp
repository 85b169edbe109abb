// The window lets go of a port whose device went away (an unplugged adapter), so that the
// adapter can come back under its old name; a port that only goes quiet stays open.
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "open_descriptors.h"
#include "optional_printing.h"
#include "provision/run_guard.h"
#include "pty_pair.h"
#include "station.h"
#include "test_window.h"

using devicesim::DeviceOptions;
using devicesim::LoginMode;
using namespace std::chrono_literals;

namespace {

// Shown when the device goes while no run is active; a loss during a run gives the text below
// instead.
const QString kUnplugged = QStringLiteral("Device unplugged! Connect again.");
const QString kConnectionLost = QStringLiteral("Connection lost! Check the device, try again.");

QStringList entries(const QComboBox& list)
{
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts << list.itemText(i);
    return texts;
}

}  // namespace

class VanishedPortTest : public QObject {
    Q_OBJECT

private slots:
    void init() { qputenv("TOVARO_SERIAL_PORTS", ""); }
    // Waits for the guard to fall back to 0, so that a run started by one test cannot reach into
    // the next.
    void cleanup() { QTRY_COMPARE(runGuardValue(), 0); }

    void shouldLetGoOfAPortWhoseDeviceWentWhileIdle()
    {
        PtyPair port;
        PtyPair replugged;
        QVERIFY(port.isValid() && replugged.isValid());
        qputenv("TOVARO_SERIAL_PORTS", port.path().toLocal8Bit());
        const auto w = makeTestWindow();
        // The test process may hold descriptors on this path itself, so they are recorded before
        // the connect. With one of its own, the check expects two while connected and the original
        // one after the hang-up.
        const QList<int> testOwn = descriptorsOn(port.path());
        w->pushButton_2->click();
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        QCOMPARE(descriptorsOn(port.path()).size(), testOwn.size() + 1);
        // What the port list will find once the adapter is back.
        qputenv("TOVARO_SERIAL_PORTS", (replugged.path() + ':' + port.path()).toLocal8Bit());

        // The new port list is already in place at this point, because the window rescans by
        // itself when it lets go. No scan button is pressed before the entries are checked.
        port.hangUp();

        QTRY_COMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
        QVERIFY(!w->ser.isOpen());
        QCOMPARE(descriptorsOn(port.path()), testOwn);
        QCOMPARE(entries(*w->comboBox), (QStringList{replugged.path(), port.path()}));
        // The replugged path comes first in the list and so becomes current. The next press of
        // Connect therefore opens it and not the port that hung up.
        QCOMPARE(w->comboBox->currentText(), replugged.path());
        QCOMPARE(w->label_2->text(), kUnplugged);
        QCOMPARE(w->label_2->styleSheet(), QStringLiteral("color:red"));
        // The connect toggle is the way back.
        w->pushButton_2->click();
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        StopToken stop;
        auto connection = w->ser.connection(stop);
        QVERIFY(connection);
        QVERIFY(replugged.send("up"));
        QCOMPARE(connection->read(8), std::optional<QByteArray>("up"));
    }

    void shouldKeepAPortThatOnlyGoesQuiet()
    {
        PtyPair port;
        QVERIFY(port.isValid());
        qputenv("TOVARO_SERIAL_PORTS", port.path().toLocal8Bit());
        const auto w = makeTestWindow();
        w->pushButton_2->click();
        // Sent while nothing reads. The same bytes must still be there after the wait, so the
        // window's check for a vanished device may not consume input.
        QVERIFY(port.send("late boot message\r\n"));

        QTest::qWait(int(4 * SerialPort::kGoneCheck.count()));

        QVERIFY(w->ser.isOpen());
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        QCOMPARE(w->label_2->text(), QStringLiteral("Waiting"));
        StopToken stop;
        auto connection = w->ser.connection(stop);
        QVERIFY(connection);
        QCOMPARE(connection->read(64), std::optional<QByteArray>("late boot message\r\n"));
    }

    // Unplugged while a run waits: the run ends as for any lost link, the window lets go of the
    // port, and the adapter, back under its name, gives a whole run.
    void shouldEndTheRunThenLetGoAndPassOnTheReplug_data()
    {
        // `parkedAt` picks the pause to stop in by its length in seconds. The hook compares it
        // with ==, so it must equal the value the run passes exactly.
        QTest::addColumn<int>("login");
        QTest::addColumn<double>("parkedAt");
        QTest::newRow("in the pause before the key check") << int(LoginMode::Always) << 15.0;
        QTest::newRow("in the login wait") << int(LoginMode::Never) << 0.01;
    }

    void shouldEndTheRunThenLetGoAndPassOnTheReplug()
    {
        QFETCH(int, login);
        QFETCH(double, parkedAt);
        QTemporaryDir dir;
        const QString adapter = dir.filePath("ttyUSB0");
        DeviceOptions options;
        options.restartDelay = 100ms;
        options.linkPath = adapter.toStdString();
        // Only the first device gets the row's login mode. The replugged one is built from the
        // untouched `options`, so it can complete a run even in the row whose first device never
        // logs in.
        DeviceOptions first = options;
        first.login = LoginMode(login);
        Station station(first, 0.05);
        PC_software& w = *station.window;
        QVERIFY(w.ser.isOpen());
        const QString pty = QString::fromStdString(station.device.slavePath());
        // Shows that the lookup does find the window's descriptor, without which the empty list
        // expected after the loss would prove nothing. The path is read before the device stops.
        QVERIFY(!descriptorsOn(pty).isEmpty());
        // A minute at the parked pause: only the loss of the link ends it in time.
        std::atomic<bool> parked{false};
        station.pause->setHook([&](int, double seconds, StopToken& stop) {
            // exchange() lets only the first matching pause park. The second run passes through
            // the same pause without being held for a minute.
            if (seconds == parkedAt && !parked.exchange(true))
                stop.sleepFor(60s);
        });
        qputenv("TOVARO_SERIAL_PORTS", QFile::encodeName(adapter));
        w.pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(parked, 20000);

        station.device.stop();

        // The limit of 20 s is well below the 60 s sleep, so the run can only end in time if the
        // lost link cuts the sleep short.
        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(1), 20000);
        QCOMPARE(station.box->shown(), QStringList{"FAIL/Result/16"});
        QTRY_COMPARE(w.pushButton_2->text(), QStringLiteral("Connect"));
        QVERIFY(!w.ser.isOpen());
        QCOMPARE(w.label_2->text(), kConnectionLost);
        QCOMPARE(w.label_2->styleSheet(), QStringLiteral("color:red"));
        QCOMPARE(descriptorsOn(pty), QList<int>());

        // The link path is the same as before, so the new device appears under the adapter's old
        // name and the entry in the list is valid again.
        devicesim::SimulatedDevice replugged(options);
        replugged.start();
        QCOMPARE(w.comboBox->currentText(), adapter);
        w.pushButton_2->click();
        QCOMPARE(w.pushButton_2->text(), QStringLiteral("Disconnect"));
        w.pushButton_25->click();
        QVERIFY(station.box->waitForShown(2, 30s));
        // The record runs over both runs, so the earlier FAIL stays in front of the new PASS.
        QCOMPARE(station.box->shown(), (QStringList{"FAIL/Result/16", "PASS/Result/0"}));
        // Checks the device's side as well: a PASS box alone would not show that a key was stored.
        QVERIFY(replugged.storedKey().has_value());
        QTRY_COMPARE(w.label_2->text(), QStringLiteral("Successful"));
    }
};

QTEST_MAIN(VanishedPortTest)
#include "tst_vanished_port.moc"
