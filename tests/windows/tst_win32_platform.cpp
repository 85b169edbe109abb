// The Win32 platform files as the system runs them: the key file's refusals, the system code
// page and GBK, the serial port's refusals, the GUI wake-up, the system's result box, the port
// list and its watch.
#include "provision/result_box.h"  // before <windows.h>, whose macros share its enum's names

#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QThread>
#include <QWidget>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "app/Test_Tool.h"
#include "app/gui_handover.h"
#include "app/gui_wakeup.h"
#include "app/result_box/system_result_box.h"
#include "files.h"
#include "link/port_listing.h"
#include "link/port_order.h"
#include "link/port_watch.h"
#include "link/serial_port.h"
#include "link/stop_token.h"
#include "provision/key_file.h"
#include "provision/key_text.h"

#include <windows.h>

#include <dbt.h>

#include "link/wide_string.h"
#undef MessageBox

using KeyFileResult = std::variant<QByteArray, key_file::Error>;
Q_DECLARE_METATYPE(key_file::Error)

namespace {

constexpr qint64 kCap = 64;

QByteArray inAnsiCodePage(const QString& text)
{
    const int size =
        ::WideCharToMultiByte(CP_ACP, 0, wide(text), text.size(), nullptr, 0, nullptr, nullptr);
    QByteArray bytes(size, Qt::Uninitialized);
    ::WideCharToMultiByte(CP_ACP, 0, wide(text), text.size(), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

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

// Registry keys and values made for one test, gone again with it.
class RegistryStandIn {
public:
    ~RegistryStandIn()
    {
        for (const auto& [path, value] : m_values) {
            HKEY key = nullptr;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path), 0, KEY_SET_VALUE, &key) ==
                ERROR_SUCCESS) {
                ::RegDeleteValueW(key, wide(value));
                ::RegCloseKey(key);
            }
        }
        for (const QString& path : m_trees)
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, wide(path));
    }
    // Sets `name` = `data` under HKLM\`path`; the tree from `owned` (a prefix of `path`) goes
    // with the stand-in.
    bool set(const QString& path, const QString& name, const QString& data,
             const QString& owned = {})
    {
        HKEY key = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(path), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return false;
        const LONG result = ::RegSetValueExW(key, name.isEmpty() ? nullptr : wide(name), 0, REG_SZ,
                                             reinterpret_cast<const BYTE*>(wide(data)),
                                             DWORD((data.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
        if (!owned.isEmpty() && !m_trees.contains(owned))
            m_trees << owned;
        else if (owned.isEmpty())
            m_values.emplace_back(path, name);
        return result == ERROR_SUCCESS;
    }

private:
    QStringList m_trees;
    std::vector<std::pair<QString, QString>> m_values;
};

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

class tst_Win32Platform : public QObject {
    Q_OBJECT

private slots:
    void keyFileIsReadOnlyFromADiskFile_data();
    void keyFileIsReadOnlyFromADiskFile();
    void keyFileHeldExclusivelyIsUnreadable();
    void keyFileThatIsAPipeIsRefusedWithoutBlocking();

    void gbkEncoderExists();
    void keyIsSentAsItsBytesWhateverTheCodePage_data();
    void keyIsSentAsItsBytesWhateverTheCodePage();

    void serialPortRefusals_data();
    void serialPortRefusals();

    void stalledPortOpensWithTheLineSettings();
    void readReturnsWhatArrivedAtOnce();
    void writeToAStalledPortFailsAfterTheStallLimit();
    void cancelEndsABlockedWrite();
    void aQuietPortIsNotTakenForGone();
    void aPortWhoseFarEndClosesIsGone();

    void wakeUpReachesTheGuiThread();

    void resultBoxBlocksOnlyItsThreadUntilTheWindowCloses();
    void resultBoxRaisedBeforeItShowsDoesNotShow();
    void resultBoxNotShownOnceTheWindowIsClosing();
    void resultBoxIsTopmostAndTakesTheForeground();
    void resultBoxOpensBesideTheWindowOnItsScreen();
    void resultBoxLetsTheWindowsModalBoxAbove();

    void portsAsDeviceManagerNamesThem();
    void deviceChangeMessagesAreReported_data();
    void deviceChangeMessagesAreReported();
    void windowFollowsAPortThatComesAndGoes();

private:
    QTemporaryDir m_dir;
};

void tst_Win32Platform::keyFileIsReadOnlyFromADiskFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content");  // written to `path` unless empty
    QTest::addColumn<bool>("makeFolder");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<key_file::Error>("error");
    const QString dir = m_dir.path();
    const QByteArray atCap(int(kCap), 'k');
    QTest::newRow("a file") << dir + "/small" << QByteArray("key\r\n") << false << false
                            << key_file::Error::Missing;
    QTest::newRow("at the cap") << dir + "/cap" << atCap << false << false
                                << key_file::Error::Missing;
    QTest::newRow("past the cap") << dir + "/large" << atCap + 'k' << false << true
                                  << key_file::Error::TooLarge;
    QTest::newRow("no file") << dir + "/none" << QByteArray() << false << true
                             << key_file::Error::Missing;
    QTest::newRow("no folder") << dir + "/none/key" << QByteArray() << false << true
                               << key_file::Error::Missing;
    QTest::newRow("a folder") << dir + "/folder" << QByteArray() << true << true
                              << key_file::Error::NotRegular;
    QTest::newRow("a device") << QStringLiteral("NUL") << QByteArray() << false << true
                              << key_file::Error::NotRegular;
}

void tst_Win32Platform::keyFileIsReadOnlyFromADiskFile()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QFETCH(bool, makeFolder);
    QFETCH(bool, refused);
    QFETCH(key_file::Error, error);
    QVERIFY(m_dir.isValid());
    if (!content.isEmpty())
        QVERIFY(writeFile(path, content));
    if (makeFolder)
        QVERIFY(QDir().mkpath(path));

    const KeyFileResult result = key_file::readRegularFile(path, kCap);
    if (refused) {
        QVERIFY(std::holds_alternative<key_file::Error>(result));
        QCOMPARE(std::get<key_file::Error>(result), error);
    } else {
        QVERIFY(std::holds_alternative<QByteArray>(result));
        QCOMPARE(std::get<QByteArray>(result), content);
    }
}

