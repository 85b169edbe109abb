#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include "link/serial_link.h"
#include "optional_printing.h"
#include "pty_pair.h"

namespace {

using namespace std::chrono_literals;

// A descriptor of the test's own on a terminal.
class OwnFd {
public:
    explicit OwnFd(const QString& path, int flags = O_CLOEXEC)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | flags))
    {
    }
    ~OwnFd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OwnFd(const OwnFd&) = delete;
    OwnFd& operator=(const OwnFd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

QByteArray pattern(int size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed + i / 251) % 256);
    return bytes;
}

// The descriptors a child process starts with, as "/proc/self/fd" shows their targets.
QStringList childDescriptorTargets()
{
    QProcess child;
    child.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("for f in /proc/$$/fd/*; do readlink \"$f\"; done")});
    if (!child.waitForFinished(10000))
        return {QStringLiteral("<child did not finish>")};
    return QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Joins a thread on every way out of a test, after telling it to finish.
class JoinOnExit {
public:
    JoinOnExit(std::thread& thread, std::function<void()> finish)
        : m_thread(thread), m_finish(std::move(finish))
    {
    }
    ~JoinOnExit()
    {
        if (m_thread.joinable()) {
            m_finish();
            m_thread.join();
        }
    }
    JoinOnExit(const JoinOnExit&) = delete;
    JoinOnExit& operator=(const JoinOnExit&) = delete;

private:
    std::thread& m_thread;
    std::function<void()> m_finish;
};

// This process's descriptors that are open on `path`.
QList<int> descriptorsOn(const QString& path)
{
    QList<int> fds;
    const QDir dir(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : dir.entryList(QDir::Files | QDir::System)) {
        if (QFile::symLinkTarget(dir.filePath(entry)) == path)
            fds << entry.toInt();
    }
    return fds;
}

// Whether the thread `tid` of this process is asleep in the kernel (blocked in a call).
bool threadIsSleeping(long tid)
{
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int end = line.lastIndexOf(')');
    return end >= 0 && line.mid(end + 2, 1) == "S";
}

}  // namespace

class tst_SerialLink : public QObject {
    Q_OBJECT

private slots:
    void shouldApplyLineSettingsOnOpen();
    void shouldKeepDescriptorsFromChildProcesses();
    void shouldRefuseSecondLinkWhileFirstHoldsPort();
    void shouldRefuseOpenWhileAlreadyOpen();
    void shouldNameDevicesUnderDev_data();
    void shouldNameDevicesUnderDev();
    void shouldOpenBarePortName();
    void shouldFailToOpenWhatIsNoFreeTerminal_data();
    void shouldFailToOpenWhatIsNoFreeTerminal();
    void shouldReadExactlyWaitingBytesOldestFirst();
    void shouldWriteAllBytesInOrder_data();
    void shouldWriteAllBytesInOrder();
    void shouldFailWriteWhenDeviceStopsReading();
    void shouldDiscardWaitingInput();
    void shouldFailEveryOperationWhenClosed_data();
    void shouldFailEveryOperationWhenClosed();
    void shouldFailOperationsAfterHangUp();
    void shouldEndBlockedWriteWhenClosedFromOtherThread();
    void shouldNeverTouchReusedDescriptorWhileReopening();
};

