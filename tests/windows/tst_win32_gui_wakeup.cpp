// The GUI wake-up as the system delivers it: from another thread to the GUI thread, wakes that
// come together taken as one.
#include <QThread>
#include <QtTest>

#include <atomic>
#include <thread>

#include "app/gui_wakeup.h"

class tst_Win32GuiWakeUp : public QObject {
    Q_OBJECT

private slots:
    void wakeUpReachesTheGuiThread();
};

void tst_Win32GuiWakeUp::wakeUpReachesTheGuiThread()
{
    GuiWakeUp wakeUp(nullptr);
    std::atomic<int> onGuiThread{0};
    int woken = 0;
    connect(&wakeUp, &GuiWakeUp::woken, this, [&] {
        ++woken;
        if (QThread::currentThread() == thread())
            ++onGuiThread;
    });
    std::thread waker([&] {
        for (int i = 0; i < 100; ++i)
            wakeUp.wake();
    });
    waker.join();
    QTRY_VERIFY(woken > 0);
    QTest::qWait(200);  // a wake still on its way
    QCOMPARE(onGuiThread.load(), woken);
    // Wakes that came together are one: far fewer than were asked for.
    QVERIFY2(woken < 100, qPrintable(QString::number(woken)));
    const int before = woken;
    wakeUp.wake();
    QTRY_COMPARE(woken, before + 1);
}

QTEST_MAIN(tst_Win32GuiWakeUp)
#include "tst_win32_gui_wakeup.moc"