void tst_Win32Platform::keyFileHeldExclusivelyIsUnreadable()
{
    const QString path = m_dir.filePath(QStringLiteral("held"));
    QVERIFY(writeFile(path, "key"));
    const HANDLE holder = ::CreateFileW(wide(QDir::toNativeSeparators(path)), GENERIC_READ, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);
    const KeyFileResult result = key_file::readRegularFile(path, kCap);
    ::CloseHandle(holder);
    QVERIFY(std::holds_alternative<key_file::Error>(result));
    QCOMPARE(std::get<key_file::Error>(result), key_file::Error::Unreadable);
    QVERIFY(std::holds_alternative<QByteArray>(key_file::readRegularFile(path, kCap)));
}

void tst_Win32Platform::keyFileThatIsAPipeIsRefusedWithoutBlocking()
{
    // A pipe nobody writes to: a read would wait forever.
    const QString name = QStringLiteral("\\\\.\\pipe\\tovaro-key-%1").arg(::GetCurrentProcessId());
    const HANDLE server =
        ::CreateNamedPipeW(wide(name), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    QVERIFY(server != INVALID_HANDLE_VALUE);
    const KeyFileResult result = key_file::readRegularFile(name, kCap);
    ::CloseHandle(server);
    QVERIFY(std::holds_alternative<key_file::Error>(result));
    QCOMPARE(std::get<key_file::Error>(result), key_file::Error::NotRegular);
}

void tst_Win32Platform::gbkEncoderExists()
{
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    QVERIFY(gbk);
    QCOMPARE(gbk->fromUnicode(QStringLiteral("\u4E2D")), QByteArray("\xD6\xD0"));
    QCOMPARE(key_text::encodeCommand(QStringLiteral("ls /factory\r")),
             std::optional<QByteArray>("ls /factory\r"));
}

void tst_Win32Platform::keyIsSentAsItsBytesWhateverTheCodePage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("echoed");  // null: refused as not ASCII
    QTest::newRow("ASCII with CR LF") << QStringLiteral("QUJD\r\nREVG") << QByteArray("QUJD\nREVG");
    QTest::newRow("a Chinese character") << QStringLiteral("Key \u4E2D end") << QByteArray();
    QTest::newRow("e acute") << QStringLiteral("Key \u00E9 end") << QByteArray();
}