void tst_SerialLink::shouldApplyLineSettingsOnOpen()
{
    PtyPair port;
    QVERIFY(port.isValid());
    OwnFd own(port.path());
    QVERIFY(own.get() >= 0);

    // Start from a line that differs from the wanted one in every setting.
    termios before{};
    QCOMPARE(::tcgetattr(own.get(), &before), 0);
    before.c_cflag &= ~CSIZE;
    before.c_cflag |= CS7 | CSTOPB | PARENB | CRTSCTS;
    before.c_iflag |= IXON | IXOFF;
    before.c_lflag |= ICANON | ECHO | ISIG;
    before.c_oflag |= OPOST;
    before.c_cc[VMIN] = 1;
    before.c_cc[VTIME] = 5;
    ::cfsetispeed(&before, B9600);
    ::cfsetospeed(&before, B9600);
    QCOMPARE(::tcsetattr(own.get(), TCSANOW, &before), 0);
    termios dirty{};
    QCOMPARE(::tcgetattr(own.get(), &dirty), 0);
    QCOMPARE(::cfgetospeed(&dirty), speed_t(B9600));
    QVERIFY(dirty.c_lflag & ICANON);

    SerialLink link;
    link.setPortName(port.path());
    QVERIFY(link.open());

    termios tio{};
    QCOMPARE(::tcgetattr(own.get(), &tio), 0);
    QCOMPARE(::cfgetospeed(&tio), speed_t(B115200));
    QCOMPARE(::cfgetispeed(&tio), speed_t(B115200));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & CSTOPB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & PARENB, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CRTSCTS, tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF), tcflag_t(0));
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(int(tio.c_cc[VMIN]), 0);
    QCOMPARE(int(tio.c_cc[VTIME]), 0);
    QCOMPARE(SerialLink::kBaudRate, 115200);
    QCOMPARE(SerialLink::kDataBits, 8);
    QCOMPARE(SerialLink::kStopBits, 1);

    // Raw both ways: control characters pass untouched.
    const QByteArray control("a\r\n\x03\x11\x13\x7f\x04z", 9);
    port.send(control);
    QCOMPARE(link.read(64), std::optional<QByteArray>(control));
    QVERIFY(link.write(control));
    QCOMPARE(port.receive(), control);
}

void tst_SerialLink::shouldKeepDescriptorsFromChildProcesses()
{
    PtyPair port;
    QVERIFY(port.isValid());
    const QString eventFd = QStringLiteral("anon_inode:[eventfd]");
    const int eventFdsBefore = childDescriptorTargets().count(eventFd);

    SerialLink link;
    link.setPortName(port.path());
    QVERIFY(link.open());
    const QStringList targets = childDescriptorTargets();
    QCOMPARE(targets.count(port.path()), 0);
    QCOMPARE(targets.count(eventFd), eventFdsBefore);

    // The way of looking does see an inherited descriptor.
    OwnFd inherited(port.path(), 0);
    QVERIFY(inherited.get() >= 0);
    QCOMPARE(childDescriptorTargets().count(port.path()), 1);
}

void tst_SerialLink::shouldRefuseSecondLinkWhileFirstHoldsPort()
{
    PtyPair port;
    QVERIFY(port.isValid());
    SerialLink first;
    first.setPortName(port.path());
    QVERIFY(first.open());

    SerialLink second;
    second.setPortName(port.path());
    QVERIFY(!second.open());
    QVERIFY(!second.isOpen());
    QVERIFY(!second.bytesWaiting());

    // The refused opener leaves the first link working.
    QVERIFY(first.isOpen());
    port.send("still");
    QCOMPARE(first.read(16), std::optional<QByteArray>("still"));

    first.close();
    QVERIFY(second.open());
    QVERIFY(!first.open());
    second.close();
    QVERIFY(first.open());
}

void tst_SerialLink::shouldRefuseOpenWhileAlreadyOpen()
{
    PtyPair port;
    PtyPair other;
    QVERIFY(port.isValid() && other.isValid());
    SerialLink link;
    link.setPortName(port.path());
    QVERIFY(link.open());
    link.setPortName(other.path());
    QVERIFY(!link.open());
    QVERIFY(link.isOpen());
    // Still on the first port.
    port.send("first");
    QCOMPARE(link.read(16), std::optional<QByteArray>("first"));
    link.close();
    QVERIFY(link.open());
    other.send("second");
    QCOMPARE(link.read(16), std::optional<QByteArray>("second"));
}

