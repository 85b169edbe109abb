// The run's stop token: which reason wins, and how pauses, waits and subscriptions see it.
#include <QtTest>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "link/stop_token.h"
#include "thread_state.h"

using Reason = StopToken::Reason;
using namespace std::chrono_literals;

namespace {

// Reasons spelt one letter each, for compact tables: N(one), C(onnection closed), W(indow
// closing).
Reason reasonOf(char letter)
{
    // Letters other than C and W all map to None, so a mistyped table entry raises nothing instead
    // of failing here. 'D' would be swallowed the same way, which is why the steps loop tests for
    // it before calling this.
    return letter == 'C'   ? Reason::ConnectionClosed
           : letter == 'W' ? Reason::WindowClosing
                           : Reason::None;
}

char letterOf(Reason reason)
{
    // There is no default case; a value outside the three enumerators falls through to '?', which
    // no table row expects, so the comparison fails visibly.
    switch (reason) {
        case Reason::None:
            return 'N';
        case Reason::ConnectionClosed:
            return 'C';
        case Reason::WindowClosing:
            return 'W';
    }
    return '?';
}

// Raises run in order on the calling thread. An empty string raises nothing, while "N" does call
// raise() with None, and the tables use that difference.
void raiseAll(StopToken& token, const QByteArray& letters)
{
    for (char letter : letters)
        token.raise(reasonOf(letter));
}

// A call that should return but might not: a hang must end the test, not the suite's timeout.
template <typename T>
T within10s(std::future<T>& result, const char* what)
{
    // Aborting is deliberate: a future from std::async blocks in its destructor until its thread
    // ends, so merely returning from the test would hang on the stuck call.
    if (result.wait_for(10s) != std::future_status::ready)
        qFatal("%s did not return", what);
    // get() rethrows what the call threw and empties the future, so each future can pass through
    // here only once. With T as void it just returns.
    return result.get();
}

}  // namespace

// Qt Test runs a slot once for each row of its _data partner, so each row starts with a fresh
// token.
class StopTokenTest : public QObject {
    Q_OBJECT

private slots:
    void shouldKeepTheWeightiestReason_data();
    void shouldKeepTheWeightiestReason();
    void shouldSleepFullyUnlessRaised();
    void shouldWakeASleeperAtOnceFromAnotherThread();
    void shouldWaitUntilDoneOrReasonReached_data();
    void shouldWaitUntilDoneOrReasonReached();
    void shouldCallSubscriptionOnEachRaiseWhileItLives_data();
    void shouldCallSubscriptionOnEachRaiseWhileItLives();
    void shouldRunTheActionOnTheRaisingThread();
    void shouldNotEndASubscriptionInTheMiddleOfItsAction();
};

void StopTokenTest::shouldKeepTheWeightiestReason_data()
{
    QTest::addColumn<QByteArray>("raised");  // in this order
    // QFETCH needs the very type declared here, so the rows give plain char literals for this
    // column.
    QTest::addColumn<char>("reason");

    QTest::newRow("never raised") << QByteArray() << 'N';
    QTest::newRow("raised with no reason") << QByteArray("N") << 'N';
    QTest::newRow("connection closed") << QByteArray("C") << 'C';
    QTest::newRow("window closing") << QByteArray("W") << 'W';
    // This row and the next raise the same two reasons in opposite orders and both expect W, so
    // neither "last wins" nor "first wins" would pass.
    QTest::newRow("window closing outranks connection closed") << QByteArray("CW") << 'W';
    QTest::newRow("connection closed does not outrank window closing") << QByteArray("WC") << 'W';
    QTest::newRow("no reason takes nothing back") << QByteArray("CN") << 'C';
    QTest::newRow("the same reason twice") << QByteArray("CC") << 'C';
}

void StopTokenTest::shouldKeepTheWeightiestReason()
{
    QFETCH(QByteArray, raised);
    QFETCH(char, reason);

    StopToken token;
    raiseAll(token, raised);
    QCOMPARE(letterOf(token.reason()), reason);
    QCOMPARE(token.raised(), reason != 'N');
}

void StopTokenTest::shouldSleepFullyUnlessRaised()
{
    StopToken token;
    // sleepFor() returns true when the pause ran its full length and false when a raise cut it
    // short or came before it.
    QVERIFY(token.sleepFor(0s));
    QVERIFY(token.sleepFor(1ms));
    QVERIFY(!token.raised());

    token.raise(Reason::ConnectionClosed);
    // Even a pause of no length must report the raise, so callers can rely on the result alone.
    QVERIFY(!token.sleepFor(0s));
    // Already raised: not a moment of the hour is slept.
    auto slept = std::async(std::launch::async, [&] { return token.sleepFor(1h); });
    QVERIFY(!within10s(slept, "a pause on a raised token"));
}

