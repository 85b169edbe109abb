#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "link/serial_link.h"
#include "link/serial_port.h"
#include "link/stop_token.h"
#include "link/unique_fd.h"
#include "open_descriptors.h"
#include "optional_printing.h"
#include "port_holder.h"
#include "pty_pair.h"
#include "thread_state.h"

namespace {

using namespace std::chrono_literals;
using Connection = SerialLink::Connection;
using Reason = StopToken::Reason;

// Opens `link` on `path` and hands out a connection to that open, bound to `stop`.
std::optional<Connection> openOn(SerialLink& link, const QString& path, StopToken& stop)
{
    // The name has to be set first, because an open uses the name the link has at that moment.
    link.setPortName(path);
    // A refused open and a missing connection both come back as nullopt, so callers need one
    // check. `stop` has to outlive the connection that refers to it.
    return link.open() ? link.connection(stop) : std::nullopt;
}

QString systemError(int error)
{
    // strerror gives text in the locale's encoding. The expected messages are built from it, so
    // they match in whatever language the system speaks.
    return QString::fromLocal8Bit(std::strerror(error));
}

// What `fd` has for this process to read, to the end.
QByteArray readToEnd(int fd)
{
    // Collects until end of file or a real error. errno is looked at just after a negative result,
    // since read doesn't set it otherwise, and a call interrupted by a signal is simply repeated.
    QByteArray all;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            all.append(buffer, int(n));
        else if (n == 0 || errno != EINTR)
            return all;
    }
}

// A descriptor of the test's own on a terminal.
UniqueFd openOwn(const QString& path, int flags = O_CLOEXEC)
{
    return UniqueFd(
        ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | flags));
}

// Bytes that depend on their position, so lost, doubled or swapped blocks show up. The term i /
// 251 breaks the period of 256: with seed 0, byte 0 is 0 while byte 256 is (1792 + 1) % 256 = 1.
QByteArray pattern(int size, int seed = 0)
{
    // Left uninitialised because the loop below writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + seed + i / 251) % 256);
    return bytes;
}

// The descriptors a child process starts with, as "/proc/self/fd" shows their targets.
QStringList childDescriptorTargets()
{
    // Starts a shell and lets it list its own descriptors: $$ is the shell's process number, so
    // those of readlink don't count. Whatever this process opened without close-on-exec survives
    // into the shell and is listed.
    QProcess child;
    child.start(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("for f in /proc/$$/fd/*; do readlink \"$f\"; done")});
    // Reading the output needs the finished child. One that doesn't end within ten seconds yields
    // a marker entry in place of a list.
    if (!child.waitForFinished(10000))
        return {QStringLiteral("<child did not finish>")};
    return QString::fromLocal8Bit(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// Joins a thread on every way out of a test, after telling it to finish.
class JoinOnExit {
public:
    // A failing QVERIFY returns from the test at once, and destroying a std::thread that is still
    // joinable ends the program. This guard goes after the thread's declaration, so that it is
    // destroyed before the thread.
    JoinOnExit(std::thread& thread, std::function<void()> finish)
        : m_thread(thread), m_finish(std::move(finish))
    {
    }
    ~JoinOnExit()
    {
        // After a test has joined the thread itself there is nothing left to do, and `finish`
        // isn't called. Otherwise it has to run before the join, which would wait for a loop that
        // nobody ended.
        if (m_thread.joinable()) {
            m_finish();
            m_thread.join();
        }
    }
    // Two guards on one thread would both try to join it.
    JoinOnExit(const JoinOnExit&) = delete;
    JoinOnExit& operator=(const JoinOnExit&) = delete;

private:
    std::thread& m_thread;
    std::function<void()> m_finish;
};

// The link's reports that the device went, and whether any came on the test's own thread.
class GoneReports {
public:
    // The returned function runs on whichever thread the link reports from, hence the lock. It
    // keeps a pointer to this object, which therefore has to outlive the link.
    std::function<void()> handler()
    {
        return [this] {
            std::lock_guard lock(m_mutex);
            ++m_count;
            // The "or" makes the flag stick: one report on the test's thread is remembered,
            // whatever follows.
            m_onTestThread |= std::this_thread::get_id() == m_testThread;
            m_changed.notify_all();
        };
    }
    // Waits up to ten seconds for at least `count` reports. Those that came before the call count
    // too, so a report can't be missed by waiting late.
    bool waitFor(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_count >= count; });
    }
    int count() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }
    bool anyOnTestThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_onTestThread;
    }

