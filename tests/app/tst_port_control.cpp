#include <QAbstractItemView>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

#include <cerrno>
#include <cstring>

#include "app/Test_Tool.h"
#include "link/port_listing.h"
#include "link/port_watch.h"
#include "optional_printing.h"
#include "port_holder.h"
#include "provision/run_texts.h"
#include "pty_pair.h"
#include "recording_pause.h"
#include "recording_result_box.h"
#include "test_window.h"

namespace {

// What the operator saw of a modal box, taken while it was up.
struct SeenBox {
    int count = 0;
    bool isMessageBox = false;
    bool modal = false;
    QWidget* parent = nullptr;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informativeText;
    int buttons = 0;
    QMessageBox::StandardButtons standardButtons;
    bool okIsDefault = false;
};

// The port list's entries, in order.
QStringList entries(const PC_software& w)
{
    QStringList texts;
    for (int i = 0; i < w.comboBox->count(); ++i)
        texts << w.comboBox->itemText(i);
    return texts;
}

// Presses a button that may bring up a modal box; records the box and dismisses it with Ok.
SeenBox pressAndDismiss(QPushButton* button)
{
    SeenBox seen;
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        ++seen.count;
        auto* box = qobject_cast<QMessageBox*>(modal);
        seen.isMessageBox = box != nullptr;
        seen.modal = modal->isModal();
        seen.parent = modal->parentWidget();
        seen.title = modal->windowTitle();
        if (!box) {
            modal->close();
            return;
        }
        seen.icon = box->icon();
        seen.text = box->text();
        seen.informativeText = box->informativeText();
        seen.buttons = box->buttons().size();
        seen.standardButtons = box->standardButtons();
        QAbstractButton* ok = box->button(QMessageBox::Ok);
        seen.okIsDefault = ok && box->defaultButton() == ok;
        if (ok)
            ok->click();
        else
            box->reject();
    });
    watcher.start();
    QTest::mouseClick(button, Qt::LeftButton);
    return seen;
}

// The box says the port is busy whatever the cause; the system's reason comes below it.
void verifyErrorBox(const SeenBox& seen, QWidget* window, const QString& reason)
{
    QCOMPARE(seen.count, 1);
    QVERIFY(seen.isMessageBox);
    QVERIFY(seen.modal);
    QCOMPARE(seen.parent, window);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.title, QStringLiteral("Error"));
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
    const SeenBox seen = pressAndDismiss(w.pushButton_2);
    QCOMPARE(seen.count, 0);
    QVERIFY(w.ser.isOpen());
    QCOMPARE(w.pushButton_2->text(), QStringLiteral("Disconnect"));
    auto taken = w.ser.connection(stop);
    QVERIFY(taken);
    connection.emplace(std::move(*taken));
    QVERIFY(port.send("hello"));
    QCOMPARE(connection->read(16), std::optional<QByteArray>("hello"));
}

// Empty files standing in for ports that the listing looks for and nothing opens: each listed
// while it exists.
class StandInPorts {
public:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    QStringList paths(const QStringList& names) const
    {
        QStringList all;
        for (const QString& name : names)
            all << path(name);
        return all;
    }
    // TOVARO_SERIAL_PORTS's value for `names`, in this order, twins included.
    QByteArray list(const QStringList& names) const
    {
        return QFile::encodeName(paths(names).join(QLatin1Char(':')));
    }
    bool plug(const QString& name) { return QFile(path(name)).open(QIODevice::WriteOnly); }
    bool plugAll(const QStringList& names)
    {
        return std::all_of(names.begin(), names.end(),
                           [this](const QString& n) { return plug(n); });
    }
    bool pull(const QString& name) { return QFile::remove(path(name)); }

private:
    QTemporaryDir m_dir;
};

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
    void shouldKeepOrderAndEqualEntriesOnScan();
    void shouldSelectFirstEntryAfterEachScan();
    void shouldShowEachPortsListingTextAsItsToolTip();
    void shouldEmptyListWhenPortsGoAway();
    void shouldKeepPortOpenOnRescan();
    void shouldFollowAdaptersPluggedAndPulledWithoutSearch();
    void shouldRescanWhenTheWatchReportsAChange();
    void shouldLeaveTheListAloneUnlessItsPortsChange();
};

void PortControlTest::init()
{
    qputenv("TOVARO_SERIAL_PORTS", "");
}

