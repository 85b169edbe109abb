// The console wait's read-by-read judgement against the same judgement of the whole reply.
#include <QRandomGenerator>
#include <QVector>
#include <QtTest>

#include <algorithm>

#include "link/reply_scanner.h"
#include "link/utf8.h"

using State = ReplyScanner::State;
using Reads = QVector<QByteArray>;

namespace {

char letter(State state)
{
    switch (state) {
        case State::Waiting:
            return 'W';
        case State::Seen:
            return 'S';
        case State::IllFormed:
            return 'I';
    }
    return '?';
}

// The wait as it judges the whole reply after each read: once over, it stays over. A character
// cut off at the end may still be completed by the next read.
class WholeReply {
public:
    explicit WholeReply(QByteArray expected) : m_expected(std::move(expected)) {}

    State feed(const QByteArray& bytes)
    {
        m_all += bytes;
        if (m_state == State::Waiting && incompleteUtf8Tail(m_all) < 0)
            m_state = State::IllFormed;
        else if (m_state == State::Waiting && m_all.contains(m_expected))
            m_state = State::Seen;
        return m_state;
    }

private:
    QByteArray m_expected;
    QByteArray m_all;
    State m_state = State::Waiting;
};

// Few distinct letters, so that texts turn up by chance and partly, across reads.
const QVector<QByteArray> kCharacters = {
    "a", "b", "@", " ", "\r\n", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
};
const QVector<QByteArray> kIllFormed = {
    "\xFF", "\x80", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82",
};

QByteArray someText(QRandomGenerator& random, int maxCharacters)
{
    QByteArray text;
    const int count = random.bounded(maxCharacters + 1);
    for (int i = 0; i < count; ++i)
        text += kCharacters[random.bounded(kCharacters.size())];
    return text;
}

// One wait's worth of console output: text, the expected text whole or in part, and in some
// waits the odd ill-formed piece; cut into reads at character boundaries or anywhere.
struct Case {
    QByteArray expected;
    Reads reads;
};

Case someCase(QRandomGenerator& random)
{
    Case c;
    c.expected = someText(random, 5);
    const bool dirty = random.bounded(4) == 0;
    const bool cutAnywhere = random.bounded(3) == 0;
    QByteArray output;
    QVector<int> boundaries{0};
    const int pieces = random.bounded(30);
    for (int i = 0; i < pieces; ++i) {
        const int kind = random.bounded(20);
        if (dirty && kind == 0)
            output += kIllFormed[random.bounded(kIllFormed.size())];
        else if (kind == 1)
            output += c.expected;
        else if (kind == 2)
            output += c.expected.left(random.bounded(c.expected.size() + 1));
        else if (kind == 3)
            output += c.expected.right(random.bounded(c.expected.size() + 1));
        else
            output += kCharacters[random.bounded(kCharacters.size())];
        boundaries << output.size();
    }
    QVector<int> cuts;
    const int cutCount = random.bounded(output.size() / 2 + 2);
    for (int i = 0; i < cutCount; ++i) {
        cuts << (cutAnywhere ? random.bounded(output.size() + 1)
                             : boundaries[random.bounded(boundaries.size())]);
    }
    cuts << 0 << output.size();
    std::sort(cuts.begin(), cuts.end());  // repeated cuts make empty reads
    for (int i = 1; i < cuts.size(); ++i)
        c.reads << output.mid(cuts[i - 1], cuts[i] - cuts[i - 1]);
    return c;
}

QByteArray describe(const Case& c, quint32 seed)
{
    QByteArray text =
        "seed " + QByteArray::number(seed) + ", expected [" + c.expected.toHex(' ') + "], reads:";
    for (const QByteArray& read : c.reads)
        text += " [" + read.toHex(' ') + "]";
    return text;
}

}  // namespace

class ReplyScannerTest : public QObject {
    Q_OBJECT

private slots:
    void shouldJudgeEachRead_data();
    void shouldJudgeEachRead();
    void shouldAgreeWithTheWholeReplyAfterEveryRead();
};