private:
    // Taken at construction, so the object has to be created on the test's own thread for the
    // comparison to mean anything.
    const std::thread::id m_testThread = std::this_thread::get_id();
    // Mutable, so that the const readers can lock it as well.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
    bool m_onTestThread = false;
};

// A link on `line`, whose device the test can take away, with the link's reports.
struct WatchedLink {
    explicit WatchedLink(PtyPair& line) : port(line)
    {
        link.setGoneHandler(reports.handler());
        link.setPortName(port.path());
    }
    PtyPair& port;
    GoneReports reports;
    SerialLink link;  // last: its watch goes before the reports it writes to
};

}  // namespace

class SerialLinkTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shouldApplyLineSettingsOnOpen();
    void shouldKeepDescriptorsFromChildProcesses();
    void shouldRefuseSecondLinkWhileFirstHoldsPort();
    void shouldRefuseOpenWhileAlreadyOpen();
    void shouldOpenBarePortName();
    void shouldSayWhyAPortDoesNotOpen_data();
    void shouldSayWhyAPortDoesNotOpen();
    void shouldHintAtTheGroupWhenTheAccountMayNotOpenThePort();
    void shouldReadExactlyWaitingBytesOldestFirst();
    void shouldWriteAllBytesInOrder_data();
    void shouldWriteAllBytesInOrder();
    void shouldFailWriteWhenDeviceStopsReading();
    void shouldDiscardWaitingInput();
    void shouldHandOutNoConnectionWhenClosed_data();
    void shouldHandOutNoConnectionWhenClosed();
    void shouldFailAConnectionForGoodOnceItsOpenCloses_data();
    void shouldFailAConnectionForGoodOnceItsOpenCloses();
    void shouldRaiseTheTokensOfLiveConnectionsOnly();
    void shouldFailOperationsAfterHangUp();
    void shouldEndBlockedWriteWhenClosedFromOtherThread();
    void shouldNeverTouchReusedDescriptorWhileReopening();
    void shouldReportAGoneDeviceOnceAndLetGoOfIt_data();
    void shouldReportAGoneDeviceOnceAndLetGoOfIt();
    void shouldKeepWatchingAPortThatChattersOrGoesQuiet();
    void shouldStopWatchingWhenTheOperatorCloses();
    void shouldCountARunThatLeftAfterItsDeviceWentAsOnIt();

private:
    // The line each test starts with; tests that need a second make their own.
    PtyPair& port() { return *m_port; }

    std::optional<PtyPair> m_port;
};

void SerialLinkTest::init()
{
    m_port.emplace();
    QVERIFY(m_port->isValid());
}

void SerialLinkTest::cleanup()
{
    m_port.reset();
}

void SerialLinkTest::shouldApplyLineSettingsOnOpen()
{
    const UniqueFd own = openOwn(port().path());
    QVERIFY(own.isValid());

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
    StopToken stop;
    auto connection = openOn(link, port().path(), stop);
    QVERIFY(connection);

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
    QCOMPARE(SerialPort::kBaudRate, 115200);
    QCOMPARE(SerialPort::kDataBits, 8);
    QCOMPARE(SerialPort::kStopBits, 1);

    // Raw both ways: control characters pass untouched.
    const QByteArray control("a\r\n\x03\x11\x13\x7f\x04z", 9);
    port().send(control);
    QCOMPARE(connection->read(64), std::optional<QByteArray>(control));
    QVERIFY(connection->write(control));
    QCOMPARE(port().receive(), control);
}

void SerialLinkTest::shouldKeepDescriptorsFromChildProcesses()
{
    const QString eventFd = QStringLiteral("anon_inode:[eventfd]");
    const int eventFdsBefore = childDescriptorTargets().count(eventFd);

    SerialLink link;
    link.setPortName(port().path());
    QVERIFY(link.open());
    const QStringList targets = childDescriptorTargets();
    QCOMPARE(targets.count(port().path()), 0);
    QCOMPARE(targets.count(eventFd), eventFdsBefore);

    // The way of looking does see an inherited descriptor.
    const UniqueFd inherited = openOwn(port().path(), 0);
    QVERIFY(inherited.isValid());
    QCOMPARE(childDescriptorTargets().count(port().path()), 1);
}