void tst_Win32Platform::keyIsSentAsItsBytesWhateverTheCodePage()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, echoed);
    // TOVARO_EXPECT_ACP names the code page this run was started in (a Chinese Windows: 936).
    if (qEnvironmentVariableIsSet("TOVARO_EXPECT_ACP"))
        QCOMPARE(::GetACP(), UINT(qEnvironmentVariableIntValue("TOVARO_EXPECT_ACP")));
    const QByteArray bytes = inAnsiCodePage(text);
    const bool beyondAscii =
        std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
    if (echoed.isNull() && !beyondAscii)
        QSKIP("this code page has no such character: it writes a question mark");
    const QString path = m_dir.filePath(QLatin1String(key_text::kFileName));
    QVERIFY(writeFile(path, bytes));
    const auto read = key_text::read(path);
    QVERIFY(std::holds_alternative<QByteArray>(read));
    const auto echo = key_text::echoCommandBytes(std::get<QByteArray>(read));
    if (echoed.isNull()) {
        QVERIFY(std::holds_alternative<key_text::Problem>(echo));
        QCOMPARE(std::get<key_text::Problem>(echo), key_text::Problem::NotAscii);
        return;
    }
    QVERIFY(std::holds_alternative<QByteArray>(echo));
    QCOMPARE(std::get<QByteArray>(echo), "echo '" + echoed + "' > Device.key.encrypted\r");
}

void tst_Win32Platform::serialPortRefusals_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("reason");
    QTest::newRow("none picked") << QString() << QStringLiteral("No port is selected.");
    QTest::newRow("no such port") << QStringLiteral("COM98")
                                  << QStringLiteral("COM98: .+ press Search Com Port");
    QTest::newRow("not a serial port")
        << QStringLiteral("NUL") << QStringLiteral("NUL is not a serial port.");
}

void tst_Win32Platform::serialPortRefusals()
{
    QFETCH(QString, port);
    QFETCH(QString, reason);
    // What a copy of the tool that holds COM97 holds.
    const HANDLE otherCopy = ::CreateMutexW(nullptr, FALSE, L"Global\\tovaro-cert-tool-port-COM97");
    QVERIFY(otherCopy);
    QString whyNot;
    const bool opened = SerialPort::open(port, &whyNot) != nullptr;
    ::CloseHandle(otherCopy);
    QVERIFY(!opened);
    QVERIFY2(QRegularExpression(QStringLiteral("\\A") + reason).match(whyNot).hasMatch(),
             qPrintable(whyNot));
}

// The tests of a real port need the stalled device of under_wine.sh: a serial line whose far
// end holds it open, sent a banner once and reads nothing.
static QString stalledPort()
{
    return qEnvironmentVariable("TOVARO_STALLED_PORT");
}
#define REQUIRE_STALLED_PORT()                                                   \
    do {                                                                         \
        if (stalledPort().isEmpty())                                             \
            QSKIP("no stalled device (TOVARO_STALLED_PORT), see under_wine.sh"); \
    } while (false)

