#include <QAbstractItemView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <cerrno>
#include <cstring>

#include "app/Test_Tool.h"
#include "link/port_listing.h"
#include "link/port_source.h"
#include "optional_printing.h"
#include "port_holder.h"
#include "press_and_answer.h"
#include "provision/run_texts.h"
#include "pty_pair.h"
#include "recording_pause.h"
#include "recording_result_box.h"
#include "stand_in_ports.h"
#include "test_window.h"

namespace {

// The box says the port is busy whatever the cause; the system's reason comes below it.
void verifyErrorBox(const SeenBox& seen, QWidget* window, const QString& reason)
{
    // A failed check returns only from this helper, so the calling test goes on to its next
    // statement.
    QCOMPARE(seen.count, 1);
    QVERIFY(seen.isMessageBox);
    QVERIFY(seen.modal);
    QCOMPARE(seen.parent, window);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.title, QStringLiteral("Error"));
    // The trailing space is part of the text being compared.
    QCOMPARE(seen.text, QStringLiteral("Connect fail. Device is busy "));
    QCOMPARE(seen.informativeText, reason);
    QCOMPARE(seen.buttons, 1);
    QCOMPARE(seen.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(seen.okIsDefault);
}

// Presses Connect on a port that opens: no box comes, the button says "Disconnect", and what
// the device sends on `port` arrives through `connection`, bound to `stop`, which stays live.
void connectWithoutBox(PC_software& w, PtyPair& port, StopToken& stop,
                       std::optional<SerialLink::Connection>& connection)
{
    // A failed check leaves only this helper and may leave `connection` empty. Callers therefore
    // test QTest::currentTestFailed() before they go on to use it.
    const SeenBox seen = pressAndDismiss(w.pushButton_2);
    QCOMPARE(seen.count, 0);
    QVERIFY(w.ser.isOpen());
    QCOMPARE(w.pushButton_2->text(), QStringLiteral("Disconnect"));
    auto taken = w.ser.connection(stop);
    QVERIFY(taken);
    // The connection is moved into the caller's optional so that it outlives this helper. Callers
    // declare `stop` before `connection`, so the connection is destroyed before the token it is
    // bound to.
    connection.emplace(std::move(*taken));
    QVERIFY(port.send("hello"));
    // The read asks for up to 16 bytes and must hand over the 5 that came without waiting for the
    // rest.
    QCOMPARE(connection->read(16), std::optional<QByteArray>("hello"));
}

}  // namespace

class PortControlTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void shouldToggleLinkOnFreePort();
    void shouldShowErrorWhenPortCannotOpen_data();
    void shouldShowErrorWhenPortCannotOpen();
    void shouldShowErrorWhileAnotherProgramHoldsPort();
    void shouldConnectAPortWhosePathHoldsBrackets();
    void shouldNotConnectWithoutTheWatchForTheDevice();
    void shouldRefillFromTheFirstEntryOnSearch_data();
    void shouldRefillFromTheFirstEntryOnSearch();
    void shouldShowEachPortsListingTextAsItsToolTip();
    void shouldKeepPortOpenOnRescan();
    void shouldFollowAdaptersPluggedAndPulledWithoutSearch();
    void shouldRescanWhenTheWatchReportsAChange();
    void shouldLeaveTheListAloneUnlessItsPortsChange();
    void shouldFollowPortsInAFolderMadeAfterTheStart();
};

void PortControlTest::init()
{
    // The environment belongs to the whole process, so a list set by one test would otherwise
    // reach the next. An empty value gives an empty port list.
    qputenv("TOVARO_SERIAL_PORTS", "");
}

void PortControlTest::shouldToggleLinkOnFreePort()
{
    PtyPair port;
    QVERIFY(port.isValid());
    qputenv("TOVARO_SERIAL_PORTS", port.path().toLocal8Bit());
    auto w = makeTestWindow();

    // Repeated rounds show that a closed link can be opened again. `other` opens the port at the
    // end of a round and is destroyed there, before the next round presses Connect.
    for (int round = 0; round < 3; ++round) {
        StopToken stop;
        std::optional<SerialLink::Connection> connection;
        connectWithoutBox(*w, port, stop, connection);
        if (QTest::currentTestFailed())
            return;
        SerialLink other;
        other.setPortName(port.path());
        // While the window holds the port, a second open must fail. The same object succeeds below
        // once the window has disconnected, so the refusal came from the window's hold and not
        // from the path.
        QVERIFY(!other.open());

        const SeenBox seen = pressAndDismiss(w->pushButton_2);
        QCOMPARE(seen.count, 0);
        QVERIFY(!w->ser.isOpen());
        // Disconnecting raises the token bound to the connection, which is how a user of that
        // connection learns why it ended.
        QCOMPARE(stop.reason(), StopToken::Reason::ConnectionClosed);
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
        QVERIFY(other.open());
    }
}

