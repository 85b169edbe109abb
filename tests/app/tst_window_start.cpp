/*
 * Checks the main window from its construction to the end of the event loop: title, first port
 * scan, idle controls, tab order, and what the File actions and closing do. The tests that need
 * ports put pseudo-terminal paths into TOVARO_SERIAL_PORTS before they call makeTestWindow(),
 * because the list has to be filled when that call returns. The environment and the queue of
 * posted events outlive a window, so init() resets both before each test. Tests that run the event
 * loop tell its outcomes apart by exit code: 0 for an ordinary quit, 7 or 99 for one forced by a
 * timer.
 */
#include <QAction>
#include <QApplication>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "app/Test_Tool.h"
#include "provision/run_guard.h"
#include "pty_pair.h"
#include "test_window.h"

namespace {

// Everything an operator can see of the window, to tell that nothing changed.
QStringList visibleState(PC_software& w)
{
    // Numbers and the port state become text so that one list, and one QCOMPARE, covers them all;
    // on a mismatch the index in the message tells which entry changed.
    QStringList state{w.windowTitle(),
                      w.pushButton_2->text(),
                      w.pushButton->text(),
                      w.pushButton_25->text(),
                      w.label->text(),
                      w.label_2->text(),
                      w.label_2->styleSheet(),
                      QString::number(w.progressBar->minimum()),
                      QString::number(w.progressBar->maximum()),
                      QString::number(w.progressBar->value()),
                      QString::number(w.comboBox->currentIndex()),
                      w.ser.isOpen() ? "open" : "closed"};
    // The item texts come last because their count varies: the fixed entries keep indices 0 to 11
    // and the first port is at 12.
    for (int i = 0; i < w.comboBox->count(); ++i)
        state << w.comboBox->itemText(i);
    return state;
}

// Searches the whole object tree below the window. isEnabled() is also false for a widget whose
// parent is disabled, so disabling a container or the window itself is caught too. Actions need
// their own loop because QAction is not a QWidget. A failing QVERIFY2 returns from this helper and
// marks the test failed, but the calling test runs on.
void verifyNothingDisabled(PC_software& w)
{
    for (QWidget* widget : w.findChildren<QWidget*>())
        QVERIFY2(widget->isEnabled(), qPrintable(widget->objectName()));
    for (QAction* action : w.findChildren<QAction*>())
        QVERIFY2(action->isEnabled(), qPrintable(action->text()));
}

}  // namespace

class WindowStartTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void shouldTitleWindowWithToolAuthorAndVersion();
    void shouldOpenWithFirstScanAndIdleControls();
    void shouldOpenWithEmptyListWhenNoPortIsPresent();
    void shouldNeverShowFormPlaceholdersOnceShown();
    void shouldFocusConnectFirstAndTabThroughFourControls();
    void shouldDoNothingOnFileOpen();
    void shouldCloseWindowOnFileExit();
    void shouldEndEventLoopWithZeroWhenClosed();
};

void WindowStartTest::init()
{
    qputenv("TOVARO_SERIAL_PORTS", "");
    // A window closed by an earlier test may have left a quit behind for the next loop.
    QCoreApplication::sendPostedEvents();
    // Outside exec() a quit finds no loop to end and is used up here. Left queued, it would end
    // the next exec() at once with 0, which shouldDoNothingOnFileOpen() takes for a failure and
    // the closing tests take for success.
    QCoreApplication::processEvents();
}