void tst_Win32Platform::stalledPortOpensWithTheLineSettings()
{
    REQUIRE_STALLED_PORT();
    QString whyNot;
    const std::unique_ptr<SerialPort> port = SerialPort::open(stalledPort(), &whyNot);
    QVERIFY2(port, qPrintable(whyNot));
    // Wine lets a second handle onto the port (Windows would not): it reads back the line
    // settings. (Wine keeps the timeouts per handle: the read test shows them.)
    const HANDLE look =
        ::CreateFileW(wide(QStringLiteral("\\\\.\\") + stalledPort()), GENERIC_READ | GENERIC_WRITE,
                      0, nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(look != INVALID_HANDLE_VALUE);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    const bool got = ::GetCommState(look, &dcb);
    ::CloseHandle(look);
    QVERIFY(got);
    QCOMPARE(dcb.BaudRate, DWORD(115200));
    QCOMPARE(int(dcb.ByteSize), 8);
    QCOMPARE(int(dcb.Parity), NOPARITY);
    QCOMPARE(int(dcb.StopBits), ONESTOPBIT);
    QVERIFY(!dcb.fOutxCtsFlow && !dcb.fOutxDsrFlow && !dcb.fOutX && !dcb.fInX);
    QVERIFY(dcb.fRtsControl != RTS_CONTROL_HANDSHAKE && dcb.fDtrControl != DTR_CONTROL_HANDSHAKE);
}

void tst_Win32Platform::readReturnsWhatArrivedAtOnce()
{
    REQUIRE_STALLED_PORT();
    const std::unique_ptr<SerialPort> port = SerialPort::open(stalledPort(), nullptr);
    QVERIFY(port);
    const QByteArray banner = qgetenv("TOVARO_STALLED_BANNER");
    QVERIFY(!banner.isEmpty());
    QCOMPARE(port->bytesWaiting(), std::optional<qint64>(banner.size()));
    // Asked for more than there is: what there is, without waiting for the rest.
    QCOMPARE(port->read(1000), std::optional<QByteArray>(banner));
    QCOMPARE(port->bytesWaiting(), std::optional<qint64>(0));
    QCOMPARE(port->read(10), std::optional<QByteArray>(QByteArray()));
    QVERIFY(port->discardInput());
}

void tst_Win32Platform::writeToAStalledPortFailsAfterTheStallLimit()
{
    REQUIRE_STALLED_PORT();
    const std::unique_ptr<SerialPort> port = SerialPort::open(stalledPort(), nullptr);
    QVERIFY(port);
    const std::chrono::milliseconds limit(500);
    QElapsedTimer timer;
    timer.start();
    // Far more than the line's queues hold.
    QVERIFY(!port->write(QByteArray(4 << 20, 'x'), limit));
    QVERIFY2(timer.elapsed() >= limit.count(), qPrintable(QString::number(timer.elapsed())));
    QVERIFY(port->discardOutput());
}

void tst_Win32Platform::cancelEndsABlockedWrite()
{
    REQUIRE_STALLED_PORT();
    const std::unique_ptr<SerialPort> port = SerialPort::open(stalledPort(), nullptr);
    QVERIFY(port);
    const std::chrono::minutes limit(10);
    std::atomic<bool> started{false};
    std::atomic<bool> result{true};
    std::thread writer([&] {
        started = true;
        result = port->write(QByteArray(4 << 20, 'y'), limit);
    });
    QTRY_VERIFY(started);
    QTest::qWait(300);
    port->cancel();
    writer.join();  // long before the stall limit
    QVERIFY(!result);
    // And every later write, at once.
    QVERIFY(!port->write("z", limit));
    QVERIFY(port->discardOutput());
}

// A thread in waitUntilGone(); cancelled and joined on every way out of a test.
class GoneWatch {
public:
    explicit GoneWatch(SerialPort& port)
        : m_port(port), m_thread([this] { m_result = m_port.waitUntilGone() ? 1 : 0; })
    {
    }
    ~GoneWatch()
    {
        m_port.cancel();
        m_thread.join();
    }
    int result() const { return m_result; }  // -1 while it waits

private:
    SerialPort& m_port;
    std::atomic<int> m_result{-1};
    std::thread m_thread;
};

void tst_Win32Platform::aQuietPortIsNotTakenForGone()
{
    REQUIRE_STALLED_PORT();
    const std::unique_ptr<SerialPort> port = SerialPort::open(stalledPort(), nullptr);
    QVERIFY(port);
    GoneWatch watch(*port);
    QTest::qWait(int(4 * SerialPort::kGoneCheck.count()));
    QCOMPARE(watch.result(), -1);
    port->cancel();
    QTRY_COMPARE(watch.result(), 0);
}

// The device on TOVARO_VANISHING_PORT (under_wine.sh) hangs up after its answer to "root": the
// far end of the line closes, as Wine shows an unplugged adapter.
void tst_Win32Platform::aPortWhoseFarEndClosesIsGone()
{
    const QString name = qEnvironmentVariable("TOVARO_VANISHING_PORT");
    if (name.isEmpty())
        QSKIP("no vanishing device (TOVARO_VANISHING_PORT), see under_wine.sh");
    QString whyNot;
    const std::unique_ptr<SerialPort> port = SerialPort::open(name, &whyNot);
    QVERIFY2(port, qPrintable(whyNot));
    QVERIFY(!port->hungUp());
    GoneWatch watch(*port);
    QVERIFY(port->write("root\r", std::chrono::seconds(5)));
    QTRY_VERIFY_WITH_TIMEOUT(watch.result() != -1, 10000);
    QCOMPARE(watch.result(), 1);
    QVERIFY(port->hungUp());
}

void tst_Win32Platform::wakeUpReachesTheGuiThread()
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

void tst_Win32Platform::resultBoxBlocksOnlyItsThreadUntilTheWindowCloses()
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

void tst_Win32Platform::resultBoxRaisedBeforeItShowsDoesNotShow()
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

void tst_Win32Platform::resultBoxNotShownOnceTheWindowIsClosing()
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

void tst_Win32Platform::resultBoxIsTopmostAndTakesTheForeground()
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

void tst_Win32Platform::resultBoxOpensBesideTheWindowOnItsScreen()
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

void tst_Win32Platform::resultBoxLetsTheWindowsModalBoxAbove()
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

void tst_Win32Platform::portsAsDeviceManagerNamesThem()
{
    // The registry is the whole Wine server's: only the first of the runs side by side.
    if (qEnvironmentVariableIsSet("TOVARO_SECOND_RUN"))
        QSKIP("the port list is the first run's");
    const QStringList before = systemPortListingTexts();
    QStringList beforeNames;
    for (const QString& text : before)
        beforeNames << firstBracketedPart(text).value_or(QString());

    // Ports-class devices as the drivers register them, each with its PortName in the
    // instance's Device Parameters.
    RegistryStandIn standIn;
    const QString ports = QStringLiteral("{4d36e978-e325-11ce-bfc1-08002be10318}");
    // The prefix may have the class already: then it stays as it is.
    const QString classKey = "System\\CurrentControlSet\\Control\\Class\\" + ports;
    HKEY existing = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(classKey), 0, KEY_READ, &existing) ==
        ERROR_SUCCESS)
        ::RegCloseKey(existing);
    else
        QVERIFY(standIn.set(classKey, "Class", "Ports", classKey));
    struct Device {
        const char* path;  // under Enum: enumerator\\device\\instance
        const char* friendlyName;
        const char* deviceDesc;
        const char* portName;
    };
    const Device devices[] = {
        // A stale friendly name: the port was renumbered, PortName has the name to open.
        {"FTDIBUS\\VID_0403+PID_6001+TOVARO\\0000", "USB Serial Port (COM3)", "USB Serial Port",
         "COM108"},
        {"ACPI\\TOVARO0501\\1", "", "Communications Port", "COM110"},
        {"USB\\VID_1A86&PID_7523&TOVARO\\5&2a6f0b1c&0&2", "USB-SERIAL CH340 (COM107)",
         "USB-SERIAL CH340", "COM107"},
        {"ACPI\\TOVARO0400\\1", "Printer Port (LPT3)", "Printer Port", "LPT3"},
    };
    for (const Device& device : devices) {
        const QString path = QStringLiteral("System\\CurrentControlSet\\Enum\\") + device.path;
        const QString owned = path.left(path.lastIndexOf('\\'));
        QVERIFY(standIn.set(path, "ClassGUID", ports, owned));
        QVERIFY(standIn.set(path, "DeviceDesc", device.deviceDesc, owned));
        if (*device.friendlyName)
            QVERIFY(standIn.set(path, "FriendlyName", device.friendlyName, owned));
        QVERIFY(standIn.set(path + "\\Device Parameters", "PortName", device.portName, owned));
    }
    // SERIALCOMM has the adapter too, and a port of its own.
    const QString serialComm = QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM");
    QVERIFY(standIn.set(serialComm, "\\Device\\USBSER107", "COM107"));
    QVERIFY(standIn.set(serialComm, "\\Device\\TovaroSerial111", "COM111"));

    const QStringList texts = systemPortListingTexts();
    QStringList names;
    for (const QString& text : texts)
        names << firstBracketedPart(text).value_or(QString());
    const QString shown = texts.join(" | ");
    // The adapters first, in natural order, as Device Manager names them.
    QVERIFY2(texts.size() >= 4, qPrintable(shown));
    QCOMPARE(texts[0], QStringLiteral("USB-SERIAL CH340 (COM107)"));
    QCOMPARE(texts[1], QStringLiteral("USB Serial Port (COM108)"));
    QVERIFY2(texts.contains("Communications Port (COM110)"), qPrintable(shown));
    QVERIFY2(texts.contains("TovaroSerial111 (COM111)"), qPrintable(shown));
    QCOMPARE(names.count("COM107"), 1);
    QVERIFY2(!shown.contains("LPT"), qPrintable(shown));
    // Then the others, those that were there before among them, in natural order.
    const QStringList others = names.mid(2);
    for (const QString& name : beforeNames)
        QVERIFY2(others.contains(name), qPrintable(name + " missing from " + shown));
    QCOMPARE(others.size(), beforeNames.size() + 2);
    for (int i = 1; i < others.size(); ++i)
        QVERIFY2(naturallyBefore(others[i - 1], others[i]), qPrintable(shown));
}

