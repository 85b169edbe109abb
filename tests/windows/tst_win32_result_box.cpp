// The system's result box: a MessageBoxW on the run thread that blocks only that thread, beside
// the window and above it, below the window's own modal box, answered by Return, Enter or Space
// on the window.
#include "provision/result_box.h"  // before <windows.h>, whose macros share its enum's names

#include <QDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/gui_handover.h"
#include "app/result_box/system_result_box.h"
#include "app/result_box/thread_dialogs_win32.h"
#include "link/stop_token.h"

#include <windows.h>

#undef MessageBox

namespace {

// The message boxes a thread shows: its dialogs that are visible.
std::vector<HWND> shownDialogsOf(DWORD thread)
{
    std::vector<HWND> shown;
    for (HWND dialog : dialogsOf(thread)) {
        if (::IsWindowVisible(dialog))
            shown.push_back(dialog);
    }
    return shown;
}

// A run's result box for `window`, shown by a run thread of its own, or not shown when the
// window is `closing` already; on every way out of a test the window closes and the thread is
// joined.
class BoxRun {
public:
    explicit BoxRun(QWidget& window, const QList<QWidget*>& keepClear = {}, bool closing = false)
        : m_box(makeSystemResultBox(m_handOver, window, keepClear))
    {
        if (closing)
            m_stop.raise(StopToken::Reason::WindowClosing);
        m_thread = std::thread([this] {
            m_id = ::GetCurrentThreadId();
            m_started = true;
            m_box->MessageBox(QStringLiteral("PASS"), QStringLiteral("Result"),
                              MessageBoxStyle(MB_OK), m_stop);
            m_returned = true;
        });
    }
    ~BoxRun()
    {
        m_stop.raise(StopToken::Reason::WindowClosing);
        join();
    }
    BoxRun(const BoxRun&) = delete;
    BoxRun& operator=(const BoxRun&) = delete;