void SerialLinkTest::shouldRefuseSecondLinkWhileFirstHoldsPort()
{
    SerialLink first;
    StopToken firstStop;
    auto firstConnection = openOn(first, port().path(), firstStop);
    QVERIFY(firstConnection);

    SerialLink second;
    StopToken secondStop;
    second.setPortName(port().path());
    QString whyNot;
    QVERIFY(!second.open(&whyNot));
    QCOMPARE(whyNot, QStringLiteral("%1: another program holds the port.").arg(port().path()));
    QVERIFY(!second.isOpen());
    QVERIFY(!second.connection(secondStop));

    // The refused opener leaves the first link working.
    QVERIFY(first.isOpen());
    QVERIFY(!firstStop.raised());
    port().send("still");
    QCOMPARE(firstConnection->read(16), std::optional<QByteArray>("still"));

    first.close();
    QVERIFY(second.open());
    QVERIFY(!first.open());
    second.close();
    QVERIFY(first.open());
}

void SerialLinkTest::shouldRefuseOpenWhileAlreadyOpen()
{
    PtyPair other;
    QVERIFY(other.isValid());
    SerialLink link;
    StopToken stop;
    auto connection = openOn(link, port().path(), stop);
    QVERIFY(connection);
    link.setPortName(other.path());
    QString whyNot;
    QVERIFY(!link.open(&whyNot));
    QCOMPARE(whyNot, QStringLiteral("The link is already open."));
    QVERIFY(link.isOpen());
    // Still on the first port, and still the same open of it.
    QVERIFY(!connection->hungUp());
    QVERIFY(!stop.raised());
    port().send("first");
    QCOMPARE(connection->read(16), std::optional<QByteArray>("first"));
    link.close();
    QVERIFY(link.open());
    StopToken secondStop;
    auto second = link.connection(secondStop);
    QVERIFY(second);
    other.send("second");
    QCOMPARE(second->read(16), std::optional<QByteArray>("second"));
}

void SerialLinkTest::shouldOpenBarePortName()
{
    QVERIFY(port().path().startsWith(QLatin1String("/dev/pts/")));
    const QString bare = port().path().mid(int(qstrlen("/dev/")));
    SerialLink link;
    link.setPortName(bare);
    QCOMPARE(link.portName(), bare);
    QVERIFY(link.open());
    StopToken stop;
    auto connection = link.connection(stop);
    QVERIFY(connection);
    port().send("bare");
    QCOMPARE(connection->read(16), std::optional<QByteArray>("bare"));
}

void SerialLinkTest::shouldSayWhyAPortDoesNotOpen_data()
{
    QTest::addColumn<QString>("name");    // "@..." stands for something the test makes
    QTest::addColumn<int>("error");       // the system's error the reason reports, if any
    QTest::addColumn<QString>("reason");  // %1: the device's path, %2: the system's text

    // Refused before the system is asked, so there is no system error to report.
    QTest::newRow("empty name") << "" << 0 << "No port is selected.";
    QTest::newRow("missing device") << "/nonexistent/pty" << ENOENT << "%1: %2";
    // A bare name is a device under /dev, as "ttyUSB0" is; an absolute path stands as it is.
    QTest::newRow("missing bare name under a folder")
        << "pts/999999" << ENOENT << "/dev/pts/999999: %2";
    QTest::newRow("missing bare name")
        << "tovaro-no-such-port" << ENOENT << "/dev/tovaro-no-such-port: %2";
    QTest::newRow("missing path elsewhere") << "/tmp/tovaro-no-such-port" << ENOENT << "%1: %2";
    QTest::newRow("regular file") << "@file" << 0 << "%1 is not a serial port.";
    // Opening a folder for reading and writing fails in the system call itself, hence the system's
    // own text. The ordinary file above can be opened and is rejected afterwards for not being a
    // terminal.
    QTest::newRow("folder") << "@folder" << EISDIR << "%1: %2";
    // A character device, but no terminal. Checking the type of the file alone would let it
    // through.
    QTest::newRow("null device") << "/dev/null" << 0 << "%1 is not a serial port.";
    QTest::newRow("held by another process")
        << "@held by flock" << 0 << "%1: another program holds the port.";
    // The hold has to work between two links of one process as well, so a lock that applies per
    // process wouldn't be enough.
    QTest::newRow("held by another link of this process")
        << "@held by a link" << 0 << "%1: another program holds the port.";
}