namespace {

// What Windows broadcasts to every top-level window when a COM port arrives or goes. Wine sends
// none for its COM links (a registry value and a link in dosdevices), so the tests send it.
LRESULT sendPortChange(HWND window, WPARAM event, const wchar_t* portName)
{
    std::vector<wchar_t> buffer(sizeof(DEV_BROADCAST_PORT_W) / sizeof(wchar_t) + 16, L'\0');
    auto* port = reinterpret_cast<DEV_BROADCAST_PORT_W*>(buffer.data());
    port->dbcp_size = DWORD(sizeof(DEV_BROADCAST_PORT_W) + 16 * sizeof(wchar_t));
    port->dbcp_devicetype = DBT_DEVTYP_PORT;
    ::wcsncpy(port->dbcp_name, portName, 15);
    return ::SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(port));
}

QStringList entries(const PC_software& w)
{
    QStringList texts;
    for (int i = 0; i < w.comboBox->count(); ++i)
        texts << w.comboBox->itemText(i);
    return texts;
}

}  // namespace

// The window's WM_DEVICECHANGE, as the application's native event filter sees it: an arrival or
// a removal is reported once it has settled; other device events are not.
void tst_Win32Platform::deviceChangeMessagesAreReported_data()
{
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("reports");
    QTest::newRow("arrival") << int(DBT_DEVICEARRIVAL) << 1;
    QTest::newRow("removal complete") << int(DBT_DEVICEREMOVECOMPLETE) << 1;
    QTest::newRow("removal asked for") << int(DBT_DEVICEQUERYREMOVE) << 0;
    QTest::newRow("configuration") << int(DBT_CONFIGCHANGED) << 0;
}