void PortControlTest::shouldConnectAPortWhosePathHoldsBrackets()
{
    PtyPair port;
    QVERIFY(port.isValid());
    QTemporaryDir dir;
    const QString link = dir.filePath("bench (left) 100%");
    QVERIFY(QFile::link(port.path(), link));
    qputenv("TOVARO_SERIAL_PORTS", QFile::encodeName(link));
    auto w = makeTestWindow();
    QCOMPARE(w->comboBox->count(), 1);

    StopToken stop;
    std::optional<SerialLink::Connection> connection;
    connectWithoutBox(*w, port, stop, connection);
}

// A link without its watch would hold on to the port once the device went: the run would end
// with "Connection lost!" and the replugged adapter would get another name.
void PortControlTest::shouldNotConnectWithoutTheWatchForTheDevice()
{
    PtyPair port;
    QVERIFY(port.isValid());
    qputenv("TOVARO_SERIAL_PORTS", port.path().toLocal8Bit());
    bool threadsLeft = false;
    int starts = 0;
    PC_software::Platform platform{std::make_shared<RecordingPause>(),
                                   std::make_shared<RecordingResultBox>(), QString()};
    platform.startThread = [&](std::function<void()> body) -> std::thread {
        ++starts;
        if (!threadsLeft)
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread(std::move(body));
    };
    PC_software w(platform);

    for (int press = 0; press < 2; ++press) {
        const SeenBox seen = pressAndDismiss(w.pushButton_2);
        QCOMPARE(seen.count, 0);
        QCOMPARE(starts, press + 1);
        QVERIFY(!w.ser.isOpen());
        QCOMPARE(w.pushButton_2->text(), QStringLiteral("Connect"));
        QCOMPARE(w.label_2->text(), QString::fromLatin1(run_text::kNoThread));
        QCOMPARE(w.label_2->styleSheet(), QStringLiteral("color:red"));
        SerialLink other;
        other.setPortName(port.path());
        QVERIFY(other.open());
    }

    // With a thread to spare, Connect works, and a device that goes is let go of.
    threadsLeft = true;
    StopToken stop;
    std::optional<SerialLink::Connection> connection;
    connectWithoutBox(w, port, stop, connection);
    if (QTest::currentTestFailed())
        return;
    port.hangUp();
    QTRY_COMPARE(w.pushButton_2->text(), QStringLiteral("Connect"));
    QVERIFY(!w.ser.isOpen());
}

void PortControlTest::shouldShowErrorWhenPortCannotOpen_data()
{
    QTest::addColumn<QByteArray>("ports");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("reason");  // %1: the entry

    QTest::newRow("no port") << QByteArray() << QString() << "No port is selected.";
    // Listed, and gone by the time of the press.
    QTest::newRow("missing path") << QByteArray("@missing") << "/nonexistent/pty"
                                  << "%1: " + QString::fromLocal8Bit(std::strerror(ENOENT));
    // A port listed with an empty bracketed part, as the machine's listing may give one; the
    // simulated listing leaves out every name that could (one with a ")" in it).
    QTest::newRow("empty bracketed part") << QByteArray("@empty") << ""
                                          << "No port is selected.";
    QTest::newRow("no terminal") << QByteArray("@regular") << "@regular"
                                 << "%1 is not a serial port.";
}

void PortControlTest::shouldShowErrorWhenPortCannotOpen()
{
    QFETCH(QByteArray, ports);
    QFETCH(QString, entry);
    QFETCH(QString, reason);

    QTemporaryFile regular;
    if (ports == "@regular") {
        QVERIFY(regular.open());
        ports = QFile::encodeName(regular.fileName());
        entry = regular.fileName();
    }
    const bool emptyPart = ports == "@empty";
    const bool missing = ports == "@missing";
    if (emptyPart || missing)
        ports = ":";
    qputenv("TOVARO_SERIAL_PORTS", ports);
    auto w = makeTestWindow();
    if (emptyPart || missing) {
        QCOMPARE(w->comboBox->count(), 0);
        w->comboBox->addItem(*firstBracketedPart(listingText(QString(), emptyPart ? "" : entry)));
    }
    if (ports.isEmpty()) {
        QCOMPARE(w->comboBox->count(), 0);
    } else {
        if (w->comboBox->count() != 1 || w->comboBox->itemText(0) != entry)
            QSKIP("the listing gives no such entry");
        QCOMPARE(w->comboBox->currentText(), entry);
    }

    for (int press = 0; press < 2; ++press) {
        const SeenBox seen = pressAndDismiss(w->pushButton_2);
        verifyErrorBox(seen, w.get(), reason.replace(QLatin1String("%1"), entry));
        QVERIFY(!w->ser.isOpen());
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
        QVERIFY(!QApplication::activeModalWidget());
    }
}