void PortControlTest::shouldToggleLinkOnFreePort()
{
    PtyPair port;
    QVERIFY(port.isValid());
    qputenv("TOVARO_SERIAL_PORTS", port.path().toLocal8Bit());
    auto w = makeTestWindow();

    for (int round = 0; round < 3; ++round) {
        StopToken stop;
        std::optional<SerialLink::Connection> connection;
        connectWithoutBox(*w, port, stop, connection);
        if (QTest::currentTestFailed())
            return;
        SerialLink other;
        other.setPortName(port.path());
        QVERIFY(!other.open());

        const SeenBox seen = pressAndDismiss(w->pushButton_2);
        QCOMPARE(seen.count, 0);
        QVERIFY(!w->ser.isOpen());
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
    if (QTest::currentTestFailed())
        return;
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
    if (QTest::currentTestFailed())
        return;
}

void PortControlTest::shouldKeepOrderAndEqualEntriesOnScan()
{
    StandInPorts ports;
    QVERIFY(ports.plugAll({"p1", "p2", "p3", "q"}));
    auto w = makeTestWindow();
    QCOMPARE(w->comboBox->count(), 0);

    qputenv("TOVARO_SERIAL_PORTS", ports.list({"p2", "p1", "p2", "p3"}));
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(entries(*w), ports.paths({"p2", "p1", "p2", "p3"}));

    qputenv("TOVARO_SERIAL_PORTS", ports.list({"q", "q"}));
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(entries(*w), ports.paths({"q", "q"}));
}

void PortControlTest::shouldSelectFirstEntryAfterEachScan()
{
    StandInPorts ports;
    QVERIFY(ports.plugAll({"p1", "p2", "p3", "p4"}));
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"p1", "p2", "p3"}));
    auto w = makeTestWindow();
    QCOMPARE(w->comboBox->currentIndex(), 0);

    for (int chosen : {1, 2}) {
        w->comboBox->setCurrentIndex(chosen);
        QCOMPARE(w->comboBox->currentIndex(), chosen);
        QTest::mouseClick(w->pushButton, Qt::LeftButton);
        QCOMPARE(w->comboBox->count(), 3);
        QCOMPARE(w->comboBox->currentIndex(), 0);
        QCOMPARE(w->comboBox->currentText(), ports.path("p1"));
    }

    // The first entry is current even when the list starts with the former selection's twin.
    w->comboBox->setCurrentIndex(2);
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"p4", "p3"}));
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(w->comboBox->currentIndex(), 0);
    QCOMPARE(w->comboBox->currentText(), ports.path("p4"));
}

void PortControlTest::shouldShowEachPortsListingTextAsItsToolTip()
{
    StandInPorts ports;
    QVERIFY(ports.plugAll({"p1", "p2", "p3"}));
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"p2", "p1"}));
    auto w = makeTestWindow();
    const QStringList texts = portListingTexts();
    QCOMPARE(texts.size(), 2);
    QCOMPARE(w->comboBox->count(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(w->comboBox->itemData(i, Qt::ToolTipRole).toString(), texts[i]);
        QCOMPARE(w->comboBox->itemText(i), *firstBracketedPart(texts[i]));
    }
    // Each rescan names the entries it made.
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"p3"}));
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(w->comboBox->itemData(0, Qt::ToolTipRole).toString(),
             QStringLiteral("Simulated device (%1)").arg(ports.path("p3")));
}

