// The window lets go of a port whose device went away (an unplugged adapter), so that the
// adapter can come back under its old name; a port that only goes quiet stays open.
#include <QAbstractItemView>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "link/port_source.h"
#include "open_descriptors.h"
#include "optional_printing.h"
#include "press_and_answer.h"
#include "provision/run_guard.h"
#include "pty_pair.h"
#include "stand_in_ports.h"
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
        StandInPorts adapters;
        PtyPair* port = adapters.plugAdapter("ttyUSB0");
        QVERIFY(port);
        qputenv("TOVARO_SERIAL_PORTS", adapters.list({"ttyUSB0", "ttyUSB1"}));
        const auto w = makeTestWindow();
        const QList<int> testOwn = descriptorsOn(port->path());
        w->pushButton_2->click();
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        QCOMPARE(descriptorsOn(port->path()).size(), testOwn.size() + 1);
        // Another adapter, plugged in meanwhile.
        PtyPair* other = adapters.plugAdapter("ttyUSB1");
        QVERIFY(other);

        QVERIFY(adapters.pull("ttyUSB0"));

        QTRY_COMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
        QVERIFY(!w->ser.isOpen());
        QCOMPARE(descriptorsOn(port->path()), testOwn);
        QCOMPARE(w->label_2->text(), kUnplugged);
        QCOMPARE(w->label_2->styleSheet(), QStringLiteral("color:red"));
        // The other port is there, but the list waits for the one that went.
        QCOMPARE(entries(*w->comboBox), (QStringList{adapters.path("ttyUSB1"),
                                                     adapters.path("ttyUSB0") + " (unplugged)"}));
        QCOMPARE(w->comboBox->currentIndex(), 1);
        // The connect toggle is the way back, once the operator picks the other port.
        w->comboBox->setCurrentIndex(0);
        w->pushButton_2->click();
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        StopToken stop;
        auto connection = w->ser.connection(stop);
        QVERIFY(connection);
        QVERIFY(other->send("up"));
        QCOMPARE(connection->read(8), std::optional<QByteArray>("up"));
        QCOMPARE(w->label_2->text(), QStringLiteral("Waiting"));
        QCOMPARE(w->label_2->styleSheet(), QString());
    }

    // The operator has the list open when alpha goes, connected or not: the open list keeps its
    // rows, so a click on the row that showed alpha picks alpha, never the port that would have
    // moved under the pointer. Once the list has closed it shows alpha as unplugged, and Connect
    // on it gives the Error box.
    void shouldKeepTheOpenListsRowsWhenAPortGoes_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::newRow("the connected port") << true;
        QTest::newRow("an idle port") << false;
    }

    void shouldKeepTheOpenListsRowsWhenAPortGoes()
    {
        QFETCH(bool, connected);
        StandInPorts adapters;
        QVERIFY(adapters.plugAdapter("alpha"));
        QVERIFY(adapters.plugAdapter("bravo"));
        qputenv("TOVARO_SERIAL_PORTS", adapters.list({"alpha", "bravo"}));
        const auto w = makeTestWindow();
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        if (connected)
            QCOMPARE(connectAnsweringError(*w), std::nullopt);
        QCOMPARE(w->ser.isOpen(), connected);
        QSignalSpy changed(w->findChild<PortSource*>(), &PortSource::listingChanged);
        QSignalSpy refilled(w->comboBox->model(), &QAbstractItemModel::rowsRemoved);
        QAbstractItemView* open = w->comboBox->view();
        QTest::mouseClick(w->comboBox, Qt::LeftButton);
        QVERIFY(open->isVisible());

        QVERIFY(adapters.pull("alpha"));

        // The link lets go of it at once; the list stays as it is, also once the watch has seen it
        // go.
        if (connected) {
            QTRY_COMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
            QCOMPARE(w->label_2->text(), kUnplugged);
            QCOMPARE(entries(*w->comboBox), adapters.paths({"alpha", "bravo"}));
        }
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(open->isVisible());
        QCOMPARE(refilled.count(), 0);
        QCOMPARE(entries(*w->comboBox), adapters.paths({"alpha", "bravo"}));
        // The operator's hand comes down on the row that showed alpha, a moment after the list
        // opened (a press and release at once would be the click that opened it).
        QTest::qWait(QApplication::doubleClickInterval());
        const QPoint row = open->visualRect(open->model()->index(0, 0)).center();
        QTest::mouseClick(open->viewport(), Qt::LeftButton, Qt::NoModifier, row);
        QVERIFY(!open->isVisible());
        const QString unplugged = adapters.path("alpha") + " (unplugged)";
        QTRY_COMPARE(w->comboBox->currentText(), unplugged);
        QCOMPARE(entries(*w->comboBox), QStringList{adapters.path("bravo")} << unplugged);

        const std::optional<QString> reason = connectAnsweringError(*w);
        QVERIFY(reason);
        QVERIFY2(reason->startsWith(adapters.path("alpha") + " is unplugged."),
                 qPrintable(*reason));
        QVERIFY(!w->ser.isOpen());
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
    }

    // The adapter that went stays selected, marked as unplugged, whatever else the list holds
    // and wherever the operator had moved the list meanwhile; Connect on it opens no other port.
    // Plugged back, it is selected again without a press of Search, Connect reaches that same
    // adapter, and the red line gives way to the start text.
    void shouldStayOnTheUnpluggedAdapterAndConnectItOnceBack_data()
    {
        QTest::addColumn<QStringList>("names");  // the list, in order
        QTest::addColumn<QString>("connected");
        QTest::addColumn<QString>("selectedAtUnplug");
        QTest::newRow("the PC's own port first, and the adapter")
            << QStringList{"ttyS0", "ttyUSB0"} << "ttyUSB0"
            << "ttyUSB0";
        QTest::newRow("the first of two adapters") << QStringList{"ttyUSB0", "ttyUSB1"} << "ttyUSB0"
                                                   << "ttyUSB0";
        QTest::newRow("the second of two adapters")
            << QStringList{"ttyUSB0", "ttyUSB1"} << "ttyUSB1"
            << "ttyUSB1";
        QTest::newRow("the list moved to the other adapter while connected")
            << QStringList{"ttyUSB0", "ttyUSB1"} << "ttyUSB1"
            << "ttyUSB0";
    }

    void shouldStayOnTheUnpluggedAdapterAndConnectItOnceBack()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, connected);
        QFETCH(QString, selectedAtUnplug);
        StandInPorts adapters;
        for (const QString& name : names)
            QVERIFY(adapters.plugAdapter(name));
        qputenv("TOVARO_SERIAL_PORTS", adapters.list(names));
        const auto w = makeTestWindow();
        w->comboBox->setCurrentIndex(names.indexOf(connected));
        QCOMPARE(connectAnsweringError(*w), std::nullopt);
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        w->comboBox->setCurrentIndex(names.indexOf(selectedAtUnplug));
        QStringList others = names;
        others.removeOne(connected);

        QVERIFY(adapters.pull(connected));

        QTRY_COMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
        QCOMPARE(w->label_2->text(), kUnplugged);
        const QString unplugged = adapters.path(connected) + " (unplugged)";
        QCOMPARE(entries(*w->comboBox), adapters.paths(others) << unplugged);
        QCOMPARE(w->comboBox->currentText(), unplugged);
        QTest::mouseClick(w->pushButton, Qt::LeftButton);  // Search
        QCOMPARE(w->comboBox->currentText(), unplugged);
        const std::optional<QString> reason = connectAnsweringError(*w);
        QVERIFY(reason);
        QVERIFY2(reason->startsWith(adapters.path(connected) + " is unplugged."),
                 qPrintable(*reason));
        QVERIFY(!w->ser.isOpen());
        QCOMPARE(w->ser.portName(), adapters.path(connected));
        QCOMPARE(w->label_2->text(), kUnplugged);

        PtyPair* back = adapters.plugAdapter(connected);
        QVERIFY(back);

        QTRY_COMPARE(w->comboBox->currentText(), adapters.path(connected));
        QCOMPARE(entries(*w->comboBox), adapters.paths(names));
        QCOMPARE(connectAnsweringError(*w), std::nullopt);
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        StopToken stop;
        auto connection = w->ser.connection(stop);
        QVERIFY(connection);
        QVERIFY(back->send("same adapter"));
        QCOMPARE(connection->read(16), std::optional<QByteArray>("same adapter"));
        QCOMPARE(w->label_2->text(), QStringLiteral("Waiting"));
        QCOMPARE(w->label_2->styleSheet(), QString());
        QCOMPARE(w->label_2->toolTip(), QString());
    }

    // Back before the watch has said so: Connect on the unplugged entry opens it, as it is.
    void shouldConnectTheUnpluggedEntrysAdapterBackBeforeTheRescan()
    {
        StandInPorts adapters;
        QVERIFY(adapters.plugAdapter("ttyUSB0"));
        QVERIFY(adapters.plugAdapter("ttyUSB1"));
        qputenv("TOVARO_SERIAL_PORTS", adapters.list({"ttyUSB0", "ttyUSB1"}));
        const auto w = makeTestWindow();
        w->pushButton_2->click();
        QVERIFY(adapters.pull("ttyUSB0"));
        QTRY_COMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
        QCOMPARE(w->comboBox->currentText(), adapters.path("ttyUSB0") + " (unplugged)");
        const QSignalBlocker quiet(w->findChild<PortSource*>());

        PtyPair* back = adapters.plugAdapter("ttyUSB0");
        QVERIFY(back);
        QCOMPARE(connectAnsweringError(*w), std::nullopt);

        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        QCOMPARE(entries(*w->comboBox), adapters.paths({"ttyUSB0", "ttyUSB1"}));
        QCOMPARE(w->comboBox->currentText(), adapters.path("ttyUSB0"));
        StopToken stop;
        auto connection = w->ser.connection(stop);
        QVERIFY(connection);
        QVERIFY(back->send("back"));
        QCOMPARE(connection->read(8), std::optional<QByteArray>("back"));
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
        DeviceOptions first = options;
        first.login = LoginMode(login);
        Station station(first, 0.05);
        PC_software& w = *station.window;
        QVERIFY(w.ser.isOpen());
        const QString pty = QString::fromStdString(station.device.slavePath());
        QVERIFY(!descriptorsOn(pty).isEmpty());
        // A minute at the parked pause: only the loss of the link ends it in time.
        std::atomic<bool> parked{false};
        station.pause->setHook([&](int, double seconds, StopToken& stop) {
            if (seconds == parkedAt && !parked.exchange(true))
                stop.sleepFor(60s);
        });
        w.pushButton_25->click();
        QTRY_VERIFY_WITH_TIMEOUT(parked, 20000);

        station.device.stop();

        QTRY_VERIFY_WITH_TIMEOUT(station.runEnded(1), 20000);
        QCOMPARE(station.box->shown(), QStringList{"FAIL/Result/16"});
        QTRY_COMPARE(w.pushButton_2->text(), QStringLiteral("Connect"));
        QVERIFY(!w.ser.isOpen());
        QCOMPARE(w.label_2->text(), kConnectionLost);
        QCOMPARE(w.label_2->styleSheet(), QStringLiteral("color:red"));
        QCOMPARE(descriptorsOn(pty), QList<int>());

        devicesim::SimulatedDevice replugged(options);
        replugged.start();
        QTRY_COMPARE(w.comboBox->currentText(), adapter);
        w.pushButton_2->click();
        QCOMPARE(w.pushButton_2->text(), QStringLiteral("Disconnect"));
        w.pushButton_25->click();
        QVERIFY(station.box->waitForShown(2, 30s));
        QCOMPARE(station.box->shown(), (QStringList{"FAIL/Result/16", "PASS/Result/0"}));
        QVERIFY(replugged.storedKey().has_value());
        QTRY_COMPARE(w.label_2->text(), QStringLiteral("Successful"));
    }
};

QTEST_MAIN(VanishedPortTest)
#include "tst_vanished_port.moc"
