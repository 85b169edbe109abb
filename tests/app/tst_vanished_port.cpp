// The window lets go of a port whose device went away (an unplugged adapter), so that the
// adapter can come back under its old name; a port that only goes quiet stays open.
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "link/port_watch.h"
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

const QString kUnplugged = QStringLiteral("Device unplugged! Connect again.");
const QString kConnectionLost = QStringLiteral("Connection lost! Check the device, try again.");

QStringList entries(const QComboBox& list)
{
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts << list.itemText(i);
    return texts;
}

// USB adapters as the tests plug them: a link under the adapter's name, in a folder of the
// test's, to a terminal whose far end plays the device. Pulled out, the link goes and the line
// hangs up; plugged back, the same name leads to a new terminal.
class Adapters {
public:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QStringList paths(const QStringList& names) const
    {
        QStringList all;
        for (const QString& name : names)
            all << path(name);
        return all;
    }
    PtyPair* plug(const QString& name)
    {
        auto& port = m_ports[name];
        port = std::make_unique<PtyPair>();
        if (!port->isValid() || !QFile::link(port->path(), path(name)))
            return nullptr;
        return port.get();
    }
    void pull(const QString& name)
    {
        QFile::remove(path(name));
        m_ports.at(name)->hangUp();
    }

private:
    QTemporaryDir m_dir;
    std::map<QString, std::unique_ptr<PtyPair>> m_ports;
};

// Presses Connect and answers the Error box if one comes: its reason, or nothing without a box.
std::optional<QString> connectAnsweringError(PC_software& w)
{
    std::optional<QString> reason;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            reason = box->informativeText();
            box->button(QMessageBox::Ok)->click();
        }
    });
    watcher.start();
    QTest::mouseClick(w.pushButton_2, Qt::LeftButton);
    return reason;
}

}  // namespace

class VanishedPortTest : public QObject {
    Q_OBJECT

private slots:
    void init() { qputenv("TOVARO_SERIAL_PORTS", ""); }
    void cleanup() { QTRY_COMPARE(runGuardValue(), 0); }

    void shouldLetGoOfAPortWhoseDeviceWentWhileIdle()
    {
        PtyPair port;
        PtyPair replugged;
        QVERIFY(port.isValid() && replugged.isValid());
        qputenv("TOVARO_SERIAL_PORTS", port.path().toLocal8Bit());
        const auto w = makeTestWindow();
        const QList<int> testOwn = descriptorsOn(port.path());
        w->pushButton_2->click();
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        QCOMPARE(descriptorsOn(port.path()).size(), testOwn.size() + 1);
        // Another adapter, plugged in meanwhile. (A terminal's number can be another program's
        // by the time a rescan looks: the one that goes is no longer listed.)
        qputenv("TOVARO_SERIAL_PORTS", replugged.path().toLocal8Bit());

        port.hangUp();

        QTRY_COMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
        QVERIFY(!w->ser.isOpen());
        QCOMPARE(descriptorsOn(port.path()), testOwn);
        QCOMPARE(w->label_2->text(), kUnplugged);
        QCOMPARE(w->label_2->styleSheet(), QStringLiteral("color:red"));
        // The other port is there, but the list waits for the one that went.
        QCOMPARE(entries(*w->comboBox),
                 (QStringList{replugged.path(), port.path() + " (unplugged)"}));
        QCOMPARE(w->comboBox->currentIndex(), 1);
        // The connect toggle is the way back, once the operator picks the other port.
        w->comboBox->setCurrentIndex(0);
        w->pushButton_2->click();
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        StopToken stop;
        auto connection = w->ser.connection(stop);
        QVERIFY(connection);
        QVERIFY(replugged.send("up"));
        QCOMPARE(connection->read(8), std::optional<QByteArray>("up"));
        QCOMPARE(w->label_2->text(), QStringLiteral("Waiting"));
        QCOMPARE(w->label_2->styleSheet(), QString());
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
        Adapters adapters;
        for (const QString& name : names)
            QVERIFY(adapters.plug(name));
        qputenv("TOVARO_SERIAL_PORTS", QFile::encodeName(adapters.paths(names).join(':')));
        const auto w = makeTestWindow();
        w->comboBox->setCurrentIndex(names.indexOf(connected));
        QCOMPARE(connectAnsweringError(*w), std::nullopt);
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        w->comboBox->setCurrentIndex(names.indexOf(selectedAtUnplug));
        QStringList others = names;
        others.removeOne(connected);

        adapters.pull(connected);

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

        PtyPair* back = adapters.plug(connected);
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
        Adapters adapters;
        QVERIFY(adapters.plug("ttyUSB0"));
        QVERIFY(adapters.plug("ttyUSB1"));
        qputenv("TOVARO_SERIAL_PORTS",
                QFile::encodeName(adapters.paths({"ttyUSB0", "ttyUSB1"}).join(':')));
        const auto w = makeTestWindow();
        w->pushButton_2->click();
        adapters.pull("ttyUSB0");
        QTRY_COMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
        QCOMPARE(w->comboBox->currentText(), adapters.path("ttyUSB0") + " (unplugged)");
        const QSignalBlocker quiet(w->findChild<PortWatch*>());

        PtyPair* back = adapters.plug("ttyUSB0");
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
        qputenv("TOVARO_SERIAL_PORTS", QFile::encodeName(adapter));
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