void PortControlTest::shouldShowErrorWhileAnotherProgramHoldsPort()
{
    PtyPair port;
    QVERIFY(port.isValid());
    qputenv("TOVARO_SERIAL_PORTS", port.path().toLocal8Bit());
    auto w = makeTestWindow();

    PortHolder holder(port.path());
    QVERIFY2(holder.isHolding(), qPrintable(holder.errorString()));

    for (int press = 0; press < 2; ++press) {
        const SeenBox seen = pressAndDismiss(w->pushButton_2);
        verifyErrorBox(seen, w.get(),
                       QStringLiteral("%1: another program holds the port.").arg(port.path()));
        QVERIFY(!w->ser.isOpen());
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
    }

    QVERIFY(holder.release());

    StopToken stop;
    std::optional<SerialLink::Connection> connection;
    connectWithoutBox(*w, port, stop, connection);
}

// Search lists the ports anew, in the listing's order with twins kept, and selects the first
// entry whatever was chosen, also a port that is still listed; with no port left the list is
// empty.
void PortControlTest::shouldRefillFromTheFirstEntryOnSearch_data()
{
    QTest::addColumn<QStringList>("listed");    // TOVARO_SERIAL_PORTS, in order
    QTest::addColumn<QStringList>("before");    // plugged as the window opens
    QTest::addColumn<int>("chosen");            // -1: nothing chosen
    QTest::addColumn<QStringList>("after");     // plugged at the press
    QTest::addColumn<QStringList>("expected");  // the entries after the press

    const QStringList twins{"p2", "p1", "p2", "p3", "q", "q"};
    QTest::newRow("ports into an empty list, order and twins kept")
        << twins << QStringList() << -1 << QStringList{"p1", "p2", "p3"}
        << QStringList{"p2", "p1", "p2", "p3"};
    QTest::newRow("only another port, twice listed")
        << twins << QStringList{"p1", "p2", "p3"} << 1 << QStringList{"q"} << QStringList{"q", "q"};
    const QStringList three{"p1", "p2", "p3"};
    QTest::newRow("the same ports, the second chosen") << three << three << 1 << three << three;
    QTest::newRow("the same ports, the third chosen") << three << three << 2 << three << three;
    QTest::newRow("a new first port, the chosen one still listed")
        << QStringList{"p4", "p1", "p2", "p3"} << three << 2 << QStringList{"p4", "p3"}
        << QStringList{"p4", "p3"};
    QTest::newRow("every port gone") << QStringList{"p1", "p2"} << QStringList{"p1", "p2"} << 1
                                     << QStringList() << QStringList();
}

void PortControlTest::shouldRefillFromTheFirstEntryOnSearch()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, before);
    QFETCH(int, chosen);
    QFETCH(QStringList, after);
    QFETCH(QStringList, expected);
    StandInPorts ports;
    QVERIFY(ports.plugStandIns(before));
    qputenv("TOVARO_SERIAL_PORTS", ports.list(listed));
    auto w = makeTestWindow();
    w->comboBox->setCurrentIndex(chosen);
    QCOMPARE(w->comboBox->currentIndex(), chosen);
    for (const QString& name : before) {
        if (!after.contains(name))
            QVERIFY(ports.pull(name));
    }
    QVERIFY(ports.plugStandIns(after));

    QTest::mouseClick(w->pushButton, Qt::LeftButton);

    QCOMPARE(entries(*w->comboBox), ports.paths(expected));
    QCOMPARE(w->comboBox->currentIndex(), expected.isEmpty() ? -1 : 0);
}

void PortControlTest::shouldShowEachPortsListingTextAsItsToolTip()
{
    StandInPorts ports;
    QVERIFY(ports.plugStandIns({"p1", "p2"}));
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"p2", "p1", "p3"}));
    auto w = makeTestWindow();
    const QStringList texts = presentPortListingTexts(ports.paths({"p2", "p1"}));
    QCOMPARE(texts.size(), 2);
    QCOMPARE(w->comboBox->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(w->comboBox->itemData(i, Qt::ToolTipRole).toString(), texts[i]);
        QCOMPARE(w->comboBox->itemText(i), *firstBracketedPart(texts[i]));
    }
    // Each rescan names the entries it made.
    QVERIFY(ports.pull("p1"));
    QVERIFY(ports.pull("p2"));
    QVERIFY(ports.plugStandIn("p3"));
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(w->comboBox->count(), 1);
    QCOMPARE(w->comboBox->itemData(0, Qt::ToolTipRole).toString(),
             QStringLiteral("Simulated device (%1)").arg(ports.path("p3")));
}