void WindowStartTest::shouldTitleWindowWithToolAuthorAndVersion()
{
    auto w = makeTestWindow();
    const QString title = w->windowTitle();
    const QString tool = QStringLiteral("Tovaro 5816K Google Certificate Tool");
    // The full-width colon, given by its code point so that the result does not depend on the
    // source file's encoding.
    const QString colon = QString(QChar(0xFF1A));

    QVERIFY2(title.startsWith(tool + QStringLiteral("   Author") + colon), qPrintable(title));
    // The version as the build gives it, from CMake's project().
    const QString version = QStringLiteral(TOVARO_VERSION);
    // At least two groups of digits joined by dots: "1.4" and "1.4.12" pass, "3" and "1.4-rc" do
    // not. Checked first, as the title checks below build on this value.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+(\\.\\d+)+$")).match(version).hasMatch(),
             qPrintable(version));
    QVERIFY2(title.endsWith(QStringLiteral("  Ver: ") + version), qPrintable(title));
    QCOMPARE(title.count(QChar(0xFF1A)), 1);

    // Exactly three blanks before "Author", none around the colon, exactly two before "Ver".
    const QRegularExpression shape(
        QStringLiteral("^Tovaro 5816K Google Certificate Tool {3}Author\\x{FF1A}"
                       "(\\S(?:.*\\S)?) {2}Ver: ") +
        QRegularExpression::escape(version) + QStringLiteral("$"));
    // The captured author must begin and end with a non-blank. A fourth blank before "Author" or a
    // third before "Ver" therefore has nowhere to go and the match fails. escape() keeps the dots
    // of the version literal; unescaped, "1.4" would also match "1x4".
    const QRegularExpressionMatch match = shape.match(title);
    QVERIFY2(match.hasMatch(), qPrintable(title));
    QCOMPARE(match.captured(1), QStringLiteral("Tovaro Tool Team"));
    QCOMPARE(title, tool + QStringLiteral("   Author") + colon +
                        QStringLiteral("Tovaro Tool Team  Ver: ") + version);
    // The static function has to give the same text as the window, so callers without a window can
    // rely on it.
    QCOMPARE(PC_software::windowTitleText(), title);
}

void WindowStartTest::shouldOpenWithFirstScanAndIdleControls()
{
    PtyPair first;
    PtyPair second;
    QVERIFY(first.isValid() && second.isValid());
    // The paths are joined with ':' and must appear in the list in this order, the first one
    // selected.
    qputenv("TOVARO_SERIAL_PORTS", (first.path() + ':' + second.path()).toLocal8Bit());

    auto w = makeTestWindow();
    QCOMPARE(w->comboBox->count(), 2);
    QCOMPARE(w->comboBox->itemText(0), first.path());
    QCOMPARE(w->comboBox->itemText(1), second.path());
    QCOMPARE(w->comboBox->currentIndex(), 0);
    QCOMPARE(w->comboBox->currentText(), first.path());

    QCOMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
    QVERIFY(!w->ser.isOpen());
    QCOMPARE(w->pushButton_25->text(), QStringLiteral("Start\n Certificate"));
    QCOMPARE(w->progressBar->minimum(), 0);
    QCOMPARE(w->progressBar->maximum(), 100);
    QCOMPARE(w->progressBar->value(), 0);
    QCOMPARE(w->label_2->text(), QStringLiteral("Waiting"));
    QVERIFY(w->label_2->styleSheet().isEmpty());
    QCOMPARE(runGuardValue(), 0);
    verifyNothingDisabled(*w);

    // Opening the window does not take the port.
    SerialLink other;
    // w is still alive here, which is the point: if it held the port, this second open would be
    // the one to notice.
    other.setPortName(first.path());
    QVERIFY(other.open());
}

void WindowStartTest::shouldOpenWithEmptyListWhenNoPortIsPresent()
{
    auto w = makeTestWindow();
    QCOMPARE(w->comboBox->count(), 0);
    // A combo box without items has index -1, not 0, so code that uses the selection must allow
    // for it.
    QCOMPARE(w->comboBox->currentIndex(), -1);
    QVERIFY(w->comboBox->currentText().isEmpty());
    QCOMPARE(w->pushButton_2->text(), QStringLiteral("Connect"));
    QVERIFY(!w->ser.isOpen());
    QCOMPARE(runGuardValue(), 0);
    verifyNothingDisabled(*w);
}

void WindowStartTest::shouldNeverShowFormPlaceholdersOnceShown()
{
    auto w = makeTestWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Handles what showing the window has queued, so that a late change to a text or value is seen
    // by the checks below.
    QCoreApplication::processEvents();
    QVERIFY(w->windowTitle() != QLatin1String("MainWindow"));
    QVERIFY(w->windowTitle().startsWith(QLatin1String("Tovaro 5816K")));
    QCOMPARE(w->progressBar->value(), 0);
    // The text is derived from value and range. A bar that was never given a value stands below
    // its minimum and has an empty text, so "0%" proves that 0 was really set.
    QCOMPARE(w->progressBar->text(), QStringLiteral("0%"));
    QCOMPARE(w->pushButton_25->text(), QStringLiteral("Start\n Certificate"));
    QCOMPARE(w->label_2->text(), QStringLiteral("Waiting"));
    QCOMPARE(runGuardValue(), 0);
    verifyNothingDisabled(*w);
}