void tst_SerialLink::shouldNameDevicesUnderDev_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    QTest::newRow("bare") << "ttyUSB0"
                          << "/dev/ttyUSB0";
    QTest::newRow("bare with folder") << "pts/4"
                                      << "/dev/pts/4";
    QTest::newRow("absolute") << "/dev/pts/3"
                              << "/dev/pts/3";
    QTest::newRow("absolute elsewhere") << "/tmp/tty"
                                        << "/tmp/tty";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_SerialLink::shouldNameDevicesUnderDev()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(SerialLink::devicePath(name), path);
}

void tst_SerialLink::shouldOpenBarePortName()
{
    PtyPair port;
    QVERIFY(port.isValid());
    QVERIFY(port.path().startsWith(QLatin1String("/dev/pts/")));
    const QString bare = port.path().mid(int(qstrlen("/dev/")));
    SerialLink link;
    link.setPortName(bare);
    QCOMPARE(link.portName(), bare);
    QVERIFY(link.open());
    port.send("bare");
    QCOMPARE(link.read(16), std::optional<QByteArray>("bare"));
}

void tst_SerialLink::shouldFailToOpenWhatIsNoFreeTerminal_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty name") << "";
    QTest::newRow("missing device") << "/nonexistent/pty";
    QTest::newRow("missing bare name") << "pts/999999";
    QTest::newRow("regular file") << "@file";
    QTest::newRow("folder") << "@folder";
    QTest::newRow("null device") << "/dev/null";
}

void tst_SerialLink::shouldFailToOpenWhatIsNoFreeTerminal()
{
    QFETCH(QString, name);
    QTemporaryFile file;
    QTemporaryDir folder;
    if (name == QLatin1String("@file")) {
        QVERIFY(file.open());
        name = file.fileName();
    } else if (name == QLatin1String("@folder")) {
        QVERIFY(folder.isValid());
        name = folder.path();
    }
    SerialLink link;
    link.setPortName(name);
    QVERIFY(!link.open());
    QVERIFY(!link.isOpen());
    QVERIFY(!link.bytesWaiting());
    QVERIFY(!link.write("x"));
}

void tst_SerialLink::shouldReadExactlyWaitingBytesOldestFirst()
{
    PtyPair port;
    QVERIFY(port.isValid());
    SerialLink link;
    link.setPortName(port.path());
    QVERIFY(link.open());

    QCOMPARE(link.bytesWaiting(), std::optional<qint64>(0));
    QCOMPARE(link.read(10), std::optional<QByteArray>(QByteArray()));

    port.send("hello ");
    port.send("world");
    QCOMPARE(link.bytesWaiting(), std::optional<qint64>(11));
    QCOMPARE(link.read(3), std::optional<QByteArray>("hel"));
    QCOMPARE(link.bytesWaiting(), std::optional<qint64>(8));
    QCOMPARE(port.waitingForTool(), 8);
    QCOMPARE(link.read(0), std::optional<QByteArray>(QByteArray()));
    QCOMPARE(link.read(100), std::optional<QByteArray>("lo world"));
    QCOMPARE(link.bytesWaiting(), std::optional<qint64>(0));
    QCOMPARE(link.read(100), std::optional<QByteArray>(QByteArray()));

    const QByteArray big = pattern(3000, 5);
    port.send(big);
    const std::optional<qint64> waiting = link.bytesWaiting();
    QCOMPARE(waiting, std::optional<qint64>(big.size()));
    QCOMPARE(link.read(*waiting), std::optional<QByteArray>(big));
}

void tst_SerialLink::shouldWriteAllBytesInOrder_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("readerPauseMs");
    QTest::newRow("command") << 16 << 0;
    QTest::newRow("one buffer") << 4096 << 0;
    QTest::newRow("1 MiB to a slow reader") << (1 << 20) << 5;
}

