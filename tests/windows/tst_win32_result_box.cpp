// The system's result box: a MessageBoxW on the run thread that blocks only that thread, beside
// the window and above it, below the window's own modal box.
#include "provision/result_box.h"  // before <windows.h>, whose macros share its enum's names

#include <QDialog>
#include <QScopeGuard>
#include <QWidget>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cwchar>
#include <memory>
#include <thread>

#include "app/gui_handover.h"
#include "app/result_box/system_result_box.h"
#include "link/stop_token.h"

#include <windows.h>

#undef MessageBox

namespace {

// The message boxes a thread shows: its top-level windows of the dialog class.
int dialogCount(DWORD thread)
{
    int count = 0;
    ::EnumThreadWindows(
        thread,
        [](HWND window, LPARAM counter) -> BOOL {
            wchar_t name[8] = {};
            if (::GetClassNameW(window, name, 8) > 0 && std::wcscmp(name, L"#32770") == 0 &&
                ::IsWindowVisible(window))
                ++*reinterpret_cast<int*>(counter);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

// The first visible message box a thread shows, or none.
HWND dialogOf(DWORD thread)
{
    HWND found = nullptr;
    ::EnumThreadWindows(
        thread,
        [](HWND window, LPARAM first) -> BOOL {
            wchar_t name[8] = {};
            if (::GetClassNameW(window, name, 8) > 0 && std::wcscmp(name, L"#32770") == 0 &&
                ::IsWindowVisible(window)) {
                *reinterpret_cast<HWND*>(first) = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// One run thread showing the system's result box.
class BoxThread {
public:
    BoxThread(ResultBox& box, StopToken& stop)
        : m_thread([this, &box, &stop] {
              m_id = ::GetCurrentThreadId();
              m_started = true;
              box.MessageBox(QStringLiteral("PASS"), QStringLiteral("Result"),
                             MessageBoxStyle(MB_OK), stop);
              m_returned = true;
          })
    {
    }
    ~BoxThread()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    bool showing() const { return m_started && dialogCount(m_id) == 1; }
    HWND dialog() const { return dialogOf(m_id); }
    bool returned() const { return m_returned; }
    void join() { m_thread.join(); }

private:
    std::atomic<DWORD> m_id{0};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_returned{false};
    std::thread m_thread;
};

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
};

void tst_Win32ResultBox::resultBoxBlocksOnlyItsThreadUntilTheWindowCloses()
{
    GuiHandOver handOver(nullptr);
    QWidget window;  // not shown: the system places the box
    const std::shared_ptr<ResultBox> box = makeSystemResultBox(handOver, window, {});
    StopToken stop;
    BoxThread run(*box, stop);
    QTRY_VERIFY(run.showing());
    // The connection closing is no reason to take the verdict away.
    stop.raise(StopToken::Reason::ConnectionClosed);
    QTest::qWait(300);
    QVERIFY(run.showing());
    QVERIFY(!run.returned());
    stop.raise(StopToken::Reason::WindowClosing);
    QTRY_VERIFY(run.returned());
}

void tst_Win32ResultBox::resultBoxRaisedBeforeItShowsDoesNotShow()
{
    // The window closes while the run thread is on its way to the box, for every moment of it.
    GuiHandOver handOver(nullptr);
    QWidget window;  // not shown: the system places the box
    const std::shared_ptr<ResultBox> box = makeSystemResultBox(handOver, window, {});
    for (int delayUs = 0; delayUs < 2000; delayUs += 100) {
        StopToken stop;
        BoxThread run(*box, stop);
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        stop.raise(StopToken::Reason::WindowClosing);
        QTRY_VERIFY(run.returned());
    }
}

void tst_Win32ResultBox::resultBoxNotShownOnceTheWindowIsClosing()
{
    GuiHandOver handOver(nullptr);
    QWidget window;  // not shown: the system places the box
    const std::shared_ptr<ResultBox> box = makeSystemResultBox(handOver, window, {});
    StopToken stop;
    stop.raise(StopToken::Reason::WindowClosing);
    BoxThread run(*box, stop);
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

    GuiHandOver handOver(nullptr);
    const std::shared_ptr<ResultBox> box = makeSystemResultBox(handOver, window, {});
    StopToken stop;
    BoxThread run(*box, stop);
    // A failed check must not leave the run thread in its box.
    const auto closeBox = qScopeGuard([&] { stop.raise(StopToken::Reason::WindowClosing); });
    QTRY_VERIFY(run.showing());
    const HWND shown = run.dialog();
    QVERIFY(shown != nullptr);
    // Above every window that is not topmost itself, so a click on the window cannot bury it.
    // That it takes the keyboard is the end-to-end test's: the foreground is the whole Wine
    // server's, and the other tests share it.
    QVERIFY(::GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST);
    QVERIFY(!(::GetWindowLongW(windowHandle, GWL_EXSTYLE) & WS_EX_TOPMOST));
    stop.raise(StopToken::Reason::WindowClosing);
    QTRY_VERIFY(run.returned());
}

namespace {

QRect rectOf(HWND window)
{
    RECT r;
    ::GetWindowRect(window, &r);
    return QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1));
}

}  // namespace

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

    GuiHandOver handOver(nullptr);
    const std::shared_ptr<ResultBox> box = makeSystemResultBox(handOver, window, {status});
    StopToken stop;
    BoxThread run(*box, stop);
    const auto closeBox = qScopeGuard([&] { stop.raise(StopToken::Reason::WindowClosing); });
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
    GuiHandOver handOver(nullptr);
    const std::shared_ptr<ResultBox> box = makeSystemResultBox(handOver, window, {});
    StopToken stop;
    BoxThread run(*box, stop);
    const auto closeBox = qScopeGuard([&] { stop.raise(StopToken::Reason::WindowClosing); });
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

QTEST_MAIN(tst_Win32ResultBox)
#include "tst_win32_result_box.moc"
