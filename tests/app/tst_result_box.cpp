#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

#include "app/box_keeps_keyboard.h"
#include "app/gui_handover.h"
#include "app/result_box/modeless_result_box.h"
#include "app/result_box/result_box_place.h"

namespace {

QMessageBox* openBox()
{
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
        m_stop.raise(StopToken::Reason::WindowClosing);
        join();
    }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    StopToken& stop() { return m_stop; }

private:
    StopToken m_stop;
    std::thread m_thread;
};

// The window's size and the places of its status line and start button, as the form has them.
struct WindowStandIn {
    QWidget window;
    QLabel* status =
        new QLabel(QStringLiteral("Key file holds a character other than ASCII"), &window);
    QWidget* start = new QWidget(&window);
    int connectClicks = 0;

    explicit WindowStandIn(const QPoint& at)
    {
        window.setGeometry(QRect(at, QSize(613, 265)));
        status->setGeometry(180, 123, 411, 31);
        start->setGeometry(30, 113, 121, 91);
        window.show();
    }
    // The Connect toggle where the form has it, connected; `connectClicks` counts its clicks.
    QPushButton* addConnectButton()
    {
        auto* button = new QPushButton(QStringLiteral("Disconnect"), &window);
        button->setGeometry(237, 20, 120, 23);
        button->show();
        QObject::connect(button, &QPushButton::clicked, [this] { ++connectClicks; });
        m_connect = button;
        return button;
    }
    // The operator's hand on the Connect toggle, through the window system as the mouse is.
    void pressConnect()
    {
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, {},
                          m_connect->geometry().center());
    }
    void releaseConnect()
    {
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {},
                            m_connect->geometry().center());
    }
    QRect keepClear() const
    {
        return QRect(status->mapToGlobal(QPoint()), status->size()) |
               QRect(start->mapToGlobal(QPoint()), start->size());
    }

private:
    QPushButton* m_connect = nullptr;
};

// A run's result box beside the stand-in window, the run thread blocked in it until it is
// answered or the fixture goes.
class ResultBoxBeside {
public:
    ResultBoxBeside(WindowStandIn& stand, const QString& text, MessageBoxStyle style)
        : m_resultBox(m_handOver, &stand.window, {stand.status, stand.start}),
          m_run([this, text, style](StopToken& stop) {
              m_resultBox.MessageBox(text, "Result", style, stop);
              m_returned = true;
          })
    {
    }
    // Once the box shows; nullptr if it does not.
    QMessageBox* box() const
    {
        return QTest::qWaitFor([] { return openBox() != nullptr; }) ? openBox() : nullptr;
    }
    // The run thread has come back from the box.
    bool returned()
    {
        m_run.join();
        return m_returned;
    }

private:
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

// Long enough for the watch on a held button to look several times: a check that nothing moved
// is then worth something; a slow machine makes it weaker, never wrong.
void letTheWatchLook()
{
    settle();
    QTest::qWait(100);
    settle();
}

// How often a window became the active one.
class ActivationCount : public QObject {
public:
    explicit ActivationCount(QWidget& window) { window.installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::WindowActivate ? 1 : 0;
        return false;
    }
};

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

    void shouldTakeTheKeyboardBackWhenTheWindowIsActivated()
    {
        WindowStandIn stand(QPoint(40, 40));
        ResultBoxBeside beside(stand, "PASS", MB_OK);
        QMessageBox* box = beside.box();
        QVERIFY(box);
        QTRY_COMPARE(QApplication::activeWindow(), box);

        // The operator clicks the window.
        ActivationCount activations(stand.window);
        stand.window.activateWindow();
        QTRY_VERIFY(activations.count > 0);
        QTRY_COMPARE(QApplication::activeWindow(), box);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QVERIFY(beside.returned());
    }

    void shouldLetTheClickThatActivatesTheWindowFinish_data()
    {
        QTest::addColumn<bool>("opensABox");
        QTest::newRow("Disconnect") << false;
        // As Connect on a busy port: the click opens the window's own modal box.
        QTest::newRow("Connect, then the Error box") << true;
    }

    void shouldLetTheClickThatActivatesTheWindowFinish()
    {
        QFETCH(bool, opensABox);
        WindowStandIn stand(QPoint(40, 40));
        QPushButton* button = stand.addConnectButton();
        bool errorHadTheKeyboard = false;
        QObject::connect(button, &QPushButton::clicked, [&] {
            if (!opensABox)
                return;
            QMessageBox error(QMessageBox::Critical, "Error", "Connect fail. Device is busy ",
                              QMessageBox::Ok, &stand.window);
            QTimer::singleShot(0, &error, [&] {
                settle();
                errorHadTheKeyboard = QApplication::activeWindow() == &error;
                error.accept();
            });
            error.exec();
        });
        ResultBoxBeside beside(stand, "PASS", MB_OK);
        QMessageBox* box = beside.box();
        QVERIFY(box);
        QTRY_COMPARE(QApplication::activeWindow(), box);

        // The operator's press on the button activates the window; they let go a moment later.
        stand.pressConnect();
        stand.window.activateWindow();
        letTheWatchLook();
        QCOMPARE(QApplication::activeWindow(), &stand.window);
        stand.releaseConnect();
        QCOMPARE(stand.connectClicks, 1);
        QCOMPARE(errorHadTheKeyboard, opensABox);
        // Then the verdict has the keys again: once the Error box has closed, a window manager
        // activates the window it belonged to, and the offscreen platform none.
        if (opensABox)
            stand.window.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), box);
        box->button(QMessageBox::Ok)->click();
    }

    void shouldWaitForAPressTheSystemHasSeenAndTheWindowNotYet_data()
    {
        QTest::addColumn<bool>("onTheForm");
        // The window manager focuses the window for the press, and replays the press later.
        QTest::newRow("on the Connect button") << true;
        // The operator moves the window by its title bar: the press is the window manager's.
        QTest::newRow("on the frame") << false;
    }

    void shouldWaitForAPressTheSystemHasSeenAndTheWindowNotYet()
    {
        QFETCH(bool, onTheForm);
        WindowStandIn stand(QPoint(40, 40));
        stand.addConnectButton();
        QWidget box;
        box.setGeometry(300, 400, 230, 120);
        box.show();
        bool systemHeld = false;
        BoxKeepsKeyboard keyboard(
            stand.window, [&] { box.activateWindow(); }, [](bool) {}, [&] { return systemHeld; });
        box.activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), &box);

        systemHeld = true;
        stand.window.activateWindow();
        letTheWatchLook();
        QCOMPARE(QApplication::activeWindow(), &stand.window);
        if (onTheForm) {
            stand.pressConnect();
            settle();
            // Let go: the system knows before the window's release comes.
            systemHeld = false;
            letTheWatchLook();
            QCOMPARE(QApplication::activeWindow(), &stand.window);
            stand.releaseConnect();
        } else {
            systemHeld = false;
        }
        QCOMPARE(stand.connectClicks, onTheForm ? 1 : 0);
        QTRY_COMPARE(QApplication::activeWindow(), &box);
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
        resultBox->MessageBox("PASS", "Result", MB_OK, closing);
        resultBox.reset();
        QTRY_VERIFY(openBox() == nullptr);
    }
};

QTEST_MAIN(ResultBoxTest)
#include "tst_result_box.moc"