void tst_Win32Platform::deviceChangeMessagesAreReported()
{
    QFETCH(int, event);
    QFETCH(int, reports);
    PortWatch watch;  // TOVARO_SERIAL_PORTS is set: it watches nothing of its own
    QCOMPARE(watch.watchedFolders(), QStringList());
    QVERIFY(watchSystemPorts(watch));
    QSignalSpy reported(&watch, &PortWatch::portsChanged);
    QWidget window;
    window.show();
    const HWND hwnd = HWND(window.winId());

    // Two at once, as Windows sends one per interface of the device.
    sendPortChange(hwnd, WPARAM(event), L"COM9");
    sendPortChange(hwnd, WPARAM(event), L"COM9");

    QTest::qWait(4 * int(PortWatch::kSettle.count()));
    QCOMPARE(reported.count(), reports);
}

// The tool's window with the machine's own port list: a port registered and announced shows in
// the list without a press of Search, and goes again when it is removed and announced so.
void tst_Win32Platform::windowFollowsAPortThatComesAndGoes()
{
    // The registry is the whole Wine server's: only the first of the runs side by side.
    if (qEnvironmentVariableIsSet("TOVARO_SECOND_RUN"))
        QSKIP("the port list is the first run's");
    const QByteArray simulated = qgetenv("TOVARO_SERIAL_PORTS");
    qunsetenv("TOVARO_SERIAL_PORTS");
    const auto restore = qScopeGuard([&] { qputenv("TOVARO_SERIAL_PORTS", simulated); });
    PC_software w;
    w.show();
    QVERIFY(!entries(w).contains("COM112"));
    const QString serialComm = QStringLiteral("HARDWARE\\DEVICEMAP\\SERIALCOMM");
    const int settled = 8 * int(PortWatch::kSettle.count());

    auto standIn = std::make_unique<RegistryStandIn>();
    QVERIFY(standIn->set(serialComm, "\\Device\\TovaroSerial112", "COM112"));
    sendPortChange(HWND(w.winId()), DBT_DEVICEARRIVAL, L"COM112");
    QTRY_VERIFY_WITH_TIMEOUT(entries(w).contains("COM112"), settled);

    standIn.reset();
    sendPortChange(HWND(w.winId()), DBT_DEVICEREMOVECOMPLETE, L"COM112");
    QTRY_VERIFY_WITH_TIMEOUT(!entries(w).contains("COM112"), settled);
}

QTEST_MAIN(tst_Win32Platform)
#include "tst_win32_platform.moc"