void SerialLinkTest::shouldSayWhyAPortDoesNotOpen()
{
    QFETCH(QString, name);
    QFETCH(int, error);
    QFETCH(QString, reason);

    QTemporaryFile file;
    QTemporaryDir folder;
    std::optional<PortHolder> holder;
    SerialLink holdingLink;
    if (name == QLatin1String("@file")) {
        QVERIFY(file.open());
        name = file.fileName();
    } else if (name == QLatin1String("@folder")) {
        QVERIFY(folder.isValid());
        name = folder.path();
    } else if (name == QLatin1String("@held by flock")) {
        name = port().path();
        holder.emplace(name);
        QVERIFY2(holder->isHolding(), qPrintable(holder->errorString()));
    } else if (name == QLatin1String("@held by a link")) {
        name = port().path();
        holdingLink.setPortName(name);
        QVERIFY(holdingLink.open());
    }

    SerialLink link;
    link.setPortName(name);
    QString whyNot;
    QVERIFY(!link.open(&whyNot));
    reason.replace(QLatin1String("%2"), systemError(error)).replace(QLatin1String("%1"), name);
    QCOMPARE(whyNot, reason);
    QVERIFY(!link.isOpen());
    StopToken stop;
    QVERIFY(!link.connection(stop));
    QVERIFY(!stop.raised());
    // Without a place for the reason it fails the same way.
    QVERIFY(!link.open());
    QVERIFY(!link.isOpen());

    // Once the holder lets go, the port opens.
    if (holder) {
        QVERIFY(holder->release());
        QVERIFY(link.open());
    } else if (holdingLink.isOpen()) {
        holdingLink.close();
        QVERIFY(link.open());
    }
}

void SerialLinkTest::shouldHintAtTheGroupWhenTheAccountMayNotOpenThePort()
{
    const QByteArray path = QFile::encodeName(port().path());
    // As root, the port is closed to others and a child becomes one of them; any other account
    // owns its pty and can shut itself out.
    const bool root = ::geteuid() == 0;
    QCOMPARE(::chmod(path.constData(), root ? 0600 : 0000), 0);
    int report[2] = {-1, -1};
    QCOMPARE(::pipe2(report, O_CLOEXEC), 0);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(report[0]);
        QByteArray said;
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
                     ::geteuid() != 65534)) {
            said = "!cannot become uid 65534: " + QByteArray(std::strerror(errno));
        } else {
            SerialLink link;
            link.setPortName(port().path());
            QString whyNot;
            said = link.open(&whyNot) ? QByteArray("!opened") : whyNot.toUtf8();
        }
        [[maybe_unused]] const auto written = ::write(report[1], said.constData(), said.size());
        ::_exit(0);
    }
    ::close(report[1]);
    const QString said = QString::fromUtf8(readToEnd(report[0]));
    ::close(report[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (said.startsWith(QLatin1String("!cannot")))
        QSKIP(qPrintable(said.mid(1)));

    const QString hint = QStringLiteral(
        ". Add the user to the group \"dialout\" (sudo adduser $USER dialout) and log in again.");
    QCOMPARE(said, port().path() + QStringLiteral(": ") + systemError(EACCES) + hint);
}

void SerialLinkTest::shouldReadExactlyWaitingBytesOldestFirst()
{
    SerialLink link;
    StopToken stop;
    auto connection = openOn(link, port().path(), stop);
    QVERIFY(connection);

    QCOMPARE(connection->bytesWaiting(), std::optional<qint64>(0));
    QCOMPARE(connection->read(10), std::optional<QByteArray>(QByteArray()));

    port().send("hello ");
    port().send("world");
    QCOMPARE(connection->bytesWaiting(), std::optional<qint64>(11));
    QCOMPARE(connection->read(3), std::optional<QByteArray>("hel"));
    QCOMPARE(connection->bytesWaiting(), std::optional<qint64>(8));
    QCOMPARE(port().waitingForTool(), 8);
    QCOMPARE(connection->read(0), std::optional<QByteArray>(QByteArray()));
    QCOMPARE(connection->read(100), std::optional<QByteArray>("lo world"));
    QCOMPARE(connection->bytesWaiting(), std::optional<qint64>(0));
    QCOMPARE(connection->read(100), std::optional<QByteArray>(QByteArray()));

    const QByteArray big = pattern(3000, 5);
    port().send(big);
    const std::optional<qint64> waiting = connection->bytesWaiting();
    QCOMPARE(waiting, std::optional<qint64>(big.size()));
    QCOMPARE(connection->read(*waiting), std::optional<QByteArray>(big));
}

void SerialLinkTest::shouldWriteAllBytesInOrder_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("readerPauseMs");
    QTest::newRow("command") << 16 << 0;
    QTest::newRow("one buffer") << 4096 << 0;
    // 1,048,576 bytes are far more than the terminal queues, so the write has to go on in pieces
    // as the reader makes room. The pauses are short, so they don't count as a stall.
    QTest::newRow("1 MiB to a slow reader") << (1 << 20) << 5;
}