void WindowStartTest::shouldFocusConnectFirstAndTabThroughFourControls()
{
    auto w = makeTestWindow();
    w->show();
    // Only the active window has a focus widget, so without activation the focus checks below
    // would find none.
    QApplication::setActiveWindow(w.get());
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // Retried, as focus may arrive a little after activation. The cast gives both sides the same
    // type, which QCOMPARE needs.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->pushButton_2));

    // Twice round, so the cycle closes on Connect rather than leaving the window.
    const QList<QWidget*> cycle{w->pushButton, w->comboBox, w->pushButton_25, w->pushButton_2};
    // Connect already has the focus, so the list starts with its successor: four Tabs visit
    // pushButton, comboBox and pushButton_25 and return to pushButton_2.
    for (int round = 0; round < 2; ++round) {
        for (QWidget* expected : cycle) {
            // The key goes to whichever widget has the focus now, since each Tab moves it on.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), expected->objectName());
        }
    }
    const QSet<QWidget*> focusable(cycle.begin(), cycle.end());
    // The casts give the braced list one element type. menuBar is qualified to mean the form's
    // member and not QMainWindow's function of that name.
    for (QWidget* widget :
         {static_cast<QWidget*>(w->label), static_cast<QWidget*>(w->line),
          static_cast<QWidget*>(w->progressBar), static_cast<QWidget*>(w->label_2),
          static_cast<QWidget*>(w->statusbar), static_cast<QWidget*>(w->Ui_MainWindow::menuBar),
          static_cast<QWidget*>(w->centralwidget)}) {
        QVERIFY(!focusable.contains(widget));
        QVERIFY2(widget->focusPolicy() == Qt::NoFocus, qPrintable(widget->objectName()));
    }
    QCOMPARE(runGuardValue(), 0);
}

void WindowStartTest::shouldDoNothingOnFileOpen()
{
    PtyPair port;
    QVERIFY(port.isValid());
    qputenv("TOVARO_SERIAL_PORTS", port.path().toLocal8Bit());
    auto w = makeTestWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Taken after the window is exposed, so that changes made by showing it do not count as
    // effects of the action.
    const QStringList before = visibleState(*w);
    const int windowsBefore = QApplication::topLevelWidgets().size();

    // Inside a running event loop, so a quit or a queued close would end it early with 0.
    QTimer::singleShot(0, w.get(), [&] { w->actionOpen->trigger(); });
    // 7 merely has to differ from the 0 of a normal quit. The 100 ms leave the action, triggered
    // at 0 ms, time to show an effect.
    QTimer::singleShot(100, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QApplication::exec(), 7);

    QVERIFY(w->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    // Catches a window that is not modal, which the check above would miss.
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
    QCOMPARE(visibleState(*w), before);
    QCOMPARE(runGuardValue(), 0);
    verifyNothingDisabled(*w);
}

void WindowStartTest::shouldCloseWindowOnFileExit()
{
    PtyPair port;
    QVERIFY(port.isValid());
    qputenv("TOVARO_SERIAL_PORTS", port.path().toLocal8Bit());
    auto w = makeTestWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const int windowsBefore = QApplication::topLevelWidgets().size();

    // As the window's close button does: the window goes and the event loop ends with 0.
    QTimer::singleShot(0, w.get(), [&] { w->actionExit->trigger(); });
    // A local timer dies with this test, so its exit(99) cannot hit the loop of a later one.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!w->isVisible());
    QVERIFY(!QApplication::activeModalWidget());
    // Closing hides the window but must not delete it, because w still owns it; one fewer here
    // would mean that it had deleted itself.
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
    QCOMPARE(runGuardValue(), 0);
}

void WindowStartTest::shouldEndEventLoopWithZeroWhenClosed()
{
    auto w = makeTestWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // The 0 below depends on this setting. Without it the close would merely hide the window and
    // the loop would run until the guard ends it with 99.
    QVERIFY(qApp->quitOnLastWindowClosed());

    bool closed = false;
    // close() returns false if the window refuses. Capturing by reference works because exec()
    // runs the lambda while this frame is still alive.
    QTimer::singleShot(0, w.get(), [&] { closed = w->close(); });
    // A window that refuses to close would leave the loop running: end it with a tell-tale.
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(99); });
    guard.start(10000);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(closed);
    QVERIFY(!w->isVisible());
}

// Widgets need the QApplication that this macro creates.
QTEST_MAIN(WindowStartTest)
#include "tst_window_start.moc"
