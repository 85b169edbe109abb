// The key check's judgement of a listing: client.key.bin counts only as a whole entry, however
// the listing is laid out and however its bytes are cut into reads.
#include <QtTest>

#include "link/reply_scanner.h"

using State = ReplyScanner::State;

namespace {

// Kind::ListingEntry asks for the name as an entry of its own; Kind::Anywhere, used in the last
// test, takes its text inside other text too.
const ExpectedReply kKey{QStringLiteral("client.key.bin"), ExpectedReply::Kind::ListingEntry};

// Builds a new scanner per call, so one way of cutting cannot affect the next. Only the state
// after the last read is returned: a Seen reached early has to survive the reads that follow.
State judge(const QList<QByteArray>& reads)
{
    ReplyScanner scanner(kKey);
    for (const QByteArray& read : reads)
        scanner.feed(read);
    return scanner.state();
}

}  // namespace

class ListingEntryTest : public QObject {
    Q_OBJECT

private slots:
    void shouldTakeTheKeyOnlyAsAWholeEntry_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("seen");
        const QByteArray prompt = "root@tovaro:~# ";
        QTest::newRow("columns") << "ls /factory\r\nclient.crt  client.key.bin  device.id\r\n" +
                                        prompt
                                 << true;
        QTest::newRow("one per line, CR LF")
            << "ls /factory\r\nclient.crt\r\nclient.key.bin\r\ndevice.id\r\n" + prompt << true;
        QTest::newRow("one per line, LF") << QByteArray("client.crt\nclient.key.bin\n") << true;
        QTest::newRow("the reply's first entry") << QByteArray("client.key.bin\r\n") << true;
        QTest::newRow("tabs") << QByteArray("client.crt\tclient.key.bin\tdevice.id\n") << true;
        QTest::newRow("coloured, GNU ls in columns")
            << QByteArray("client.crt  \x1b[0m\x1b[01;32mclient.key.bin\x1b[0m  device.id\n")
            << true;
        QTest::newRow("coloured, BusyBox ls one per line")
            << QByteArray("\x1b[0;0mclient.crt\x1b[m\n\x1b[1;32mclient.key.bin\x1b[m\n") << true;
        QTest::newRow("after a line of other output")
            << QByteArray("Restarting service...\r\nclient.key.bin  device.id\r\n") << true;
        QTest::newRow("only a longer name")
            << "client.crt  client.key.bin.part  device.id\r\n" + prompt << false;
        QTest::newRow("a name that ends in it") << QByteArray("old.client.key.bin\r\n") << false;
        QTest::newRow("a path in a log line")
            << "open /factory/client.key.bin failed\r\nclient.crt  device.id\r\n" + prompt << false;
        QTest::newRow("glued to a colon")
            << QByteArray("teeStoreKey: client.key.bin: write failed\r\n") << false;
        QTest::newRow("quoted") << QByteArray("'client.key.bin'\r\n") << false;
        QTest::newRow("in capitals") << QByteArray("CLIENT.KEY.BIN\r\n") << false;
        // The first line has the character right after the name, the second right before it. The
        // literal is split because the c of client is a hex digit and would be taken into the
        // escape \x93.
        QTest::newRow("glued to a character beyond ASCII")
            << QByteArray(
                   "client.key.bin\xE2\x9C\x93\n\xE2\x9C\x93"
                   "client.key.bin\n")
            << false;
        QTest::newRow("after an escape other than SGR")
            << QByteArray("\x1b[Kclient.key.bin\r\n\x1b(client.key.bin\r\n") << false;
        // Judged only once the character after it has arrived: more of the name may follow.
        QTest::newRow("at the end of what arrived")
            << QByteArray("client.crt  client.key.bin") << false;
        // The colour escape has no final letter yet, so what comes after the name is still
        // undecided and the wait stays open.
        QTest::newRow("coloured, its escape not yet ended")
            << QByteArray("\x1b[01;32mclient.key.bin\x1b[0") << false;
    }

    void shouldTakeTheKeyOnlyAsAWholeEntry()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, seen);
        // In these rows a refused name must leave the scanner Waiting, not IllFormed, even when a
        // cut splits one of the three-byte characters.
        const State expected = seen ? State::Seen : State::Waiting;
        QCOMPARE(judge({reply}), expected);
        // The same reply cut into two reads anywhere, and one byte a read.
        for (int cut = 0; cut <= reply.size(); ++cut) {
            // The cuts at 0 and at the end make one of the reads empty, which must not change the
            // result.
            if (judge({reply.left(cut), reply.mid(cut)}) != expected)
                QFAIL(qPrintable(QStringLiteral("cut after byte %1").arg(cut)));
        }
        QList<QByteArray> bytes;
        for (const char c : reply)
            bytes << QByteArray(1, c);
        QCOMPARE(judge(bytes), expected);
    }

    void shouldWaitForTheCharacterAfterTheName()
    {
        // The first name is held back, then ruled out by ".part". The two spaces end that longer
        // name, so the second one starts afresh and is Seen as soon as "\r" ends it.
        ReplyScanner scanner(kKey);
        QCOMPARE(scanner.feed("client.crt  client.key.bin"), State::Waiting);
        QCOMPARE(scanner.feed(".part  "), State::Waiting);
        QCOMPARE(scanner.feed("client.key.bin"), State::Waiting);
        QCOMPARE(scanner.feed("\r"), State::Seen);
    }

    // The login check still takes its text anywhere, also inside a longer word.
    void shouldTakeTheLoginTextAnywhere()
    {
        // The text is Seen in the same read although "tovaro" follows it directly, which would
        // rule out a listing entry.
        ReplyScanner scanner(ExpectedReply{QStringLiteral("root@"), ExpectedReply::Kind::Anywhere});
        QCOMPARE(scanner.feed("\x1b[1mroot@tovaro"), State::Seen);
    }
};

// No widgets are used, so a QCoreApplication is enough and the test runs without a display.
QTEST_GUILESS_MAIN(ListingEntryTest)
#include "tst_listing_entry.moc"
