// The console wait against a simulated device console on a pseudo-terminal, on a fast clock.
#include <QMap>
#include <QtTest>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "app/Test_Tool.h"
#include "pty_pair.h"
#include "recording_pause.h"
#include "recording_result_box.h"

using Sends = QMap<int, QByteArray>;

namespace {

constexpr double kPollSeconds = 0.01;

// More than a pty line takes in at once: the rest stays with the line until the tool reads,
// so what a wait leaves behind (or discards) can be seen.
QByteArray pastOneRead(const QByteArray& start)
{
    return start + QByteArray(6000, '.');
}

// The device console, and the window connected to it.
struct Console {
    Console()
    {
        qputenv("TOVARO_SERIAL_PORTS", pty.path().toLocal8Bit());
        window = std::make_unique<PC_software>(
            PC_software::Platform{pause, std::make_shared<RecordingResultBox>(), {}});
        window->ser.setPortName(pty.path());
    }

    PtyPair pty;
    std::shared_ptr<RecordingPause> pause = std::make_shared<RecordingPause>();
    std::unique_ptr<PC_software> window;
};

}  // namespace

class TestConsoleWait : public QObject {
    Q_OBJECT

private slots:
    void shouldFollowTheWaitSchedule_data();
    void shouldFollowTheWaitSchedule();
    void shouldLeaveNothingOfAMatchToTheNextWait();
    void shouldFailAtOnceWithoutALink_data();
    void shouldFailAtOnceWithoutALink();
    void shouldFailAtTheNextOperationWhenClosedDuringAPause();
    void shouldEndWhenClosedFromAnotherThreadAtAnyPoint();
};

void TestConsoleWait::shouldFollowTheWaitSchedule_data()
{
    QTest::addColumn<QByteArray>("waiting");  // on the line before the wait starts
    QTest::addColumn<Sends>("sends");         // by the device, at the pause of that index
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("pauses");
    QTest::addColumn<bool>("discardsInput");

    const QString root = QStringLiteral("root@");
    const QString geraet = QString::fromUtf8("Ger\xC3\xA4t");

    QTest::newRow("text already waiting")
        << QByteArray("login: root@") << Sends{} << root << 2 << 1 << 0 << true;
    QTest::newRow("text already waiting, limit 0")
        << QByteArray("root@") << Sends{} << root << 0 << 1 << 0 << true;
    QTest::newRow("part waiting, rest at the first pause")
        << QByteArray("ro") << Sends{{0, "ot@"}} << root << 2 << 1 << 1 << true;
    QTest::newRow("text split over two reads")
        << QByteArray() << Sends{{0, "ro"}, {1, "ot@"}} << root << 2 << 1 << 2 << true;
    QTest::newRow("text between other bytes in one read")
        << QByteArray() << Sends{{3, "boot ok\r\nroot@ ~# \r\n"}} << root << 2 << 1 << 4 << true;
    QTest::newRow("non-ASCII text")
        << QByteArray() << Sends{{0, "Ger\xC3\xA4t bereit"}} << geraet << 2 << 1 << 1 << true;
    QTest::newRow("non-ASCII text split between characters")
        << QByteArray() << Sends{{0, "Ger"}, {1, "\xC3\xA4t"}} << geraet << 2 << 1 << 2 << true;

    QTest::newRow("two-byte character split over two reads")
        << QByteArray("Ger\xC3") << Sends{{0, "\xA4t"}} << geraet << 2 << 0 << 0 << false;
    QTest::newRow("0xFF in the read with the text")
        << pastOneRead("root@\xFF") << Sends{} << root << 2 << 0 << 0 << false;
    QTest::newRow("ill-formed bytes in a later read")
        << QByteArray() << Sends{{0, "login: "}, {1, "\xC0\xAFroot@"}} << root << 2 << 0 << 2
        << false;
    QTest::newRow("overlong slash is no slash")
        << QByteArray() << Sends{{0, "\xC0\xAF"}} << QStringLiteral("/") << 2 << 0 << 1 << false;
    QTest::newRow("surrogate") << QByteArray() << Sends{{4, "\xED\xA0\x80root@"}} << root << 2 << 0
                               << 5 << false;

    QTest::newRow("nothing arrives") << QByteArray() << Sends{} << root << 2 << 0 << 200 << true;
    QTest::newRow("only other text") << QByteArray() << Sends{{0, "login: "}, {120, "Password: "}}
                                     << root << 2 << 0 << 200 << true;
    QTest::newRow("text arrives during the last pause")
        << QByteArray() << Sends{{199, "root@"}} << root << 2 << 0 << 200 << true;
    QTest::newRow("other letter case")
        << QByteArray() << Sends{{0, "ROOT@"}} << root << 1 << 0 << 100 << true;
    QTest::newRow("limit 1") << QByteArray() << Sends{} << root << 1 << 0 << 100 << true;
    QTest::newRow("limit 0, text at the one pause")
        << QByteArray() << Sends{{0, "root@"}} << root << 0 << 0 << 1 << true;
    QTest::newRow("negative limit") << QByteArray() << Sends{} << root << -5 << 0 << 1 << true;

    QTest::newRow("empty text, bytes at the third pause")
        << QByteArray() << Sends{{2, "x"}} << QString() << 2 << 1 << 3 << true;
    QTest::newRow("empty text, bytes already waiting")
        << QByteArray("x") << Sends{} << QString() << 2 << 1 << 0 << true;
    QTest::newRow("empty text, nothing arrives")
        << QByteArray() << Sends{} << QString() << 1 << 0 << 100 << true;
    QTest::newRow("empty text, ill-formed bytes")
        << QByteArray() << Sends{{2, "\xFF"}} << QString() << 2 << 0 << 3 << false;
}

