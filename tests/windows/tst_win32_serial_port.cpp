// The serial port as the system drives it: its refusals, and a real port (a pty behind Wine's
// COM link) that stalls, is read, written, cancelled and goes.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "link/serial_port.h"

#include <windows.h>

#include "link/wide_string.h"

class tst_Win32SerialPort : public QObject {
    Q_OBJECT

private slots:
    void serialPortRefusals_data();
    void serialPortRefusals();

    void stalledPortOpensWithTheLineSettings();
    void readReturnsWhatArrivedAtOnce();
    void writeToAStalledPortFailsAfterTheStallLimit();
    void cancelEndsABlockedWrite();
    void aQuietPortIsNotTakenForGone();
    void aPortWhoseFarEndClosesIsGone();
};

void tst_Win32SerialPort::serialPortRefusals_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("reason");
    QTest::newRow("none picked") << QString() << QStringLiteral("No port is selected.");
    QTest::newRow("no such port") << QStringLiteral("COM98")
                                  << QStringLiteral("COM98: .+ press Search Com Port");
    QTest::newRow("not a serial port")
        << QStringLiteral("NUL") << QStringLiteral("NUL is not a serial port.");
}

void tst_Win32SerialPort::serialPortRefusals()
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

void tst_Win32SerialPort::stalledPortOpensWithTheLineSettings()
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

void tst_Win32SerialPort::readReturnsWhatArrivedAtOnce()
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

void tst_Win32SerialPort::writeToAStalledPortFailsAfterTheStallLimit()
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

void tst_Win32SerialPort::cancelEndsABlockedWrite()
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

void tst_Win32SerialPort::aQuietPortIsNotTakenForGone()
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
void tst_Win32SerialPort::aPortWhoseFarEndClosesIsGone()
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

QTEST_MAIN(tst_Win32SerialPort)
#include "tst_win32_serial_port.moc"