void tst_SerialLink::shouldWriteAllBytesInOrder()
{
    QFETCH(int, size);
    QFETCH(int, readerPauseMs);

    PtyPair port;
    QVERIFY(port.isValid());
    SerialLink link;
    link.setPortName(port.path());
    QVERIFY(link.open());
    const QByteArray bytes = pattern(size, 1);

    // The device takes what is there now, then looks away for a while.
    QByteArray received;
    std::thread device([&] {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (received.size() < size && std::chrono::steady_clock::now() < giveUp) {
            received += port.receive(0ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(readerPauseMs + 1));
        }
    });
    const bool written = link.write(bytes);
    device.join();
    QVERIFY(written);
    QCOMPARE(received.size(), bytes.size());
    QVERIFY(received == bytes);
}

void tst_SerialLink::shouldFailWriteWhenDeviceStopsReading()
{
    PtyPair port;
    QVERIFY(port.isValid());
    SerialLink link;
    link.setPortName(port.path());
    QVERIFY(link.open());
    // Nobody reads: the queue fills and stays full past the stall limit.
    QVERIFY(!link.write(pattern(1 << 20)));
    QVERIFY(link.isOpen());
    QVERIFY(!port.receive().isEmpty());
}

void tst_SerialLink::shouldDiscardWaitingInput()
{
    PtyPair port;
    QVERIFY(port.isValid());
    SerialLink link;
    link.setPortName(port.path());
    QVERIFY(link.open());

    port.send("stale output of the device");
    QCOMPARE(link.bytesWaiting(), std::optional<qint64>(26));
    QVERIFY(link.discardInput());
    QCOMPARE(link.bytesWaiting(), std::optional<qint64>(0));
    QCOMPARE(link.read(64), std::optional<QByteArray>(QByteArray()));
    QVERIFY(link.discardOutput());

    port.send("fresh");
    QCOMPARE(link.read(64), std::optional<QByteArray>("fresh"));
}

void tst_SerialLink::shouldFailEveryOperationWhenClosed_data()
{
    QTest::addColumn<QString>("history");
    QTest::newRow("never opened") << "none";
    QTest::newRow("never opened, name set") << "named";
    QTest::newRow("opened then closed") << "closed";
    QTest::newRow("closed twice") << "closed twice";
    QTest::newRow("open refused") << "refused";
}

void tst_SerialLink::shouldFailEveryOperationWhenClosed()
{
    QFETCH(QString, history);
    PtyPair port;
    QVERIFY(port.isValid());
    SerialLink link;
    SerialLink holder;
    if (history != QLatin1String("none"))
        link.setPortName(port.path());
    if (history.startsWith(QLatin1String("closed"))) {
        QVERIFY(link.open());
        link.close();
        if (history == QLatin1String("closed twice"))
            link.close();
    } else if (history == QLatin1String("refused")) {
        holder.setPortName(port.path());
        QVERIFY(holder.open());
        QVERIFY(!link.open());
    }
    // Waiting bytes must stay where they are.
    port.send("waiting");

    QVERIFY(!link.isOpen());
    QCOMPARE(link.bytesWaiting(), std::optional<qint64>());
    QCOMPARE(link.read(4), std::optional<QByteArray>());
    QVERIFY(!link.write("x"));
    QVERIFY(!link.write(QByteArray()));
    QVERIFY(!link.discardInput());
    QVERIFY(!link.discardOutput());
    QCOMPARE(port.waitingForTool(), 7);
    QVERIFY(port.receive().isEmpty());
}

void tst_SerialLink::shouldFailOperationsAfterHangUp()
{
    PtyPair port;
    QVERIFY(port.isValid());
    SerialLink link;
    link.setPortName(port.path());
    QVERIFY(link.open());
    port.hangUp();

    QCOMPARE(link.bytesWaiting(), std::optional<qint64>());
    QCOMPARE(link.read(16), std::optional<QByteArray>());
    QVERIFY(!link.write("root\r"));
    QVERIFY(!link.write(pattern(1 << 16)));
    link.close();
    QVERIFY(!link.isOpen());
}