void StopTokenTest::shouldWakeASleeperAtOnceFromAnotherThread()
{
    for (const Reason reason : {Reason::ConnectionClosed, Reason::WindowClosing}) {
        // A raise can't be taken back, so each reason needs its own token. The token and the id
        // are declared before the future, whose destructor waits for the thread, so both outlive
        // the lambda that refers to them.
        StopToken token;
        std::atomic<long> sleeper{0};
        auto slept = std::async(std::launch::async, [&] {
            // The id is published before the pause starts, so a nonzero id alone doesn't prove the
            // thread is asleep; the check below also asks for its state.
            sleeper = currentThreadId();
            return token.sleepFor(1h);
        });
        // Really asleep in the pause, not about to begin it.
        QTRY_VERIFY_WITH_TIMEOUT(sleeper != 0 && threadIsSleeping(sleeper), 5000);
        QCOMPARE(slept.wait_for(0s), std::future_status::timeout);
        std::thread([&] { token.raise(reason); }).join();
        QVERIFY(!within10s(slept, "a pause woken by its token"));
    }
}

void StopTokenTest::shouldWaitUntilDoneOrReasonReached_data()
{
    QTest::addColumn<char>("atLeast");
    QTest::addColumn<QByteArray>("before");  // raised before the wait begins
    // While the wait is under way, in turn: a reason to raise, or 'D' for done through update().
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<int>("endsAt");  // the step that ends the wait; -1: it never begins

    QTest::newRow("done") << 'W' << QByteArray() << QByteArray("D") << 0;
    QTest::newRow("window closing") << 'W' << QByteArray() << QByteArray("W") << 0;
    QTest::newRow("connection closed is not enough for window closing")
        << 'W' << QByteArray() << QByteArray("CW") << 1;
    QTest::newRow("connection closed, then done") << 'W' << QByteArray() << QByteArray("CD") << 1;
    QTest::newRow("connection closed where it is enough")
        << 'C' << QByteArray() << QByteArray("C") << 0;
    QTest::newRow("window closing outranks the connection closed awaited")
        << 'C' << QByteArray() << QByteArray("W") << 0;
    // W is already raised and W is awaited, so the wait returns without any step; in the next row
    // C falls short of W, so the wait begins and only D ends it.
    QTest::newRow("already window closing") << 'W' << QByteArray("W") << QByteArray() << -1;
    QTest::newRow("already connection closed, awaiting window closing")
        << 'W' << QByteArray("C") << QByteArray("D") << 0;
}

void StopTokenTest::shouldWaitUntilDoneOrReasonReached()
{
    QFETCH(char, atLeast);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, steps);
    QFETCH(int, endsAt);

    StopToken token;
    raiseAll(token, before);
    // A plain bool, so waitUntil() must call the predicate and update() its change under mutual
    // exclusion; looks is atomic because the test thread reads it directly.
    bool done = false;  // changed only through update()
    std::atomic<int> looks{0};
    auto waited = std::async(std::launch::async, [&] {
        token.waitUntil(
            [&] {
                ++looks;
                return done;
            },
            reasonOf(atLeast));
    });
    if (endsAt < 0) {
        within10s(waited, "a wait on a token already raised far enough");
        return;
    }
    for (int i = 0; i < steps.size(); ++i) {
        // The wait has looked and found nothing yet; the step must make it look again.
        QTRY_VERIFY_WITH_TIMEOUT(looks > 0, 5000);
        // Taken before the step, so that any later count above it shows a look made since.
        const int looked = looks;
        QCOMPARE(waited.wait_for(0s), std::future_status::timeout);
        if (steps[i] == 'D')
            token.update([&] { done = true; });
        else
            token.raise(reasonOf(steps[i]));
        if (i == endsAt) {
            within10s(waited, "a wait whose end came");
            return;
        }
        // For "CW" with W awaited, C at step 0 must cause another look yet leave the wait running;
        // W at step 1 then ends it through the branch above.
        QTRY_VERIFY_WITH_TIMEOUT(looks > looked, 5000);
        QCOMPARE(waited.wait_for(50ms), std::future_status::timeout);
    }
    // Reached only if endsAt lies past the last step, for example 1 with the single step "C".
    QFAIL("the table's steps do not reach its end");
}