void PortControlTest::shouldEmptyListWhenPortsGoAway()
{
    StandInPorts ports;
    QVERIFY(ports.plugAll({"p1", "p2"}));
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"p1", "p2"}));
    auto w = makeTestWindow();
    QCOMPARE(w->comboBox->count(), 2);
    qputenv("TOVARO_SERIAL_PORTS", "");
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(w->comboBox->count(), 0);
    QCOMPARE(w->comboBox->currentIndex(), -1);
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
    QCOMPARE(entries(*w), (QStringList{first.path(), second.path()}));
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
    const int settled = 4 * int(PortWatch::kSettle.count());

    QVERIFY(ports.plug("ttyUSB1"));
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w), ports.paths({"ttyUSB1"}), settled);
    QCOMPARE(w->comboBox->currentText(), ports.path("ttyUSB1"));

    // A new first entry: a Search would select it, the watch keeps the operator's.
    QVERIFY(ports.plug("ttyUSB0"));
    QVERIFY(ports.plug("ttyS0"));
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w), ports.paths({"ttyUSB0", "ttyUSB1", "ttyS0"}), settled);
    QCOMPARE(w->comboBox->currentText(), ports.path("ttyUSB1"));

    QVERIFY(ports.pull("ttyUSB1"));
    const QString unplugged = ports.path("ttyUSB1") + " (unplugged)";
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w), ports.paths({"ttyUSB0", "ttyS0"}) << unplugged, settled);
    QCOMPARE(w->comboBox->currentText(), unplugged);
    QCOMPARE(w->label_2->text(), QStringLiteral("Waiting"));  // no link was on it
    // Nor does a Search move it to another port.
    QTest::mouseClick(w->pushButton, Qt::LeftButton);
    QCOMPARE(w->comboBox->currentText(), unplugged);

    QVERIFY(ports.plug("ttyUSB1"));
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w), ports.paths({"ttyUSB0", "ttyUSB1", "ttyS0"}), settled);
    QCOMPARE(w->comboBox->currentText(), ports.path("ttyUSB1"));

    // Another port picked: a port that goes and comes back no longer takes the selection.
    w->comboBox->setCurrentIndex(2);
    QVERIFY(ports.pull("ttyUSB0"));
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w), ports.paths({"ttyUSB1", "ttyS0"}), settled);
    QVERIFY(ports.plug("ttyUSB0"));
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w), ports.paths({"ttyUSB0", "ttyUSB1", "ttyS0"}), settled);
    QCOMPARE(w->comboBox->currentText(), ports.path("ttyS0"));
}

// The window's watch is the seam: its report alone rescans, keeping the selection; under the
// tests it watches the folder of the listed ports, never the machine's device folder.
void PortControlTest::shouldRescanWhenTheWatchReportsAChange()
{
    StandInPorts ports;
    QVERIFY(ports.plugAll({"a", "b", "c"}));
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"a", "b"}));
    auto w = makeTestWindow();
    auto* watch = w->findChild<PortWatch*>();
    QVERIFY(watch);
    QCOMPARE(watch->watchedFolders(), QStringList{QFileInfo(ports.path("a")).absolutePath()});
    w->comboBox->setCurrentIndex(1);

    // What the listing finds changes without a change to the folder: only the report tells.
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"c", "a", "b"}));
    QSignalSpy reported(watch, &PortWatch::portsChanged);
    watch->noteChange();
    watch->noteChange();
    QVERIFY(reported.wait());
    QCOMPARE(reported.count(), 1);  // changes in one settling time: one rescan
    QCOMPARE(entries(*w), ports.paths({"c", "a", "b"}));
    QCOMPARE(w->comboBox->currentText(), ports.path("b"));
}

// Other devices' files come and go beside the ports, and the operator may have the list open:
// neither refills it under them, and a change of the ports waits until the list is closed.
void PortControlTest::shouldLeaveTheListAloneUnlessItsPortsChange()
{
    StandInPorts ports;
    QVERIFY(ports.plugAll({"ttyUSB0", "ttyUSB1"}));
    qputenv("TOVARO_SERIAL_PORTS", ports.list({"ttyUSB0", "ttyUSB1", "ttyUSB2"}));
    auto w = makeTestWindow();
    auto* watch = w->findChild<PortWatch*>();
    QVERIFY(watch);
    w->comboBox->setCurrentIndex(1);
    QSignalSpy refilled(w->comboBox->model(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reported(watch, &PortWatch::portsChanged);

    QVERIFY(ports.plug("record"));
    QVERIFY(reported.wait());
    QCOMPARE(refilled.count(), 0);
    QCOMPARE(w->comboBox->currentIndex(), 1);

    w->comboBox->showPopup();
    QVERIFY(w->comboBox->view()->isVisible());
    QVERIFY(ports.plug("ttyUSB2"));
    QVERIFY(reported.wait());
    QVERIFY(reported.wait());  // and again, the list still open
    QCOMPARE(refilled.count(), 0);
    QCOMPARE(entries(*w), ports.paths({"ttyUSB0", "ttyUSB1"}));
    w->comboBox->hidePopup();
    QTRY_COMPARE_WITH_TIMEOUT(entries(*w), ports.paths({"ttyUSB0", "ttyUSB1", "ttyUSB2"}),
                              4 * int(PortWatch::kSettle.count()));
    QCOMPARE(w->comboBox->currentText(), ports.path("ttyUSB1"));
}

QTEST_MAIN(PortControlTest)
#include "tst_port_control.moc"