void tst_SerialLink::shouldEndBlockedWriteWhenClosedFromOtherThread()
{
    PtyPair port;
    QVERIFY(port.isValid());
    SerialLink link;
    link.setPortName(port.path());
    QVERIFY(link.open());

    std::atomic<long> writerTid{0};
    std::promise<bool> written;
    std::future<bool> writeResult = written.get_future();
    std::thread writer([&] {
        writerTid = long(::syscall(SYS_gettid));
        written.set_value(link.write(pattern(4 << 20)));
    });
    JoinOnExit joinWriter(writer, [&] { link.close(); });
    // Let the writer fill the queue and fall asleep waiting for room.
    QTRY_VERIFY_WITH_TIMEOUT(writerTid != 0 && threadIsSleeping(writerTid), 5000);
    QCOMPARE(writeResult.wait_for(0s), std::future_status::timeout);

    std::promise<void> closed;
    std::future<void> closeDone = closed.get_future();
    std::thread closer([&] {
        link.close();
        closed.set_value();
    });
    const bool ended = writeResult.wait_for(10s) == std::future_status::ready &&
                       closeDone.wait_for(10s) == std::future_status::ready;
    if (!ended)
        qFatal("a write blocked on a full queue kept close() waiting");
    writer.join();
    closer.join();
    QVERIFY(!writeResult.get());
    QVERIFY(!link.isOpen());
    QVERIFY(!link.write("x"));
    // The port is free again.
    QVERIFY(link.open());
}

void tst_SerialLink::shouldNeverTouchReusedDescriptorWhileReopening()
{
    PtyPair port;
    PtyPair other;
    QVERIFY(port.isValid() && other.isValid());
    const QByteArray otherBytes(64, 'B');
    other.send(otherBytes);
    QCOMPARE(other.waitingForTool(), otherBytes.size());
    // Enough for the poller to keep finding bytes while the link goes up and down.
    const QByteArray deviceBytes(2048, 'A');
    port.send(deviceBytes);

    SerialLink link;
    link.setPortName(port.path());
    const QList<int> testOwn = descriptorsOn(port.path());

    std::atomic<bool> stop{false};
    std::mutex receivedMutex;
    QByteArray received;
    std::thread poller([&] {
        int turn = 0;
        while (!stop) {
            std::optional<QByteArray> got;
            if (++turn % 2) {
                if (const auto waiting = link.bytesWaiting(); waiting && *waiting > 0)
                    got = link.read(qMin<qint64>(*waiting, 3));
            } else {
                got = link.read(5);
            }
            if (got && !got->isEmpty()) {
                std::lock_guard lock(receivedMutex);
                received += *got;
            }
        }
    });
    JoinOnExit joinPoller(poller, [&] { stop = true; });

    // Each round the other terminal takes the numbers the link just gave back, so a stale
    // descriptor in the poller would read the other terminal's bytes.
    int reused = 0;
    std::vector<std::unique_ptr<OwnFd>> previous;
    for (int round = 0; round < 500; ++round) {
        QVERIFY(link.open());
        QList<int> linkFds = descriptorsOn(port.path());
        for (int fd : testOwn)
            linkFds.removeAll(fd);
        QCOMPARE(linkFds.size(), 1);
        link.close();
        std::vector<std::unique_ptr<OwnFd>> taken;
        for (int i = 0; i < 3; ++i) {
            taken.push_back(std::make_unique<OwnFd>(other.path()));
            reused += taken.back()->get() == linkFds.first();
        }
        previous = std::move(taken);
    }
    QVERIFY(link.open());
    QVERIFY2(reused > 400, qPrintable(QString::number(reused)));
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            std::lock_guard lock(receivedMutex);
            return received.size() >= deviceBytes.size();
        }(),
        10000);
    stop = true;
    poller.join();

    QCOMPARE(received, deviceBytes);
    QCOMPARE(other.waitingForTool(), otherBytes.size());
    previous.clear();
}

QTEST_MAIN(tst_SerialLink)
#include "tst_serial_link.moc"