    bool showing() const { return m_started && shownDialogsOf(m_id).size() == 1; }
    HWND dialog() const
    {
        const std::vector<HWND> dialogs = shownDialogsOf(m_id);
        return dialogs.empty() ? nullptr : dialogs.front();
    }
    bool returned() const { return m_returned; }
    StopToken& stop() { return m_stop; }
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    GuiHandOver m_handOver{nullptr};
    std::shared_ptr<ResultBox> m_box;
    StopToken m_stop;
    std::atomic<DWORD> m_id{0};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_returned{false};
    std::thread m_thread;
};

QRect rectOf(HWND window)
{
    RECT r;
    ::GetWindowRect(window, &r);
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

// A key pressed and let go as the system reports it to `window`.
void pressKey(HWND window, UINT key, bool extended = false)
{
    const LPARAM scan =
        LPARAM(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16 | (extended ? LPARAM(1) << 24 : 0);
    ::PostMessageW(window, WM_KEYDOWN, key, scan | 1);
    ::PostMessageW(window, WM_KEYUP, key, scan | 1 | LPARAM(3) << 30);
}

}  // namespace

class tst_Win32ResultBox : public QObject {
    Q_OBJECT

private slots:
    void resultBoxBlocksOnlyItsThreadUntilTheWindowCloses();
    void resultBoxRaisedBeforeItShowsDoesNotShow();
    void resultBoxNotShownOnceTheWindowIsClosing();
    void resultBoxIsTopmostAndTakesTheForeground();
    void resultBoxOpensBesideTheWindowOnItsScreen();
    void resultBoxLetsTheWindowsModalBoxAbove();
    void resultBoxIsAnsweredByAKeyOnTheWindow_data();
    void resultBoxIsAnsweredByAKeyOnTheWindow();
};

void tst_Win32ResultBox::resultBoxBlocksOnlyItsThreadUntilTheWindowCloses()
{
    QWidget window;  // not shown: the system places the box
    BoxRun run(window);
    QTRY_VERIFY(run.showing());
    // The connection closing is no reason to take the verdict away.
    run.stop().raise(StopToken::Reason::ConnectionClosed);
    QTest::qWait(300);
    QVERIFY(run.showing());
    QVERIFY(!run.returned());
    run.stop().raise(StopToken::Reason::WindowClosing);
    QTRY_VERIFY(run.returned());
}

void tst_Win32ResultBox::resultBoxRaisedBeforeItShowsDoesNotShow()
{
    // The window closes while the run thread is on its way to the box, for every moment of it.
    QWidget window;  // not shown: the system places the box
    for (int delayUs = 0; delayUs < 2000; delayUs += 100) {
        BoxRun run(window);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        run.stop().raise(StopToken::Reason::WindowClosing);
        QTRY_VERIFY(run.returned());
    }
}

void tst_Win32ResultBox::resultBoxNotShownOnceTheWindowIsClosing()
{
    QWidget window;  // not shown: the system places the box
    BoxRun run(window, {}, true);
    run.join();
    QVERIFY(run.returned());
}

void tst_Win32ResultBox::resultBoxIsTopmostAndTakesTheForeground()
{
    // The operator was working in the window when the verdict came.
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const HWND windowHandle = HWND(window.winId());

    BoxRun run(window);
    QTRY_VERIFY(run.showing());
    const HWND shown = run.dialog();
    QVERIFY(shown != nullptr);
    // Above every window that is not topmost itself, so a click on the window cannot bury it.
    // That it takes the keyboard is the end-to-end test's: the foreground is the whole Wine
    // server's, and the other tests share it.
    QVERIFY(::GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST);
    QVERIFY(!(::GetWindowLongW(windowHandle, GWL_EXSTYLE) & WS_EX_TOPMOST));
    run.stop().raise(StopToken::Reason::WindowClosing);
    QTRY_VERIFY(run.returned());
}

void tst_Win32ResultBox::resultBoxOpensBesideTheWindowOnItsScreen()
{
    // The window in the middle of the screen, where the system would centre the box; a status
    // line across it.
    QWidget window;
    window.resize(600, 240);
    auto* status = new QWidget(&window);
    status->setGeometry(30, 90, 560, 90);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const HWND windowHandle = HWND(window.winId());
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    QVERIFY(
        ::GetMonitorInfoW(::MonitorFromWindow(windowHandle, MONITOR_DEFAULTTONEAREST), &monitor));
    const RECT& work = monitor.rcWork;
    const QRect frame = rectOf(windowHandle);
    ::SetWindowPos(windowHandle, nullptr, (work.left + work.right - frame.width()) / 2,
                   (work.top + work.bottom - frame.height()) / 2, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    QTest::qWait(100);

    BoxRun run(window, {status});
    QTRY_VERIFY(run.showing());
    const QRect shown = rectOf(run.dialog());
    const QRect placedWindow = rectOf(windowHandle);
    QVERIFY2(!shown.intersects(placedWindow),
             qPrintable(QStringLiteral("box %1,%2 %3x%4 over the window %5,%6 %7x%8")
                            .arg(shown.x())
                            .arg(shown.y())
                            .arg(shown.width())
                            .arg(shown.height())
                            .arg(placedWindow.x())
                            .arg(placedWindow.y())
                            .arg(placedWindow.width())
                            .arg(placedWindow.height())));
    const QRect workArea(QPoint(work.left, work.top), QPoint(work.right - 1, work.bottom - 1));
    QVERIFY(workArea.contains(shown));
}

void tst_Win32ResultBox::resultBoxLetsTheWindowsModalBoxAbove()
{
    QWidget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    BoxRun run(window);
    QTRY_VERIFY(run.showing());
    const HWND shown = run.dialog();
    QVERIFY(::GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST);

    // As the connect "Error" box: modal for the window.
    QDialog error(&window);
    error.setModal(true);
    error.show();
    QVERIFY(QTest::qWaitForWindowExposed(&error));
    QTRY_VERIFY(!(::GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST));
    error.hide();
    QTRY_VERIFY(::GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

void tst_Win32ResultBox::resultBoxIsAnsweredByAKeyOnTheWindow_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("extended");
    QTest::newRow("Return") << int(VK_RETURN) << false;
    QTest::newRow("Enter") << int(VK_RETURN) << true;
    QTest::newRow("Space") << int(VK_SPACE) << false;
}

void tst_Win32ResultBox::resultBoxIsAnsweredByAKeyOnTheWindow()
{
    QFETCH(int, key);
    QFETCH(bool, extended);
    // The operator clicked a button of the window: it has the focus, and the window the keys.
    QWidget window;
    auto* button = new QPushButton(QStringLiteral("Start"), &window);
    QSignalSpy clicks(button, &QPushButton::clicked);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    button->setFocus();
    BoxRun run(window);
    QTRY_VERIFY(run.showing());

    pressKey(HWND(window.winId()), UINT(key), extended);
    QTRY_VERIFY(run.returned());
    QCOMPARE(clicks.count(), 0);
    // With no verdict open the keys are the window's.
    pressKey(HWND(window.winId()), VK_SPACE);
    QTRY_COMPARE(clicks.count(), 1);
}

QTEST_MAIN(tst_Win32ResultBox)
#include "tst_win32_result_box.moc"
