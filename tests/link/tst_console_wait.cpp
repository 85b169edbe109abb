// The console wait against a simulated device console on a pseudo-terminal, on a fast clock.
#include <QMap>
#include <QtTest>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "link/console_wait.h"
#include "link/serial_link.h"
#include "link/stop_token.h"
#include "pty_pair.h"
#include "recording_pause.h"

using Sends = QMap<int, QByteArray>;

namespace {

// In seconds. The schedule test compares the length of each recorded pause with this, so a change
// to the poll interval of the wait has to be made here too.
constexpr double kPollSeconds = 0.01;

// More than a pty line takes in at once: the rest stays with the line until the tool reads,
// so what a wait leaves behind (or discards) can be seen.
QByteArray pastOneRead(const QByteArray& start)
{
    // The dots are plain ASCII, so they are well-formed UTF-8 and cannot complete any of the texts
    // waited for.
    return start + QByteArray(6000, '.');
}

// The device console, and a link to it as a run has it: a connection to one open of the port,
// and the run's stop token, which closing that open raises.
struct Console {
    // The path exists by now because pty is declared before link and so is constructed first.
    Console() { link.setPortName(pty.path()); }

    // Opens the link and connects a new run to that open.
    bool connect()
    {
        // The old connection goes first, since it was made with a reference to the token that the
        // next line destroys.
        connection.reset();
        stop = std::make_unique<StopToken>();
        if (!link.open())
            return false;
        if (auto fresh = link.connection(*stop))
            connection.emplace(std::move(*fresh));
        return connection.has_value();
    }
    int wait(const QString& text, int limit) { return wait(text, limit, *stop); }
    // Passing a token other than the run's own lets a test tell a wait ended by its link from one
    // ended by its token. The connection is dereferenced unchecked, so connect() must have
    // returned true before.
    int wait(const QString& text, int limit, StopToken& waitStop)
    {
        return Check_uart_str(*connection, *pause, waitStop, text, limit);
    }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // connection goes before the token and the link it came from, and the pty goes last.
    PtyPair pty;
    // Its count runs on over all waits of one Console, so a test with several waits must allow for
    // the earlier pauses.
    std::shared_ptr<RecordingPause> pause = std::make_shared<RecordingPause>();
    SerialLink link;
    std::unique_ptr<StopToken> stop = std::make_unique<StopToken>();
    std::optional<SerialLink::Connection> connection;
};

}  // namespace

// Qt Test runs each private slot as a test, and a slot of the same name ending in _data supplies
// its rows. Every test builds its own Console, so no link, token or pause count passes from one to
// the next.
class ConsoleWaitTest : public QObject {
    Q_OBJECT

private slots:
    void shouldFollowTheWaitSchedule_data();
    void shouldFollowTheWaitSchedule();
    void shouldLeaveNothingOfAMatchToTheNextWait();
    void shouldFailAtOnceWithoutALink_data();
    void shouldFailAtOnceWithoutALink();
    void shouldEndAPauseAtOnceWhenTheRunIsTold_data();
    void shouldEndAPauseAtOnceWhenTheRunIsTold();
    void shouldFailAtTheNextOperationWhenClosedDuringAPause();
    void shouldEndWhenClosedFromAnotherThreadAtAnyPoint();
};