void SerialLinkTest::shouldWriteAllBytesInOrder()
{
    QFETCH(int, size);
    QFETCH(int, readerPauseMs);

    SerialLink link;
    StopToken stop;
    auto connection = openOn(link, port().path(), stop);
    QVERIFY(connection);
    const QByteArray bytes = pattern(size, 1);

    // The device takes what is there now, then looks away for a while.
    QByteArray received;
    std::thread device([&] {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (received.size() < size && std::chrono::steady_clock::now() < giveUp) {
            received += port().receive(0ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(readerPauseMs + 1));
        }
    });
    const bool written = connection->write(bytes);
    device.join();
    QVERIFY(written);
    QCOMPARE(received.size(), bytes.size());
    QVERIFY(received == bytes);
}

void SerialLinkTest::shouldFailWriteWhenDeviceStopsReading()
{
    SerialLink link;
    StopToken stop;
    auto connection = openOn(link, port().path(), stop);
    QVERIFY(connection);
    // Nobody reads: the queue fills and stays full past the stall limit.
    QVERIFY(!connection->write(pattern(1 << 20)));
    QVERIFY(link.isOpen());
    QVERIFY(!connection->hungUp());
    QVERIFY(!stop.raised());
    QVERIFY(!port().receive().isEmpty());
}

void SerialLinkTest::shouldDiscardWaitingInput()
{
    SerialLink link;
    StopToken stop;
    auto connection = openOn(link, port().path(), stop);
    QVERIFY(connection);

    port().send("stale output of the device");
    QCOMPARE(connection->bytesWaiting(), std::optional<qint64>(26));
    QVERIFY(connection->discardInput());
    QCOMPARE(connection->bytesWaiting(), std::optional<qint64>(0));
    QCOMPARE(connection->read(64), std::optional<QByteArray>(QByteArray()));
    QVERIFY(connection->discardOutput());

    port().send("fresh");
    QCOMPARE(connection->read(64), std::optional<QByteArray>("fresh"));
}

void SerialLinkTest::shouldHandOutNoConnectionWhenClosed_data()
{
    QTest::addColumn<QString>("history");
    QTest::newRow("never opened") << "none";
    QTest::newRow("never opened, name set") << "named";
    QTest::newRow("opened then closed") << "closed";
    QTest::newRow("closed twice") << "closed twice";
    QTest::newRow("open refused") << "refused";
}

void SerialLinkTest::shouldHandOutNoConnectionWhenClosed()
{
    QFETCH(QString, history);
    SerialLink link;
    SerialLink holder;
    StopToken earlierStop;
    std::optional<Connection> earlier;  // taken while the link was open
    if (history != QLatin1String("none"))
        link.setPortName(port().path());
    if (history.startsWith(QLatin1String("closed"))) {
        QVERIFY(link.open());
        auto taken = link.connection(earlierStop);
        QVERIFY(taken);
        earlier.emplace(std::move(*taken));
        link.close();
        if (history == QLatin1String("closed twice"))
            link.close();
    } else if (history == QLatin1String("refused")) {
        holder.setPortName(port().path());
        QVERIFY(holder.open());
        QVERIFY(!link.open());
    }
    // Waiting bytes must stay where they are.
    port().send("waiting");

    QVERIFY(!link.isOpen());
    StopToken stop;
    QVERIFY(!link.connection(stop));
    QVERIFY(!stop.raised());
    if (earlier) {
        QVERIFY(earlier->hungUp());
        QCOMPARE(earlier->bytesWaiting(), std::optional<qint64>());
        QCOMPARE(earlier->read(4), std::optional<QByteArray>());
        QVERIFY(!earlier->write("x"));
        QVERIFY(!earlier->write(QByteArray()));
        QVERIFY(!earlier->discardInput());
        QVERIFY(!earlier->discardOutput());
        QCOMPARE(earlierStop.reason(), Reason::ConnectionClosed);
    }
    QCOMPARE(port().waitingForTool(), 7);
    QVERIFY(port().receive().isEmpty());
}