void StopTokenTest::shouldCallSubscriptionOnEachRaiseWhileItLives_data()
{
    QTest::addColumn<QByteArray>("before");  // raised before the subscription begins
    QTest::addColumn<QByteArray>("during");
    QTest::addColumn<QByteArray>("after");  // once it has ended
    QTest::addColumn<QByteArray>("calls");  // the reasons the action got, in order

    QTest::newRow("never raised") << QByteArray() << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("raised while it lives")
        << QByteArray() << QByteArray("C") << QByteArray() << QByteArray("C");
    QTest::newRow("once at once when already raised")
        << QByteArray("C") << QByteArray() << QByteArray() << QByteArray("C");
    QTest::newRow("each rise of the reason")
        << QByteArray() << QByteArray("CW") << QByteArray() << QByteArray("CW");
    // W calls the action, C is lighter and the second W is equal, so three raises give one call.
    QTest::newRow("not for a reason that is no rise")
        << QByteArray() << QByteArray("WCW") << QByteArray() << QByteArray("W");
    QTest::newRow("already raised, then outranked")
        << QByteArray("C") << QByteArray("W") << QByteArray() << QByteArray("CW");
    QTest::newRow("not once it has ended")
        << QByteArray() << QByteArray() << QByteArray("CW") << QByteArray();
    QTest::newRow("during, not after")
        << QByteArray() << QByteArray("C") << QByteArray("W") << QByteArray("C");
}

void StopTokenTest::shouldCallSubscriptionOnEachRaiseWhileItLives()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, during);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, calls);

    StopToken token;
    QByteArray got;
    raiseAll(token, before);
    {
        // The inner block ends the subscription before the later raises. A reason raised
        // beforehand is delivered by the time construction is over, so "C" before and "W" during
        // give "CW".
        StopToken::Subscription subscription(token,
                                             [&](Reason reason) { got += letterOf(reason); });
        raiseAll(token, during);
    }
    raiseAll(token, after);
    QCOMPARE(got, calls);
}

void StopTokenTest::shouldRunTheActionOnTheRaisingThread()
{
    StopToken token;
    std::atomic<long> ranOn{0};
    StopToken::Subscription subscription(token, [&](Reason) { ranOn = currentThreadId(); });
    // Needs no atomic: join() makes the thread's write visible here.
    long raiser = 0;
    std::thread([&] {
        raiser = currentThreadId();
        token.raise(Reason::WindowClosing);
    }).join();
    // Were the two ids equal, the next comparison couldn't tell the raising thread from the
    // subscribing one.
    QVERIFY(raiser != currentThreadId());
    QCOMPARE(ranOn.load(), raiser);
}

void StopTokenTest::shouldNotEndASubscriptionInTheMiddleOfItsAction()
{
    StopToken token;
    std::mutex mutex;
    std::condition_variable changed;
    bool inAction = false;
    bool release = false;
    bool actionDone = false;
    // Held in an optional so that another thread can end it at a chosen moment through reset().
    std::optional<StopToken::Subscription> subscription;
    subscription.emplace(token, [&](Reason) {
        std::unique_lock lock(mutex);
        inAction = true;
        changed.notify_all();
        // Waiting gives up the mutex, so the other threads can read and set the flags while the
        // action is still under way.
        changed.wait(lock, [&] { return release; });
        actionDone = true;
    });

    auto raised = std::async(std::launch::async, [&] { token.raise(Reason::ConnectionClosed); });
    {
        // Without this wait, reset() could end the subscription before the action had begun, and
        // nothing would be tested.
        std::unique_lock lock(mutex);
        QVERIFY(changed.wait_for(lock, 10s, [&] { return inAction; }));
    }
    auto ended = std::async(std::launch::async, [&] {
        // If reset() returned early, the mutex would be free and actionDone still false, so this
        // future would be ready within the 50 ms checked below.
        subscription.reset();
        std::lock_guard lock(mutex);
        return actionDone;
    });
    QCOMPARE(ended.wait_for(50ms), std::future_status::timeout);
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    // True only if the action had finished before reset() returned.
    QVERIFY(within10s(ended, "the end of a subscription"));
    within10s(raised, "a raise");
}

QTEST_GUILESS_MAIN(StopTokenTest)
#include "tst_stop_token.moc"