void PortControlTest::shouldKeepPortOpenOnRescan()
{
    PtyPair first;
    PtyPair second;
    QVERIFY(first.isValid() && second.isValid());
    qputenv("TOVARO_SERIAL_PORTS", (first.path() + ':' + second.path()).toLocal8Bit());
    auto w = makeTestWindow();

    StopToken stop;
    std::optional<SerialLink::Connection> connection;
    connectWithoutBox(*w, first, stop, connection);
    if (QTest::currentTestFailed())
        return;

    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QVERIFY(w->ser.isOpen());
    QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
    QCOMPARE(entries(*w->comboBox), (QStringList{first.path(), second.path()}));
    // Still the same open of the first port: what the device sends arrives.
    QVERIFY(!connection->hungUp());
    QVERIFY(!stop.raised());
    first.send("ping");
    QCOMPARE(connection->read(16), std::optional<QByteArray>("ping"));

    // With the other port selected, the next press still only closes the link.
    w->comboBox->setCurrentIndex(1);
    QTest::mouseClick(w->pushButton_2, Qt::LeftButton);
    QVERIFY(!w->ser.isOpen());
    QCOMPARE(stop.reason(), StopToken::Reason::ConnectionClosed);
    QCOMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
    QVERIFY(!QApplication::activeModalWidget());
    for (const QString& path : {first.path(), second.path()}) {
        SerialLink other;
        other.setPortName(path);
        QVERIFY2(other.open(), qPrintable(path));
    }
}

// Adapters come and go while the window is idle: the list follows each within the watch's
// settling time, with no press of Search, and the operator's choice stays selected; one that
// went stays selected as unplugged until it is back.
void PortControlTest::shouldFollowAdaptersPluggedAndPulledWithoutSearch()
{
    StandInPorts ports;
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"ttyUSB0", "ttyUSB1", "ttyS0"}));
    auto w = makeTestWindow();
    QCOMPARE(w->comboBox->count(), 0);
    const int settled = 4 * int(PortSource::kSettle.count());

    QVERIFY(ports.plugStandIn("ttyUSB1"));
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w->comboBox), ports.paths({"ttyUSB1"}), settled);
    QCOMPARE(w->comboBox->currentText(), ports.path("ttyUSB1"));

    // A new first entry: a Search would select it, the watch keeps the operator's.
    QVERIFY(ports.plugStandIn("ttyUSB0"));
    QVERIFY(ports.plugStandIn("ttyS0"));
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w->comboBox), ports.paths({"ttyUSB0", "ttyUSB1", "ttyS0"}),
                              settled);
    QCOMPARE(w->comboBox->currentText(), ports.path("ttyUSB1"));

    QVERIFY(ports.pull("ttyUSB1"));
    const QString unplugged = ports.path("ttyUSB1") + " (unplugged)";
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w->comboBox), ports.paths({"ttyUSB0", "ttyS0"}) << unplugged,
                              settled);
    QCOMPARE(w->comboBox->currentText(), unplugged);
    QCOMPARE(w->label_2->text(), QStringLiteral("Waiting"));  // no link was on it
    // Nor does a Search move it to another port.
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(w->comboBox->currentText(), unplugged);

    QVERIFY(ports.plugStandIn("ttyUSB1"));
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w->comboBox), ports.paths({"ttyUSB0", "ttyUSB1", "ttyS0"}),
                              settled);
    QCOMPARE(w->comboBox->currentText(), ports.path("ttyUSB1"));

    // Another port picked: a port that goes and comes back no longer takes the selection.
    w->comboBox->setCurrentIndex(2);
    QVERIFY(ports.pull("ttyUSB0"));
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w->comboBox), ports.paths({"ttyUSB1", "ttyS0"}), settled);
    QVERIFY(ports.plugStandIn("ttyUSB0"));
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w->comboBox), ports.paths({"ttyUSB0", "ttyUSB1", "ttyS0"}),
                              settled);
    QCOMPARE(w->comboBox->currentText(), ports.path("ttyS0"));
}