void ConsoleWaitTest::shouldFollowTheWaitSchedule_data()
{
    QTest::addColumn<QByteArray>("waiting");  // on the line before the wait starts
    QTest::addColumn<Sends>("sends");         // by the device, at the pause of that index
    QTest::addColumn<QString>("text");
    // One unit stands for 100 pauses of 10 ms, so a limit of 2 that runs out gives 200 pauses.
    // Zero and negative limits still make one pause.
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("pauses");
    // Whether the wait also drops what the line still held back. This changes the expected number
    // only in a row whose waiting bytes exceed one read; with nothing held back, both values
    // expect the same.
    QTest::addColumn<bool>("discardsInput");

    const QString root = QStringLiteral("root@");
    // A hex escape in a C++ literal takes in every hex digit that follows, so the character after
    // one of these must not be 0-9 or a-f. The "t" here ends it.
    const QString geraet = QString::fromUtf8("Ger\xC3\xA4t");
    const QString check = QString::fromUtf8("\xE2\x9C\x93 root@");

    // The line is read before the first pause, so text that is already there costs no pause.
    QTest::newRow("text already waiting")
        << QByteArray("login: root@") << Sends{} << root << 2 << 1 << 0 << true;
    QTest::newRow("text already waiting, limit 0")
        << QByteArray("root@") << Sends{} << root << 0 << 1 << 0 << true;
    QTest::newRow("part waiting, rest at the first pause")
        << QByteArray("ro") << Sends{{0, "ot@"}} << root << 2 << 1 << 1 << true;
    QTest::newRow("text split over two reads")
        << QByteArray() << Sends{{0, "ro"}, {1, "ot@"}} << root << 2 << 1 << 2 << true;
    // Pause indexes start at 0: bytes sent at index 3 are seen after the fourth pause, hence 4.
    QTest::newRow("text between other bytes in one read")
        << QByteArray() << Sends{{3, "boot ok\r\nroot@ ~# \r\n"}} << root << 2 << 1 << 4 << true;
    QTest::newRow("non-ASCII text")
        << QByteArray() << Sends{{0, "Ger\xC3\xA4t bereit"}} << geraet << 2 << 1 << 1 << true;
    QTest::newRow("non-ASCII text split between characters")
        << QByteArray() << Sends{{0, "Ger"}, {1, "\xC3\xA4t"}} << geraet << 2 << 1 << 2 << true;

    // A character cut off by the end of a read waits for its rest in the next.
    QTest::newRow("two-byte character split over two reads")
        << QByteArray("Ger\xC3") << Sends{{0, "\xA4t"}} << geraet << 2 << 1 << 1 << true;
    QTest::newRow("three-byte character split over two reads")
        << QByteArray("Welcome \xE2") << Sends{{0, "\x9C\x93 root@ ~# "}} << root << 2 << 1 << 1
        << true;
    QTest::newRow("the text begins with the split character")
        << QByteArray("Welcome \xE2") << Sends{{0, "\x9C\x93 root@ ~# "}} << check << 2 << 1 << 1
        << true;
    QTest::newRow("character split over three reads")
        << QByteArray("Welcome \xE2") << Sends{{0, "\x9C"}, {1, "\x93 root@"}} << check << 2 << 1
        << 2 << true;
    QTest::newRow("four-byte character one byte a read")
        << QByteArray("\xF0") << Sends{{0, "\x9F"}, {1, "\x98"}, {2, "\x80root@"}} << root << 2 << 1
        << 3 << true;
    // A character that is merely unfinished is not an error, so the wait uses up its whole limit
    // of 100 pauses.
    QTest::newRow("split character never completed")
        << QByteArray("login: \xE2\x9C") << Sends{} << root << 1 << 0 << 100 << true;
    // ...and is ill-formed as soon as a byte comes that cannot complete it.
    QTest::newRow("split character followed by ASCII")
        << QByteArray("Welcome \xE2") << Sends{{0, "A root@"}} << root << 2 << 0 << 1 << false;
    QTest::newRow("split character followed by another lead")
        << QByteArray("Welcome \xE2\x9C") << Sends{{0, "\xC3\xA4root@"}} << root << 2 << 0 << 1
        << false;
    // After 0xED only 0x80 to 0x9F may follow in UTF-8, so 0xA0 already makes the sequence
    // ill-formed.
    QTest::newRow("split character followed by a surrogate's second byte")
        << QByteArray("Welcome \xED") << Sends{{0, "\xA0\x80root@"}} << root << 2 << 0 << 1
        << false;
    QTest::newRow("stray 0xFF alone")
        << QByteArray("\xFF") << Sends{} << root << 2 << 0 << 0 << false;
    // The text stands complete before the bad byte, yet the wait fails: an ill-formed read is
    // refused as a whole before any match counts. The held-back bytes must then still be on the
    // line.
    QTest::newRow("0xFF in the read with the text")
        << pastOneRead("root@\xFF") << Sends{} << root << 2 << 0 << 0 << false;
    QTest::newRow("ill-formed bytes in a later read")
        << QByteArray() << Sends{{0, "login: "}, {1, "\xC0\xAFroot@"}} << root << 2 << 0 << 2
        << false;
    // A lenient decoder would turn 0xC0 0xAF into 0x2F, the slash being waited for, and report a
    // match.
    QTest::newRow("overlong slash is no slash")
        << QByteArray() << Sends{{0, "\xC0\xAF"}} << QStringLiteral("/") << 2 << 0 << 1 << false;
    QTest::newRow("surrogate") << QByteArray() << Sends{{4, "\xED\xA0\x80root@"}} << root << 2 << 0
                               << 5 << false;

    QTest::newRow("nothing arrives") << QByteArray() << Sends{} << root << 2 << 0 << 200 << true;
    QTest::newRow("only other text") << QByteArray() << Sends{{0, "login: "}, {120, "Password: "}}
                                     << root << 2 << 0 << 200 << true;
    // Index 199 is the last of the 200 pauses. The wait does not look for the text again after it,
    // but the late bytes are still discarded.
    QTest::newRow("text arrives during the last pause")
        << QByteArray() << Sends{{199, "root@"}} << root << 2 << 0 << 200 << true;
    QTest::newRow("other letter case")
        << QByteArray() << Sends{{0, "ROOT@"}} << root << 1 << 0 << 100 << true;
    QTest::newRow("limit 1") << QByteArray() << Sends{} << root << 1 << 0 << 100 << true;
    QTest::newRow("limit 0, text at the one pause")
        << QByteArray() << Sends{{0, "root@"}} << root << 0 << 0 << 1 << true;
    QTest::newRow("negative limit") << QByteArray() << Sends{} << root << -5 << 0 << 1 << true;

    // An empty text is met by the arrival of any well-formed bytes, not at once: bytes sent at
    // index 2 give 3 pauses.
    QTest::newRow("empty text, bytes at the third pause")
        << QByteArray() << Sends{{2, "x"}} << QString() << 2 << 1 << 3 << true;
    QTest::newRow("empty text, bytes already waiting")
        << QByteArray("x") << Sends{} << QString() << 2 << 1 << 0 << true;
    QTest::newRow("empty text, nothing arrives")
        << QByteArray() << Sends{} << QString() << 1 << 0 << 100 << true;
    QTest::newRow("empty text, ill-formed bytes")
        << QByteArray() << Sends{{2, "\xFF"}} << QString() << 2 << 0 << 3 << false;
}

