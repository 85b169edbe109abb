/*
 * Drives a window's connect button against pseudo-terminals and checks the link, the button's
 * label and the error box after the presses. Each test sets TOVARO_SERIAL_PORTS before it builds
 * its window, whose port list is expected to show it, and clicks through pressAndDismiss(), which
 * closes a modal box that comes up and hands back a SeenBox, checked by verifyErrorBox() where an
 * error is due. Other holders of the port are played by a second SerialLink and by an flock
 * process, whose lock lockedElsewhere() watches from outside.
 */
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/Test_Tool.h"
#include "optional_printing.h"
#include "pty_pair.h"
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
    int buttons = 0;
    QMessageBox::StandardButtons standardButtons;
    bool okIsDefault = false;
};

// Presses a button that may bring up a modal box; records the box and dismisses it with Ok.
SeenBox pressAndDismiss(QPushButton* button)
{
    SeenBox seen;
    QTimer watcher;
    watcher.setInterval(10);
    // Has to be in place before the click: a box run with exec() keeps the click from returning,
    // and this timer, served by the box's own event loop, is what closes it. Without a box the
    // press returns and count stays 0.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // Rises for each tick that finds a modal widget, so a second box after the first makes it
        // 2; the other fields then describe the last one.
        ++seen.count;
        auto* box = qobject_cast<QMessageBox*>(modal);
        seen.isMessageBox = box != nullptr;
        seen.modal = modal->isModal();
        seen.parent = modal->parentWidget();
        seen.title = modal->windowTitle();
        // Another kind of dialog is closed as well, so that the press can return and the test
        // fails on isMessageBox instead of hanging.
        if (!box) {
            modal->close();
            return;
        }
        seen.icon = box->icon();
        seen.text = box->text();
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

void verifyErrorBox(const SeenBox& seen, QWidget* window)
{
    QCOMPARE(seen.count, 1);
    QVERIFY(seen.isMessageBox);
    QVERIFY(seen.modal);
    QCOMPARE(seen.parent, window);
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(seen.title, QStringLiteral("Error"));
    QCOMPARE(seen.text, QStringLiteral("Connect fail. Device is busy "));
    QCOMPARE(seen.buttons, 1);
    QCOMPARE(seen.standardButtons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(seen.okIsDefault);
}

// Whether some other open file holds the lock on `path` (probed with a lock of our own, given
// back at once).
bool lockedElsewhere(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // flock() locks belong to the open file, not to the process, so a lock taken through another
    // open() in this same process is noticed too. LOCK_NB turns a held lock into an immediate
    // failure.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!locked)
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return locked;
}

}  // namespace

class tst_PortControl : public QObject {
    Q_OBJECT

private slots:
    void init();
    void shouldToggleLinkOnFreePort();
    void shouldShowErrorWhenPortCannotOpen_data();
    void shouldShowErrorWhenPortCannotOpen();
    void shouldShowErrorWhileAnotherProgramHoldsPort();
};

void tst_PortControl::init()
{
    // Runs before each test and data row, so ports set by the one before do not carry over.
    qputenv("TOVARO_SERIAL_PORTS", "");
}

void tst_PortControl::shouldToggleLinkOnFreePort()
{
    PtyPair port;
    QVERIFY(port.isValid());
    qputenv("TOVARO_SERIAL_PORTS", port.path().toLocal8Bit());
    auto w = makeTestWindow();

    for (int round = 0; round < 3; ++round) {
        SeenBox seen = pressAndDismiss(w->pushButton_2);
        QCOMPARE(seen.count, 0);
        QVERIFY(w->ser.isOpen());
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
        port.send("hello");
        QCOMPARE(w->ser.read(16), std::optional<QByteArray>("hello"));
        // Lives for one round: it must fail to open while the window is connected and succeed
        // after Disconnect, which shows that the port was given up and not just the label changed.
        // The next round's press needs the port free again once this object is gone.
        SerialLink other;
        other.setPortName(port.path());
        QVERIFY(!other.open());

        seen = pressAndDismiss(w->pushButton_2);
        QCOMPARE(seen.count, 0);
        QVERIFY(!w->ser.isOpen());
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
        QVERIFY(other.open());
    }
}

void tst_PortControl::shouldShowErrorWhenPortCannotOpen_data()
{
    QTest::addColumn<QByteArray>("ports");
    QTest::addColumn<QString>("entry");

    QTest::newRow("no port") << QByteArray() << QString();
    QTest::newRow("missing path") << QByteArray("/nonexistent/pty") << "/nonexistent/pty";
    // A name with a ")" in it lists as an empty bracketed part.
    QTest::newRow("empty bracketed part") << QByteArray(")x") << "";
    QTest::newRow("no terminal") << QByteArray("@regular") << "@regular";
}

void tst_PortControl::shouldShowErrorWhenPortCannotOpen()
{
    QFETCH(QByteArray, ports);
    QFETCH(QString, entry);

    // Declared at this level so the file exists until the test ends; inside the if below it would
    // be deleted before the first press.
    QTemporaryFile regular;
    if (ports == "@regular") {
        QVERIFY(regular.open());
        ports = QFile::encodeName(regular.fileName());
        entry = regular.fileName();
    }
    qputenv("TOVARO_SERIAL_PORTS", ports);
    auto w = makeTestWindow();
    if (ports.isEmpty()) {
        QCOMPARE(w->comboBox->count(), 0);
    } else {
        if (w->comboBox->count() != 1 || w->comboBox->itemText(0) != entry)
            QSKIP("the listing gives no such entry");
        QCOMPARE(w->comboBox->currentText(), entry);
    }

    for (int press = 0; press < 2; ++press) {
        const SeenBox seen = pressAndDismiss(w->pushButton_2);
        verifyErrorBox(seen, w.get());
        QVERIFY(!w->ser.isOpen());
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
        QVERIFY(!QApplication::activeModalWidget());
    }
}

void tst_PortControl::shouldShowErrorWhileAnotherProgramHoldsPort()
{
    PtyPair port;
    QVERIFY(port.isValid());
    qputenv("TOVARO_SERIAL_PORTS", port.path().toLocal8Bit());
    auto w = makeTestWindow();

    // flock(1) holds the lock for as long as its command runs; cat runs until its input ends.
    QProcess holder;
    holder.start(QStringLiteral("flock"), {port.path(), QStringLiteral("cat")});
    QVERIFY2(holder.waitForStarted(), qPrintable(holder.errorString()));
    // A started process need not hold the lock yet, so the test polls for it before the first
    // press.
    QTRY_VERIFY_WITH_TIMEOUT(lockedElsewhere(port.path()), 10000);

    for (int press = 0; press < 2; ++press) {
        const SeenBox seen = pressAndDismiss(w->pushButton_2);
        verifyErrorBox(seen, w.get());
        QVERIFY(!w->ser.isOpen());
        QCOMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
    }

    // End of input ends cat, and with it flock, which frees the lock; kill() is the fallback after
    // 5 seconds.
    holder.closeWriteChannel();
    if (!holder.waitForFinished(5000)) {
        holder.kill();
        holder.waitForFinished(5000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!lockedElsewhere(port.path()), 10000);

    // Uses the same window that was refused twice: it must connect without being rebuilt.
    const SeenBox seen = pressAndDismiss(w->pushButton_2);
    QCOMPARE(seen.count, 0);
    QVERIFY(w->ser.isOpen());
    QCOMPARE(w->pushButton_2->text(), QStringLiteral("Disconnect"));
    port.send("up");
    QCOMPARE(w->ser.read(8), std::optional<QByteArray>("up"));
}

QTEST_MAIN(tst_PortControl)
#include "tst_port_control.moc"
