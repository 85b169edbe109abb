/*
 * Checks a result box that is requested on a run thread but shown by the GUI thread, which here is
 * the test's own. The call blocks its thread until Ok is clicked or the window-closing reason is
 * raised, while a closed connection leaves it waiting. The box appears only while the test
 * processes events, so the tests wait for it with QTRY_VERIFY before they click or raise anything.
 */
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

#include "app/gui_handover.h"
#include "app/modeless_result_box.h"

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