void ConsoleWaitTest::shouldFollowTheWaitSchedule()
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
    QVERIFY(console.connect());
    if (!waiting.isEmpty())
        console.pty.send(waiting);
    // What the pty has not yet passed on to the tool's side. If it shows 4096 of 6006 bytes, 1910
    // are held back, and a wait that leaves them alone must end with 1911, counting the marker
    // sent below.
    const int heldBack = waiting.size() - console.pty.waitingForTool();
    if (waiting.size() > 4096 && heldBack == 0)
        QSKIP("this line takes everything at once: nothing is held back to be discarded");
    // The hook runs inside the pause, so the bytes are sent before the wait looks at the line
    // again.
    console.pause->setHook([&](int index, double, StopToken&) {
        if (sends.contains(index))
            console.pty.send(sends.value(index));
    });

    QCOMPARE(console.wait(text, limit), result);

    const auto lengths = console.pause->lengths();
    QCOMPARE(int(lengths.size()), pauses);
    for (double length : lengths)
        QCOMPARE(length, kPollSeconds);
    // Bytes still on the line come out before this one, so once it is there, all are.
    console.pty.send("#");
    QTRY_COMPARE_WITH_TIMEOUT(console.pty.waitingForTool(), (discardsInput ? 0 : heldBack) + 1,
                              5000);
}

void ConsoleWaitTest::shouldLeaveNothingOfAMatchToTheNextWait()
{
    Console console;
    QVERIFY(console.pty.isValid());
    QVERIFY(console.connect());
    // "tail" is placed twice, once in the read that matches and once after the filler, where the
    // line holds it back. The second wait would find either one if it survived.
    console.pty.send(pastOneRead("login: root@ tail") + " tail");
    QVERIFY2(console.pty.waitingForTool() < 6000, "this line takes everything at once");

    QCOMPARE(console.wait(QStringLiteral("root@"), 2), 1);
    QCOMPARE(console.pause->count(), 0);
    console.pty.send("#");
    QTRY_COMPARE_WITH_TIMEOUT(console.pty.waitingForTool(), 1, 5000);

    // Neither the rest of the matching read nor what the line still held.
    QCOMPARE(console.wait(QStringLiteral("tail"), 1), 0);
    // The first wait made no pause, so all 100 belong to the second, which ran to its limit.
    QCOMPARE(console.pause->count(), 100);
}

void ConsoleWaitTest::shouldFailAtOnceWithoutALink_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("never connected") << QStringLiteral("never");
    QTest::newRow("disconnected") << QStringLiteral("closed");
    QTest::newRow("connected again since") << QStringLiteral("reopened");
    QTest::newRow("device hung up") << QStringLiteral("hung up");
}

void ConsoleWaitTest::shouldFailAtOnceWithoutALink()
{
    QFETCH(QString, how);

    Console console;
    QVERIFY(console.pty.isValid());
    if (how == QLatin1String("never")) {
        // Without an open there is no connection to wait on.
        QVERIFY(!console.link.connection(*console.stop));
        return;
    }
    QVERIFY(console.connect());
    // The text is ready on the line, so a wait that still had a working link would return 1 rather
    // than 0.
    console.pty.send("root@");
    if (how == QLatin1String("closed") || how == QLatin1String("reopened"))
        console.link.close();
    // The connection belongs to the earlier open, and opening the port again must not bring it
    // back to life.
    if (how == QLatin1String("reopened"))
        QVERIFY(console.link.open());
    if (how == QLatin1String("hung up"))
        console.pty.hangUp();

    // A token of its own, never raised: only the link can end this wait.
    StopToken running;
    QCOMPARE(console.wait(QStringLiteral("root@"), 2, running), 0);
    QCOMPARE(console.pause->count(), 0);
    // All 5 bytes of "root@" are still there: the stale connection neither read nor discarded
    // input that now belongs to the new open.
    if (how == QLatin1String("reopened"))
        QCOMPARE(console.pty.waitingForTool(), 5);
}