void TestConsoleWait::shouldFollowTheWaitSchedule()
{
    QFETCH(QByteArray, waiting);
    QFETCH(Sends, sends);
    QFETCH(QString, text);
    QFETCH(int, limit);
    QFETCH(int, result);
    QFETCH(int, pauses);
    QFETCH(bool, discardsInput);

    Console console;
    QVERIFY(console.pty.isValid());
    QVERIFY(console.window->ser.open());
    if (!waiting.isEmpty())
        console.pty.send(waiting);
    const int heldBack = waiting.size() - console.pty.waitingForTool();
    if (waiting.size() > 4096 && heldBack == 0)
        QSKIP("this line takes everything at once: nothing is held back to be discarded");
    console.pause->setHook([&](int index, double, StopToken&) {
        if (sends.contains(index))
            console.pty.send(sends.value(index));
    });

    QCOMPARE(console.window->Check_uart_str(text, limit), result);

    const auto lengths = console.pause->lengths();
    QCOMPARE(int(lengths.size()), pauses);
    for (double length : lengths)
        QCOMPARE(length, kPollSeconds);
    // Bytes still on the line come out before this one, so once it is there, all are.
    console.pty.send("#");
    QTRY_COMPARE_WITH_TIMEOUT(console.pty.waitingForTool(), (discardsInput ? 0 : heldBack) + 1,
                              5000);
}

void TestConsoleWait::shouldLeaveNothingOfAMatchToTheNextWait()
{
    Console console;
    QVERIFY(console.pty.isValid());
    QVERIFY(console.window->ser.open());
    console.pty.send(pastOneRead("login: root@ tail") + " tail");
    QVERIFY2(console.pty.waitingForTool() < 6000, "this line takes everything at once");

    QCOMPARE(console.window->Check_uart_str(QStringLiteral("root@"), 2), 1);
    QCOMPARE(console.pause->count(), 0);
    console.pty.send("#");
    QTRY_COMPARE_WITH_TIMEOUT(console.pty.waitingForTool(), 1, 5000);

    // Neither the rest of the matching read nor what the line still held.
    QCOMPARE(console.window->Check_uart_str(QStringLiteral("tail"), 1), 0);
    QCOMPARE(console.pause->count(), 100);
}

void TestConsoleWait::shouldFailAtOnceWithoutALink_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("never connected") << QStringLiteral("never");
    QTest::newRow("disconnected") << QStringLiteral("closed");
    QTest::newRow("device hung up") << QStringLiteral("hung up");
}

void TestConsoleWait::shouldFailAtOnceWithoutALink()
{
    QFETCH(QString, how);

    Console console;
    QVERIFY(console.pty.isValid());
    if (how != QLatin1String("never")) {
        QVERIFY(console.window->ser.open());
        console.pty.send("root@");
    }
    if (how == QLatin1String("closed"))
        console.window->ser.close();
    if (how == QLatin1String("hung up"))
        console.pty.hangUp();

    QCOMPARE(console.window->Check_uart_str(QStringLiteral("root@"), 2), 0);
    QCOMPARE(console.pause->count(), 0);
}

void TestConsoleWait::shouldFailAtTheNextOperationWhenClosedDuringAPause()
{
    Console console;
    QVERIFY(console.pty.isValid());
    QVERIFY(console.window->ser.open());

    std::mutex mutex;
    std::condition_variable changed;
    bool inPause = false;
    bool closed = false;
    console.pause->setHook([&](int index, double, StopToken&) {
        if (index != 5)
            return;
        // The text is there when the wait looks again; only the closed link may stop it.
        console.pty.send("root@");
        std::unique_lock lock(mutex);
        inPause = true;
        changed.notify_all();
        changed.wait(lock, [&] { return closed; });
    });

    int result = -1;
    std::thread waiter(
        [&] { result = console.window->Check_uart_str(QStringLiteral("root@"), 2); });
    bool reached = false;
    {
        std::unique_lock lock(mutex);
        reached = changed.wait_for(lock, std::chrono::seconds(10), [&] { return inPause; });
    }
    console.window->ser.close();
    {
        std::lock_guard lock(mutex);
        closed = true;
    }
    changed.notify_all();
    waiter.join();

    QVERIFY(reached);
    QCOMPARE(result, 0);
    QCOMPARE(console.pause->count(), 6);
}

void TestConsoleWait::shouldEndWhenClosedFromAnotherThreadAtAnyPoint()
{
    Console console;
    QVERIFY(console.pty.isValid());
    // The device keeps talking, so the close also meets reads, not only queries.
    console.pause->setHook([&](int index, double, StopToken&) {
        if (index % 3 == 0)
            console.pty.send(".");
    });

    for (int round = 0; round < 20; ++round) {
        QVERIFY(console.window->ser.open());
        const int before = console.pause->count();
        int result = -1;
        std::thread waiter(
            [&] { result = console.window->Check_uart_str(QStringLiteral("never"), 1000000); });
        const bool running = console.pause->waitForCount(before + 1 + round * 7);
        console.window->ser.close();
        waiter.join();
        QVERIFY(running);
        QCOMPARE(result, 0);
    }
}

QTEST_MAIN(TestConsoleWait)
#include "tst_console_wait.moc"