void SerialLinkTest::shouldFailAConnectionForGoodOnceItsOpenCloses_data()
{
    QTest::addColumn<QString>("after");  // what the link does once the connection's open closed
    QTest::newRow("stays closed") << "closed";
    QTest::newRow("reopens on the same port") << "same";
    QTest::newRow("reopens on another port") << "other";
}

void SerialLinkTest::shouldFailAConnectionForGoodOnceItsOpenCloses()
{
    QFETCH(QString, after);
    PtyPair second;
    QVERIFY(second.isValid());
    SerialLink link;
    StopToken stop;
    auto old = openOn(link, port().path(), stop);
    QVERIFY(old);
    port().send("old");
    QCOMPARE(old->read(16), std::optional<QByteArray>("old"));
    QVERIFY(!old->hungUp());
    QVERIFY(!stop.raised());

    link.close();
    QCOMPARE(stop.reason(), Reason::ConnectionClosed);
    PtyPair& now = after == QLatin1String("other") ? second : port();
    if (after != QLatin1String("closed")) {
        link.setPortName(now.path());
        QVERIFY(link.open());
    }
    now.send("for the new open");

    QVERIFY(old->hungUp());
    QCOMPARE(old->bytesWaiting(), std::optional<qint64>());
    QCOMPARE(old->read(64), std::optional<QByteArray>());
    QVERIFY(!old->write("from the old open"));
    QVERIFY(!old->discardInput());
    QVERIFY(!old->discardOutput());
    QCOMPARE(stop.reason(), Reason::ConnectionClosed);
    // The old connection took nothing, discarded nothing and sent nothing.
    QCOMPARE(now.waitingForTool(), 16);
    QVERIFY(now.receive().isEmpty());

    StopToken newStop;
    auto fresh = link.connection(newStop);
    QCOMPARE(fresh.has_value(), after != QLatin1String("closed"));
    if (!fresh)
        return;
    QVERIFY(!fresh->hungUp());
    QCOMPARE(fresh->bytesWaiting(), std::optional<qint64>(16));
    QCOMPARE(fresh->read(64), std::optional<QByteArray>("for the new open"));
    QVERIFY(fresh->write("new"));
    QCOMPARE(now.receive(), QByteArray("new"));
    QVERIFY(!newStop.raised());
    QVERIFY(old->hungUp());
    QCOMPARE(old->read(64), std::optional<QByteArray>());
}

void SerialLinkTest::shouldRaiseTheTokensOfLiveConnectionsOnly()
{
    SerialLink link;
    StopToken kept;
    StopToken ended;
    StopToken closing;
    auto keptConnection = openOn(link, port().path(), kept);
    QVERIFY(keptConnection);
    link.connection(ended).reset();
    {
        auto moved = link.connection(closing);
        QVERIFY(moved);
        // A moved-from connection does not unregister the token its successor carries.
        std::optional<Connection> successor(std::move(*moved));
        moved.reset();
        closing.raise(Reason::WindowClosing);
        link.close();
        QVERIFY(successor->hungUp());
    }
    QCOMPARE(kept.reason(), Reason::ConnectionClosed);
    QCOMPARE(ended.reason(), Reason::None);
    // Closing takes no reason back.
    QCOMPARE(closing.reason(), Reason::WindowClosing);

    // The next open's connections answer to the next close only.
    QVERIFY(link.open());
    StopToken next;
    auto nextConnection = link.connection(next);
    QVERIFY(nextConnection);
    QVERIFY(!next.raised());
    link.close();
    QCOMPARE(next.reason(), Reason::ConnectionClosed);
}