void ConsoleWaitTest::shouldEndAPauseAtOnceWhenTheRunIsTold_data()
{
    QTest::addColumn<bool>("closeLink");  // else the window closes
    QTest::newRow("the link closes") << true;
    QTest::newRow("the window closes") << false;
}

void ConsoleWaitTest::shouldEndAPauseAtOnceWhenTheRunIsTold()
{
    QFETCH(bool, closeLink);

    Console console;
    QVERIFY(console.pty.isValid());
    // Each 10 ms pause really lasts a day, unless the token cuts it short.
    console.pause = std::make_shared<RecordingPause>(8.64e6);
    QVERIFY(console.connect());
    auto result =
        std::async(std::launch::async, [&] { return console.wait(QStringLiteral("root@"), 2); });
    QVERIFY(console.pause->waitForCount(1));
    // Still unfinished after 20 ms, which shows that the wait really sits in its pause before it
    // is told to stop.
    QCOMPARE(result.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    if (closeLink)
        console.link.close();
    else
        console.stop->raise(StopToken::Reason::WindowClosing);
    // A failed check would return and destroy the future, whose destructor blocks until the wait
    // ends, here up to a day. qFatal ends the process instead.
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        qFatal("a pause went on after its run was told to stop");
    QCOMPARE(result.get(), 0);
    QCOMPARE(console.pause->count(), 1);
    // Raising the token for a closing window ends the wait but leaves the link open.
    QCOMPARE(console.link.isOpen(), !closeLink);
}

void ConsoleWaitTest::shouldFailAtTheNextOperationWhenClosedDuringAPause()
{
    Console console;
    QVERIFY(console.pty.isValid());
    QVERIFY(console.connect());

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
        // Waiting releases the mutex, so the main thread can set the flag while this pause is held
        // open.
        changed.wait(lock, [&] { return closed; });
    });

    // The wait's own token: the close raises the connection's, so the pause itself goes on.
    StopToken running;
    int result = -1;
    std::thread waiter([&] { result = console.wait(QStringLiteral("root@"), 2, running); });
    bool reached = false;
    {
        std::unique_lock lock(mutex);
        // The outcome is kept and checked only after the join. Returning from here with the thread
        // still joinable would terminate the program.
        reached = changed.wait_for(lock, std::chrono::seconds(10), [&] { return inPause; });
    }
    console.link.close();
    {
        // Setting the flag under the lock keeps the hook from missing the wake-up between its
        // check and its sleep. If the hook comes later, it finds the flag set and does not block.
        std::lock_guard lock(mutex);
        closed = true;
    }
    changed.notify_all();
    waiter.join();

    QVERIFY(reached);
    QCOMPARE(result, 0);
    // Indexes 0 to 5 make 6 pauses; the wait ended at its next look at the line without a seventh.
    QCOMPARE(console.pause->count(), 6);
    QVERIFY(!running.raised());
    QCOMPARE(console.stop->reason(), StopToken::Reason::ConnectionClosed);
}

void ConsoleWaitTest::shouldEndWhenClosedFromAnotherThreadAtAnyPoint()
{
    Console console;
    QVERIFY(console.pty.isValid());
    // The device keeps talking, so the close also meets reads, not only queries.
    console.pause->setHook([&](int index, double, StopToken&) {
        if (index % 3 == 0)
            console.pty.send(".");
    });

    for (int round = 0; round < 20; ++round) {
        QVERIFY(console.connect());
        const int before = console.pause->count();
        int result = -1;
        // The limit allows 100 million pauses and the device sends only dots, so nothing but the
        // close can end this wait within the test.
        std::thread waiter([&] { result = console.wait(QStringLiteral("never"), 1000000); });
        // Moves the close to a later point each round: after 1 new pause in round 0, after 8 in
        // round 1 and after 134 in round 19. The earlier count is added because the recorder is
        // never reset.
        const bool running = console.pause->waitForCount(before + 1 + round * 7);
        console.link.close();
        waiter.join();
        QVERIFY(running);
        QCOMPARE(result, 0);
    }
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc include below has to
// stay, because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(ConsoleWaitTest)
#include "tst_console_wait.moc"