void ReplyScannerTest::shouldJudgeEachRead_data()
{
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<QByteArray>("states");  // after each read: Waiting, Seen, IllFormed

    QTest::newRow("text over three reads")
        << QByteArray("root@") << Reads{"login: ro", "o", "t@ ~#"} << QByteArray("WWS");
    QTest::newRow("text seen only whole")
        << QByteArray("root@") << Reads{"root", "xx", "@"} << QByteArray("WWW");
    QTest::newRow("character cut between reads waits for its rest")
        << QByteArray("Ger\xC3\xA4t") << Reads{"Ger\xC3", "\xA4t"} << QByteArray("WS");
    QTest::newRow("character cut between reads, not completed")
        << QByteArray("root@") << Reads{"Ger\xC3", "root@"} << QByteArray("WI");
    QTest::newRow("character cut, completed, then the text")
        << QByteArray("root@") << Reads{"\xE2\x9C", "\x93 ", "root@"} << QByteArray("WWS");
    QTest::newRow("a cut-off lead is no match for the text's first byte")
        << QByteArray("\xC3\xA4") << Reads{"\xC3", "\xC3\xA4"} << QByteArray("WI");
    QTest::newRow("ill-formed bytes after the text come too late")
        << QByteArray("root@") << Reads{"root@", "\xFF"} << QByteArray("SS");
    QTest::newRow("ill-formed bytes in the read with the text")
        << QByteArray("root@") << Reads{"ro", "ot@\xFF"} << QByteArray("WI");
    QTest::newRow("empty text, empty read") << QByteArray() << Reads{""} << QByteArray("S");
    QTest::newRow("four-byte text over four reads")
        << QByteArray("\xF0\x9F\x98\x80") << Reads{"\xF0", "\x9F", "\x98", "\x80"}
        << QByteArray("WWWS");
    QTest::newRow("four-byte character broken at its last byte")
        << QByteArray("\xF0\x9F\x98\x80") << Reads{"\xF0", "\x9F", "\x98", "!"}
        << QByteArray("WWWI");
}

void ReplyScannerTest::shouldJudgeEachRead()
{
    QFETCH(QByteArray, expected);
    QFETCH(Reads, reads);
    QFETCH(QByteArray, states);

    ReplyScanner scanner(expected);
    QByteArray seen;
    for (const QByteArray& read : reads)
        seen += letter(scanner.feed(read));
    QCOMPARE(seen, states);
    QCOMPARE(letter(scanner.state()), states.back());
}

void ReplyScannerTest::shouldAgreeWithTheWholeReplyAfterEveryRead()
{
    constexpr int kCases = 20000;
    constexpr int kEnoughOfEach = 100;
    // How often each hard way to end came up: each must, or the cases prove little.
    int seenAcrossReads = 0;
    int seenEmptyText = 0;
    int cutCharacterCompleted = 0;
    int cutCharacterBroken = 0;
    int illFormedPiece = 0;
    int stillWaiting = 0;

    for (quint32 seed = 1; seed <= kCases; ++seed) {
        QRandomGenerator random(seed);
        const Case c = someCase(random);
        ReplyScanner scanner(c.expected);
        WholeReply whole(c.expected);
        QByteArray all;
        for (int i = 0; i < c.reads.size(); ++i) {
            const State before = scanner.state();
            const bool cutBefore = incompleteUtf8Tail(all) > 0;
            all += c.reads[i];
            const State expected = whole.feed(c.reads[i]);
            const State got = scanner.feed(c.reads[i]);
            if (got != expected) {
                const QByteArray why = describe(c, seed) + ": read " + QByteArray::number(i) +
                                       " gives " + letter(got) + ", the whole reply " +
                                       letter(expected);
                QFAIL(why.constData());
            }
            if (before != State::Waiting)
                continue;
            // A character cut off by the last read, which this one completed or broke.
            if (cutBefore && !c.reads[i].isEmpty())
                ++(got == State::IllFormed ? cutCharacterBroken : cutCharacterCompleted);
            if (got == State::Waiting)
                continue;
            const QByteArray& read = c.reads[i];
            if (got == State::Seen && c.expected.isEmpty())
                ++seenEmptyText;
            else if (got == State::Seen && !read.contains(c.expected))
                ++seenAcrossReads;
            else if (got == State::IllFormed && !cutBefore)
                ++illFormedPiece;
        }
        if (scanner.state() == State::Waiting)
            ++stillWaiting;
    }

    QVERIFY2(seenAcrossReads >= kEnoughOfEach, QByteArray::number(seenAcrossReads).constData());
    QVERIFY2(seenEmptyText >= kEnoughOfEach, QByteArray::number(seenEmptyText).constData());
    QVERIFY2(cutCharacterCompleted >= kEnoughOfEach,
             QByteArray::number(cutCharacterCompleted).constData());
    QVERIFY2(cutCharacterBroken >= kEnoughOfEach,
             QByteArray::number(cutCharacterBroken).constData());
    QVERIFY2(illFormedPiece >= kEnoughOfEach, QByteArray::number(illFormedPiece).constData());
    QVERIFY2(stillWaiting >= kEnoughOfEach, QByteArray::number(stillWaiting).constData());
}

QTEST_MAIN(ReplyScannerTest)
#include "tst_reply_scanner.moc"