void SerialLinkTest::shouldFailOperationsAfterHangUp()
{
    SerialLink link;
    StopToken stop;
    auto connection = openOn(link, port().path(), stop);
    QVERIFY(connection);
    port().hangUp();

    QCOMPARE(connection->bytesWaiting(), std::optional<qint64>());
    QCOMPARE(connection->read(16), std::optional<QByteArray>());
    QVERIFY(!connection->write("root\r"));
    QVERIFY(!connection->write(pattern(1 << 16)));
    link.close();
    QVERIFY(!link.isOpen());
    QCOMPARE(stop.reason(), Reason::ConnectionClosed);
}

void SerialLinkTest::shouldEndBlockedWriteWhenClosedFromOtherThread()
{
    SerialLink link;
    StopToken stop;
    auto connection = openOn(link, port().path(), stop);
    QVERIFY(connection);

    std::atomic<long> writerTid{0};
    std::promise<bool> written;
    std::future<bool> writeResult = written.get_future();
    std::thread writer([&] {
        writerTid = currentThreadId();
        written.set_value(connection->write(pattern(4 << 20)));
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
    QCOMPARE(stop.reason(), Reason::ConnectionClosed);
    QVERIFY(!link.isOpen());
    QVERIFY(!connection->write("x"));
    // The port is free again, and the next open's connection writes.
    QVERIFY(link.open());
    QVERIFY(!connection->write("x"));
    StopToken nextStop;
    auto next = link.connection(nextStop);
    QVERIFY(next);
    port().receive(0ms);  // what the cut-short write left in the queue
    QVERIFY(next->write("after"));
    QVERIFY(port().receive().endsWith("after"));
}

void SerialLinkTest::shouldNeverTouchReusedDescriptorWhileReopening()
{
    PtyPair other;
    QVERIFY(other.isValid());
    const QByteArray otherBytes(64, 'B');
    other.send(otherBytes);
    QCOMPARE(other.waitingForTool(), otherBytes.size());
    // Enough for the poller to keep finding bytes while the link goes up and down.
    const QByteArray deviceBytes(2048, 'A');
    port().send(deviceBytes);

    SerialLink link;
    link.setPortName(port().path());
    const QList<int> testOwn = descriptorsOn(port().path());

    std::atomic<bool> stop{false};
    std::mutex receivedMutex;
    QByteArray received;
    std::atomic<int> lost{0};      // connections whose operations began to fail
    std::atomic<int> unraised{0};  // of those, the ones whose token the close did not raise
    // A run's loop: a connection to whatever open there is, used until it fails.
    std::thread poller([&] {
        int turn = 0;
        while (!stop) {
            StopToken token;
            auto connection = link.connection(token);
            if (!connection) {
                std::this_thread::yield();
                continue;
            }
            bool failed = false;
            while (!stop && !failed) {
                std::optional<QByteArray> got;
                if (++turn % 2) {
                    const auto waiting = connection->bytesWaiting();
                    failed = !waiting;
                    if (waiting && *waiting > 0) {
                        got = connection->read(qMin<qint64>(*waiting, 3));
                        failed = !got;
                    }
                } else {
                    got = connection->read(5);
                    failed = !got;
                }
                if (got && !got->isEmpty()) {
                    std::lock_guard lock(receivedMutex);
                    received += *got;
                }
            }
            if (!failed)
                continue;
            ++lost;
            // The operations fail from the moment the close begins; it raises the token as it
            // ends.
            if (token.sleepFor(10s) || token.reason() != Reason::ConnectionClosed)
                ++unraised;
        }
    });
    JoinOnExit joinPoller(poller, [&] { stop = true; });

    // Each round the other terminal takes the numbers the link just gave back, so a stale
    // descriptor in the poller would read the other terminal's bytes.
    int reused = 0;
    std::vector<UniqueFd> previous;
    for (int round = 0; round < 500; ++round) {
        QVERIFY(link.open());
        QList<int> linkFds = descriptorsOn(port().path());
        for (int fd : testOwn)
            linkFds.removeAll(fd);
        QCOMPARE(linkFds.size(), 1);
        link.close();
        std::vector<UniqueFd> taken;
        for (int i = 0; i < 3; ++i) {
            taken.push_back(openOwn(other.path()));
            reused += taken.back().get() == linkFds.first();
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
    QVERIFY2(lost > 0, "the poller never held a connection when its open closed");
    QCOMPARE(unraised.load(), 0);
    previous.clear();
}

void SerialLinkTest::shouldReportAGoneDeviceOnceAndLetGoOfIt_data()
{
    QTest::addColumn<bool>("underARun");
    QTest::newRow("idle") << false;
    QTest::newRow("under a run") << true;
}

void SerialLinkTest::shouldReportAGoneDeviceOnceAndLetGoOfIt()
{
    QFETCH(bool, underARun);
    WatchedLink watched(port());
    SerialLink& link = watched.link;
    const QList<int> testOwn = descriptorsOn(watched.port.path());
    QVERIFY(link.open());
    QCOMPARE(descriptorsOn(watched.port.path()).size(), testOwn.size() + 1);
    QCOMPARE(link.closeIfGone(), SerialLink::Gone::No);
    StopToken stop;
    std::optional<Connection> connection = underARun ? link.connection(stop) : std::nullopt;
    QCOMPARE(connection.has_value(), underARun);

    watched.port.hangUp();

    QVERIFY(watched.reports.waitFor(1));
    QVERIFY(!watched.reports.anyOnTestThread());
    // The watch itself has stopped the run on the port.
    QCOMPARE(stop.reason(), underARun ? Reason::ConnectionClosed : Reason::None);
    // Only the GUI thread closes the link; meanwhile no run starts on the dead port.
    QVERIFY(link.isOpen());
    StopToken late;
    QVERIFY(!link.connection(late));
    QCOMPARE(link.closeIfGone(),
             underARun ? SerialLink::Gone::UnderARun : SerialLink::Gone::WhileIdle);
    QVERIFY(!link.isOpen());
    QCOMPARE(descriptorsOn(watched.port.path()), testOwn);
    QCOMPARE(stop.reason(), underARun ? Reason::ConnectionClosed : Reason::None);
    QCOMPARE(link.closeIfGone(), SerialLink::Gone::No);
    QCOMPARE(watched.reports.count(), 1);
}

void SerialLinkTest::shouldKeepWatchingAPortThatChattersOrGoesQuiet()
{
    WatchedLink watched(port());
    QVERIFY(watched.link.open());
    StopToken stop;
    auto connection = watched.link.connection(stop);
    QVERIFY(connection);
    const auto looks = 4 * SerialPort::kGoneCheck;

    // Bytes nobody reads yet, then nothing, each for several of the watch's looks.
    QVERIFY(watched.port.send("boot log\r\n"));
    std::this_thread::sleep_for(looks);
    QVERIFY(watched.port.send("root@tovaro:~# "));
    std::this_thread::sleep_for(looks);

    QCOMPARE(watched.reports.count(), 0);
    QCOMPARE(watched.link.closeIfGone(), SerialLink::Gone::No);
    QVERIFY(watched.link.isOpen());
    // The watch took none of them.
    QCOMPARE(connection->read(64), std::optional<QByteArray>("boot log\r\nroot@tovaro:~# "));
    watched.port.hangUp();
    QVERIFY(watched.reports.waitFor(1));
    QCOMPARE(watched.link.closeIfGone(), SerialLink::Gone::UnderARun);
}

void SerialLinkTest::shouldStopWatchingWhenTheOperatorCloses()
{
    WatchedLink watched(port());
    QVERIFY(watched.link.open());
    watched.link.close();
    watched.port.hangUp();
    std::this_thread::sleep_for(2 * SerialPort::kGoneCheck);
    QCOMPARE(watched.reports.count(), 0);
    QCOMPARE(watched.link.closeIfGone(), SerialLink::Gone::No);
}

void SerialLinkTest::shouldCountARunThatLeftAfterItsDeviceWentAsOnIt()
{
    // No watch of the link's own here: the run that saw the loss is the first to tell of it,
    // as when it ends before the watch has looked.
    SerialLink link;
    {
        StopToken stop;
        auto connection = openOn(link, port().path(), stop);
        QVERIFY(connection);
        port().hangUp();
        QVERIFY(connection->hungUp());
    }
    QCOMPARE(link.closeIfGone(), SerialLink::Gone::UnderARun);
    QVERIFY(!link.isOpen());
}

// Supplies the main function with an application object. The moc output follows because the test
// class is declared in this source.
QTEST_MAIN(SerialLinkTest)
#include "tst_serial_link.moc"
