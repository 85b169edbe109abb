#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "app/gui_handover.h"
#include "app/result_box/modeless_result_box.h"
#include "app/result_box/result_box_place.h"
#include "ui_my_ui.h"

namespace {

QMessageBox* openBox()
{
    // Hidden message boxes are passed over, so a dismissed box that has not been deleted yet does
    // not count as open. Gives null if none is visible.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// A run thread blocked in the box; a failed check must not leave it running.
class RunThread {
public:
    explicit RunThread(std::function<void(StopToken&)> body)
        : m_thread([this, body = std::move(body)] { body(m_stop); })
    {
    }
    ~RunThread()
    {
        // The reason is raised before the join, since a body still waiting in the box would
        // otherwise keep the join from ever returning.
        m_stop.raise(StopToken::Reason::WindowClosing);
        join();
    }
    void join()
    {
        // Tests join by hand and the destructor joins again; the check makes the second call do
        // nothing. Joining processes no events, so the body must be able to finish without the GUI
        // thread.
        if (m_thread.joinable())
            m_thread.join();
    }
    StopToken& stop() { return m_stop; }

private:
    // Declared before the thread, so it is built before the body starts to use it and destroyed
    // after the thread.
    StopToken m_stop;
    std::thread m_thread;
};

// The window's form, where the operator left it; each of its buttons counts its clicks.
struct WindowStandIn {
    QMainWindow window;
    Ui_MainWindow form;
    QLabel* status = nullptr;
    QWidget* start = nullptr;
    std::unique_ptr<QSignalSpy> clicks[3];  // Start, Connect, Search

    explicit WindowStandIn(const QPoint& at)
    {
        form.setupUi(&window);
        status = form.label_2;
        start = form.pushButton_25;
        status->setText(QStringLiteral("Key file holds a character other than ASCII"));
        form.comboBox->addItems({QStringLiteral("ttyUSB0"), QStringLiteral("ttyUSB1")});
        const QPushButton* buttons[] = {form.pushButton_25, form.pushButton_2, form.pushButton};
        for (int i = 0; i < 3; ++i)
            clicks[i] = std::make_unique<QSignalSpy>(buttons[i], &QPushButton::clicked);
        window.move(at);
        window.show();
    }
    int buttonClicks() const
    {
        return clicks[0]->count() + clicks[1]->count() + clicks[2]->count();
    }
    // The operator's hand on a widget of the window, through the window system as the mouse is.
    QPoint centreOf(const QWidget& widget) const
    {
        return widget.mapTo(&window, widget.rect().center());
    }
    void press(const QWidget& widget)
    {
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, centreOf(widget));
    }
    void release(const QWidget& widget)
    {
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, centreOf(widget));
    }
    // The window has the keyboard, as after the operator's click on it.
    bool activate()
    {
        window.activateWindow();
        return QTest::qWaitFor([this] { return QApplication::activeWindow() == &window; });
    }
    QRect keepClear() const
    {
        return QRect(status->mapToGlobal(QPoint()), status->size()) |
               QRect(start->mapToGlobal(QPoint()), start->size());
    }
};

// A key as the system delivers it: to the window that has the keyboard.
void pressKey(int key)
{
    QTest::keyClick(QGuiApplication::focusWindow(), Qt::Key(key));
}

// A run's result box beside the stand-in window, the run thread blocked in it until it is
// answered or the fixture goes. The box's text is the fixture's, made before the run thread
// starts and kept until it has ended: the run thread never drops the text's last reference.
class ResultBoxBeside {
public:
    ResultBoxBeside(WindowStandIn& stand, const QString& text, MessageBoxStyle style)
        : m_text(text),
          m_resultBox(m_handOver, &stand.window, {stand.status, stand.start}),
          m_run([this, style](StopToken& stop) {
              m_resultBox.MessageBox(m_text, QStringLiteral("Result"), style, stop);
              m_returned = true;
          })
    {
    }
    // Once the box shows; nullptr if it does not.
    QMessageBox* box() const
    {
        return QTest::qWaitFor([] { return openBox() != nullptr; }) ? openBox() : nullptr;
    }
    // The run thread has come back from the box, as it does once the box is answered, and
    // ended.
    bool returned()
    {
        if (!QTest::qWaitFor([this] { return m_returned.load(); }))
            return false;
        m_run.join();
        return true;
    }
    bool stillOpen() const { return !m_returned && openBox() != nullptr; }

private:
    const QString m_text;
    QObject m_owner;
    GuiHandOver m_handOver{&m_owner};
    ModelessResultBox m_resultBox;
    std::atomic<bool> m_returned{false};
    RunThread m_run;
};