// The window's source of ports is the seam: its report alone rescans, keeping the selection;
// under the tests it watches the folder of the listed ports, never the machine's device folder.
void PortControlTest::shouldRescanWhenTheWatchReportsAChange()
{
    StandInPorts ports;
    QVERIFY(ports.plugStandIns({"a", "b"}));
    // Links whose targets lie in a folder nobody watches: each is listed once its target is made,
    // and the ports' folder does not change.
    QTemporaryDir elsewhere;
    for (const char* name : {"c", "d"})
        QVERIFY(QFile::link(elsewhere.filePath(name), ports.path(name)));
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"c", "a", "b", "d"}));
    auto w = makeTestWindow();
    auto* source = w->findChild<PortSource*>();
    QVERIFY(source);
    QCOMPARE(source->watchedFolders(), QStringList{ports.folder()});
    QCOMPARE(entries(*w->comboBox), ports.paths({"a", "b"}));
    w->comboBox->setCurrentIndex(1);
    QSignalSpy changed(source, &PortSource::listingChanged);
    auto* settle = source->findChild<QTimer*>("settle");
    QVERIFY(settle);
    QSignalSpy rescans(settle, &QTimer::timeout);

    // Two changes in one settling time: one rescan, once both are there.
    QVERIFY(QFile(elsewhere.filePath("c")).open(QIODevice::WriteOnly));
    source->noteChange();
    QVERIFY(QFile(elsewhere.filePath("d")).open(QIODevice::WriteOnly));
    source->noteChange();
    QVERIFY(changed.wait());
    QCOMPARE(rescans.count(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(entries(*w->comboBox), ports.paths({"c", "a", "b", "d"}));
    QCOMPARE(w->comboBox->currentText(), ports.path("b"));
}

// Other devices' files come and go beside the ports, and the operator may have the list open:
// neither refills it under them. A change of the ports waits until the list is closed, and
// comes then.
void PortControlTest::shouldLeaveTheListAloneUnlessItsPortsChange()
{
    StandInPorts ports;
    QVERIFY(ports.plugStandIns({"ttyUSB0", "ttyUSB1"}));
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"ttyUSB0", "ttyUSB1", "ttyUSB2"}));
    auto w = makeTestWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    auto* source = w->findChild<PortSource*>();
    QVERIFY(source);
    w->comboBox->setCurrentIndex(1);
    QSignalSpy refilled(w->comboBox->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(source, &PortSource::listingChanged);
    auto* settle = source->findChild<QTimer*>("settle");
    QVERIFY(settle);
    QSignalSpy rescans(settle, &QTimer::timeout);

    QVERIFY(ports.plugStandIn("record"));
    QVERIFY(rescans.wait(4 * int(PortSource::kSettle.count())));
    QCOMPARE(changed.count(), 0);
    QCOMPARE(refilled.count(), 0);
    QCOMPARE(w->comboBox->currentIndex(), 1);

    // The operator opens the list with the mouse.
    QTest::mouseClick(w->comboBox, Qt::LeftButton);
    QVERIFY(w->comboBox->view()->isVisible());
    QVERIFY(ports.plugStandIn("ttyUSB2"));
    QVERIFY(changed.wait());
    QCOMPARE(refilled.count(), 0);
    QCOMPARE(entries(*w->comboBox), ports.paths({"ttyUSB0", "ttyUSB1"}));
    QTest::keyClick(w->comboBox->view(), Qt::Key_Escape);
    QVERIFY(!w->comboBox->view()->isVisible());
    QTRY_COMPARE(entries(*w->comboBox), ports.paths({"ttyUSB0", "ttyUSB1", "ttyUSB2"}));
    QCOMPARE(w->comboBox->currentText(), ports.path("ttyUSB1"));
}

// The ports' folder is made after the window opened, and made again after it was removed: the
// list follows each time without a press of Search.
void PortControlTest::shouldFollowPortsInAFolderMadeAfterTheStart()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("adapters");
    const QString port = folder + "/ttyUSB0";
    qputenv("TOVARO_SERIAL_PORTS", QFile::encodeName(port));
    auto w = makeTestWindow();
    QCOMPARE(w->comboBox->count(), 0);
    const int settled = 4 * int(PortSource::kSettle.count());

    for (int round = 0; round < 2; ++round) {
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(QFile(port).open(QIODevice::WriteOnly));
        QTRY_COMPARE_WITH_TIMEOUT(entries(*w->comboBox), QStringList{port}, settled);
        QVERIFY(QDir(folder).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(w->comboBox->currentText(), port + " (unplugged)", settled);
    }
}

QTEST_MAIN(PortControlTest)
#include "tst_port_control.moc"