int pixelsLike(const QImage& image, const std::function<bool(QColor)>& like)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += like(image.pixelColor(x, y)) ? 1 : 0;
    }
    return count;
}

// Runs what the event loop has to do now, and what that posts in turn: activations, timers at
// 0 ms and the events they cause, all of which the offscreen platform delivers at once.
void settle()
{
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

}  // namespace

class ResultBoxTest : public QObject {
    Q_OBJECT

private slots:
    void shouldShowAParentlessModelessBoxAndBlockOnlyTheRunThread_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("icon");
        QTest::newRow("pass") << "PASS" << int(MB_OK) << int(QMessageBox::NoIcon);
        QTest::newRow("fail") << "FAIL" << int(MB_ICONERROR) << int(QMessageBox::Critical);
    }

    void shouldShowAParentlessModelessBoxAndBlockOnlyTheRunThread()
    {
        QFETCH(QString, text);
        QFETCH(int, style);
        QFETCH(int, icon);
        QObject owner;
        GuiHandOver handOver(&owner);
        ModelessResultBox resultBox(handOver);
        // Written on the run thread and read on the GUI thread. `run` is declared last and so
        // destroyed first, joining the thread before the objects its body refers to are gone.
        std::atomic<bool> returned{false};
        RunThread run([&](StopToken& stop) {
            resultBox.MessageBox(text, "Result", MessageBoxStyle(style), stop);
            returned = true;
        });

        QTRY_VERIFY(openBox() != nullptr);
        QMessageBox* box = openBox();
        QCOMPARE(box->text(), text);
        QCOMPARE(box->windowTitle(), QString("Result"));
        QCOMPARE(int(box->icon()), icon);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(box->parentWidget() == nullptr);
        QVERIFY(!box->isModal());
        // Without this attribute cleared, closing the box as the last window could end the
        // application.
        QVERIFY(!box->testAttribute(Qt::WA_QuitOnClose));
        QVERIFY(box->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
        QTest::qWait(50);
        QVERIFY(!returned);
        // A connection that closes is no reason to take the verdict away.
        run.stop().raise(StopToken::Reason::ConnectionClosed);
        QTest::qWait(50);
        QVERIFY(!returned);
        QVERIFY(box->isVisible());

        box->button(QMessageBox::Ok)->click();
        run.join();
        QVERIFY(returned);
        QTRY_VERIFY(openBox() == nullptr);
    }

    void shouldShowTheVerdictLargeInTheStatusLinesColourInADialog_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("style");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("pass") << "PASS" << int(MB_OK) << QColor(Qt::darkGreen);
        QTest::newRow("fail") << "FAIL" << int(MB_ICONERROR) << QColor(Qt::red);
    }

    void shouldShowTheVerdictLargeInTheStatusLinesColourInADialog()
    {
        QFETCH(QString, text);
        QFETCH(int, style);
        QFETCH(QColor, colour);
        WindowStandIn stand(QPoint(40, 40));
        ResultBoxBeside beside(stand, text, MessageBoxStyle(style));
        QMessageBox* box = beside.box();
        QVERIFY(box);

        const Qt::WindowFlags flags = box->windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
        QVERIFY(flags.testFlag(Qt::WindowTitleHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        // Wide enough for a title bar's icon, the caption and its close button.
        QVERIFY2(box->width() >= 200, qPrintable(QString::number(box->width())));

        auto* verdict = box->findChild<QLabel*>("qt_msgbox_label");
        QVERIFY(verdict != nullptr);
        QCOMPARE(verdict->text(), text);
        QVERIFY(verdict->font().pointSizeF() >= 24);
        QVERIFY(verdict->font().bold());
        // The verdict's own pixels are of the status line's colour.
        const int matching = pixelsLike(verdict->grab().toImage(), [&](QColor pixel) {
            return qAbs(pixel.red() - colour.red()) < 40 &&
                   qAbs(pixel.green() - colour.green()) < 40 &&
                   qAbs(pixel.blue() - colour.blue()) < 40;
        });
        QVERIFY2(matching >= 200, qPrintable(QString::number(matching)));
        box->button(QMessageBox::Ok)->click();
    }

    void shouldOpenBesideTheWindowOnItsScreen_data()
    {
        QTest::addColumn<QPoint>("windowAt");
        QTest::addColumn<bool>("roomBeside");
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QTest::newRow("top left") << screen.topLeft() << true;
        QTest::newRow("centre") << screen.center() - QPoint(306, 132) << true;
        QTest::newRow("bottom") << QPoint(screen.left() + 20, screen.bottom() - 280) << true;
        QTest::newRow("over the right edge")
            << QPoint(screen.right() - 400, screen.top() + 150) << false;
    }

    void shouldOpenBesideTheWindowOnItsScreen()
    {
        QFETCH(QPoint, windowAt);
        QFETCH(bool, roomBeside);
        WindowStandIn stand(windowAt);
        ResultBoxBeside beside(stand, "FAIL", MB_ICONERROR);
        QMessageBox* box = beside.box();
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());

        const QRect place = box->frameGeometry();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY2(screen.contains(place), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                        .arg(place.x())
                                                        .arg(place.y())
                                                        .arg(place.width())
                                                        .arg(place.height())));
        QVERIFY(!place.intersects(stand.keepClear()));
        if (roomBeside)
            QVERIFY(!place.intersects(stand.window.frameGeometry()));
        box->button(QMessageBox::Ok)->click();
    }

    void shouldPlaceTheBoxBesideTheWindowAtEveryScale_data()
    {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QRect>("screen");
        for (double scale : {1.0, 1.25, 1.5, 2.0}) {
            for (const QRect& screen : {QRect(0, 0, 1920, 1080), QRect(1920, 0, 1366, 768)}) {
                QTest::addRow("%.2fx on %dx%d at %d", scale, screen.width(), screen.height(),
                              screen.x())
                    << scale << screen;
            }
        }
    }

    void shouldPlaceTheBoxBesideTheWindowAtEveryScale()
    {
        QFETCH(double, scale);
        QFETCH(QRect, screen);
        const auto scaled = [&](int x, int y, int w, int h) {
            return QRect(qRound(x * scale), qRound(y * scale), qRound(w * scale),
                         qRound(h * scale));
        };
        const QSize box = scaled(0, 0, 230, 120).size();
        // The window where the operator left it: centred, at an edge, in a corner.
        for (const QPoint& at :
             {screen.center() - scaled(0, 0, 306, 134).bottomRight(), screen.topLeft(),
              screen.bottomRight() - scaled(0, 0, 620, 270).bottomRight()}) {
            const QRect window(at, scaled(0, 0, 620, 270).size());
            const QRect keepClear = scaled(30, 113, 561, 91).translated(at);
            const QRect place(resultBoxPlace(window, keepClear, box, screen, 8), box);
            QVERIFY(screen.contains(place));
            QVERIFY(!place.intersects(keepClear));
        }
    }

    // Wherever the operator clicked last, Return or Space answers the verdict and reaches none
    // of the window's own widgets: no run starts, Connect does not toggle, no list opens.
    void shouldAnswerTheBoxWithReturnOrSpacePressedOnTheWindow_data()
    {
        QTest::addColumn<QString>("focus");  // the widget with the focus
        QTest::addColumn<int>("key");
        QTest::newRow("Space on Start") << "pushButton_25" << int(Qt::Key_Space);
        QTest::newRow("Return on Start") << "pushButton_25" << int(Qt::Key_Return);
        QTest::newRow("Enter on Start") << "pushButton_25" << int(Qt::Key_Enter);
        QTest::newRow("Space on Connect") << "pushButton_2" << int(Qt::Key_Space);
        QTest::newRow("Space on Search") << "pushButton" << int(Qt::Key_Space);
        QTest::newRow("Space on the port list") << "comboBox" << int(Qt::Key_Space);
        QTest::newRow("Return on the port list") << "comboBox" << int(Qt::Key_Return);
    }

    void shouldAnswerTheBoxWithReturnOrSpacePressedOnTheWindow()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        WindowStandIn stand(QPoint(40, 40));
        ResultBoxBeside beside(stand, "PASS", MB_OK);
        QVERIFY(beside.box());
        QVERIFY(stand.activate());
        auto* focused = stand.window.findChild<QWidget*>(focus);
        focused->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), focused);

        pressKey(key);
        QVERIFY(beside.returned());
        QTRY_VERIFY(openBox() == nullptr);
        QCOMPARE(stand.buttonClicks(), 0);
        QVERIFY(!QApplication::activePopupWidget());
    }

    // Once the port list or the File menu has been open, the window keeps the keyboard: the
    // keys still answer the verdict, and reopen neither.
    void shouldAnswerTheBoxOnceTheWindowsListOrMenuHasClosed_data()
    {
        QTest::addColumn<bool>("menu");  // else the port list
        QTest::addColumn<bool>("pick");  // closed by a pick, else by Escape
        QTest::addColumn<int>("key");
        QTest::newRow("list closed by Escape, Space") << false << false << int(Qt::Key_Space);
        QTest::newRow("list closed by a pick, Space") << false << true << int(Qt::Key_Space);
        QTest::newRow("list closed by a pick, Return") << false << true << int(Qt::Key_Return);
        QTest::newRow("File closed by Escape, Return") << true << false << int(Qt::Key_Return);
        QTest::newRow("File closed by Escape, Space") << true << false << int(Qt::Key_Space);
    }

    void shouldAnswerTheBoxOnceTheWindowsListOrMenuHasClosed()
    {
        QFETCH(bool, menu);
        QFETCH(bool, pick);
        QFETCH(int, key);
        WindowStandIn stand(QPoint(40, 40));
        ResultBoxBeside beside(stand, "PASS", MB_OK);
        QVERIFY(beside.box());
        QVERIFY(stand.activate());

        // The operator clicks the list or the menu open; while it is open, the keys are its own.
        if (menu) {
            QMenuBar& bar = *stand.form.menuBar;
            QTest::mouseClick(
                stand.window.windowHandle(), Qt::LeftButton, {},
                bar.mapTo(&stand.window,
                          bar.actionGeometry(stand.form.menuFile->menuAction()).center()));
        } else {
            stand.press(*stand.form.comboBox);
            stand.release(*stand.form.comboBox);
        }
        QTRY_VERIFY(QApplication::activePopupWidget());
        if (pick)
            pressKey(Qt::Key_Down);
        pressKey(pick ? Qt::Key_Return : Qt::Key_Escape);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QVERIFY(beside.stillOpen());
        QCOMPARE(stand.form.comboBox->currentIndex(), pick ? 1 : 0);

        pressKey(key);
        QVERIFY(beside.returned());
        settle();
        QVERIFY2(!QApplication::activePopupWidget(), "the key opened the list or the menu again");
        QVERIFY(!stand.form.menuFile->isVisible());
        QCOMPARE(stand.buttonClicks(), 0);
    }

    // The mouse on the window works as ever: the press that makes it the active window, and
    // the release a moment later, are one click.
    void shouldLetTheMouseWorkOnTheWindowWhileTheBoxIsOpen()
    {
        WindowStandIn stand(QPoint(40, 40));
        ResultBoxBeside beside(stand, "PASS", MB_OK);
        QVERIFY(beside.box());
        QTRY_COMPARE(QApplication::activeWindow(), beside.box());

        QPushButton& connect = *stand.form.pushButton_2;
        stand.press(connect);
        QVERIFY(stand.activate());
        settle();
        stand.release(connect);
        QCOMPARE(stand.clicks[1]->count(), 1);
        QVERIFY(beside.stillOpen());

        // Connect has the focus now: Space answers the verdict and toggles nothing.
        QCOMPARE(QApplication::focusWidget(), &connect);
        pressKey(Qt::Key_Space);
        QVERIFY(beside.returned());
        QCOMPARE(stand.clicks[1]->count(), 1);
    }

    // A box that the window opens itself, as Connect's "Error" box, takes its own keys; the
    // verdict stays open until the window has the keys again.
    void shouldLeaveTheKeysToTheWindowsOwnBox()
    {
        WindowStandIn stand(QPoint(40, 40));
        ResultBoxBeside beside(stand, "PASS", MB_OK);
        QVERIFY(beside.box());
        QVERIFY(stand.activate());
        QMessageBox error(QMessageBox::Critical, "Error", "Connect fail. Device is busy ",
                          QMessageBox::Ok, &stand.window);
        bool errorAnswered = false;
        QTimer::singleShot(0, &error, [&] {
            settle();
            pressKey(Qt::Key_Return);
            errorAnswered = !error.isVisible();
            if (!errorAnswered)
                error.reject();
        });
        error.exec();
        QVERIFY(errorAnswered);
        QVERIFY(beside.stillOpen());

        QVERIFY(stand.activate());
        pressKey(Qt::Key_Return);
        QVERIFY(beside.returned());
    }

    // Other keys are the window's while the box is open, and every key once it is answered.
    void shouldLeaveOtherKeysAndLaterOnesToTheWindow()
    {
        WindowStandIn stand(QPoint(40, 40));
        ResultBoxBeside beside(stand, "PASS", MB_OK);
        QVERIFY(beside.box());
        QVERIFY(stand.activate());
        stand.form.pushButton_2->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), stand.form.pushButton_2);
        pressKey(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), stand.form.pushButton);
        QVERIFY(beside.stillOpen());
        pressKey(Qt::Key_Return);
        QVERIFY(beside.returned());
        QTRY_VERIFY(openBox() == nullptr);

        pressKey(Qt::Key_Space);
        QCOMPARE(stand.clicks[2]->count(), 1);
    }

    void shouldLetABoxOfTheWindowAboveItWhileThatIsOpen()
    {
        WindowStandIn stand(QPoint(40, 40));
        ResultBoxBeside beside(stand, "PASS", MB_OK);
        QMessageBox* box = beside.box();
        QVERIFY(box);
        QTRY_VERIFY(box->windowHandle() != nullptr);
        QVERIFY(box->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));

        // As Connect's "Error" box: modal, the window its parent.
        QMessageBox error(QMessageBox::Critical, "Error", "Connect fail. Device is busy ",
                          QMessageBox::Ok, &stand.window);
        bool underIt = false;
        QTimer::singleShot(100, [&] {
            underIt = !box->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
            error.accept();
        });
        error.exec();
        QVERIFY(underIt);
        QTRY_VERIFY(box->windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
        box->button(QMessageBox::Ok)->click();
    }

    void shouldReturnAtOnceWhenTheWindowCloses()
    {
        QObject owner;
        GuiHandOver handOver(&owner);
        // Held by pointer so that the test can destroy it at a chosen moment, while its box is
        // still open.
        auto resultBox = std::make_unique<ModelessResultBox>(handOver);
        {
            RunThread run([&](StopToken& stop) {
                resultBox->MessageBox("FAIL", "Result", MB_ICONERROR, stop);
            });
            QTRY_VERIFY(openBox() != nullptr);
            run.stop().raise(StopToken::Reason::WindowClosing);
            run.join();
        }
        // A box asked for once the window is closing does not block; the box left open goes
        // with its owner.
        StopToken closing;
        closing.raise(StopToken::Reason::WindowClosing);
        // Called on the GUI thread itself, so a call that blocked here would hang the test.
        resultBox->MessageBox("PASS", "Result", MB_OK, closing);
        resultBox.reset();
        QTRY_VERIFY(openBox() == nullptr);
    }
};

QTEST_MAIN(ResultBoxTest)
#include "tst_result_box.moc"
