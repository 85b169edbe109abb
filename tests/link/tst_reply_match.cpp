// The key check's judgement of a listing: client.key.bin counts only as an entry of a listing
// line after the command's echo, however the listing is laid out, whatever log lines the
// kernel and the daemons mix in, and however its bytes are cut into reads.
#include <QtTest>

#include "link/reply_scanner.h"
#include "provision/certificate_run.h"

using State = ReplyScanner::State;

namespace {

State judge(const QList<QByteArray>& reads)
{
    ReplyScanner scanner(CertificateRun::storedKeyReply());
    for (const QByteArray& read : reads)
        scanner.feed(read);
    return scanner.state();
}

const QByteArray kEcho = "ls /factory\r\n";
const QByteArray kPrompt = "root@tovaro:~# ";
const QByteArray kColumns = "client.crt  client.key.bin  device.id\r\n";
const QByteArray kWithout = "client.crt  device.id\r\n";

}  // namespace

class ReplyMatchTest : public QObject {
    Q_OBJECT

private slots:
    void shouldTakeTheKeyOnlyFromTheListing_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("seen");

        // Listings that hold the key, as shells and ls print them.
        QTest::newRow("columns") << kEcho + kColumns + kPrompt << true;
        QTest::newRow("one per line, CR LF")
            << kEcho + "client.crt\r\nclient.key.bin\r\ndevice.id\r\n" + kPrompt << true;
        QTest::newRow("one per line, LF")
            << QByteArray("ls /factory\nclient.crt\nclient.key.bin\n") << true;
        QTest::newRow("tabs") << kEcho + "client.crt\tclient.key.bin\tdevice.id\n" << true;
        QTest::newRow("coloured, GNU ls in columns")
            << kEcho + "client.crt  \x1b[0m\x1b[01;32mclient.key.bin\x1b[0m  device.id\n"
            << true;
        QTest::newRow("coloured, BusyBox ls one per line")
            << kEcho + "\x1b[0;0mclient.crt\x1b[m\n\x1b[1;32mclient.key.bin\x1b[m\n"
            << true;
        QTest::newRow("mixed case, sorted as a locale sorts")
            << kEcho + "client.crt  client.key.bin  Device.id\r\n"
            << true;
        QTest::newRow("long form, BusyBox")
            << kEcho +
                   "total 12\r\n"
                   "-rw-r--r--    1 root     root            60 Jan  1 00:00 client.crt\r\n"
                   "-rw-------    1 root     root             9 Jan  1 00:00 client.key.bin\r\n"
            << true;
        QTest::newRow("long form, GNU, ISO time")
            << kEcho + "-rw------- 1 root root 9 2027-01-01 00:00 client.key.bin\r\n"
            << true;
        QTest::newRow("long form, an older file's year")
            << kEcho + "-rw-------. 1 root root 9 Dec 31  2025 client.key.bin\r\n"
            << true;
        QTest::newRow("hyperlinks, ended by ESC \\")
            << kEcho +
                   "\x1b]8;;file://tovaro/factory/client.crt\x1b\\client.crt\x1b]8;;\x1b\\  "
                   "\x1b]8;;file://tovaro/factory/client.key.bin\x1b\\client.key.bin"
                   "\x1b]8;;\x1b\\\r\n"
            << true;
        QTest::newRow("hyperlinks, ended by BEL, coloured")
            << kEcho +
                   "\x1b]8;;file://tovaro/factory/client.key.bin\x07\x1b[01;32mclient.key.bin"
                   "\x1b[0m\x1b]8;;\x07\r\n"
            << true;
        QTest::newRow("bash turns bracketed paste off first")
            << kEcho + "\x1b[?2004l\r" + kColumns + "\x1b[?2004h" + kPrompt << true;
        QTest::newRow("classify markers, ls -F")
            << kEcho + "calibration/  client.key.bin  lost+found/  selftest.sh*\r\n"
            << true;
        QTest::newRow("classify markers, every file executable on vfat")
            << kEcho + "client.crt*  client.key.bin*  device.id*\r\n"
            << true;
        QTest::newRow("classify markers, BusyBox pads for the names without them")
            << kEcho + "LOST.DIR/   client.crt* deviceid*\r\nclient.key.bin* mac*\r\n"
            << true;
        QTest::newRow("classify marker after a coloured name")
            << kEcho + "\x1b[01;32mclient.key.bin\x1b[0m*  \x1b[01;34mlost+found\x1b[0m/\r\n"
            << true;
        QTest::newRow("GNU quotes a name with blanks, and aligns the others")
            << kEcho + "'Factory Test Report.txt'   client.key.bin   device.id\r\n"
            << true;
        QTest::newRow("GNU quotes bytes beyond ASCII in the C locale")
            << kEcho + "client.key.bin  'Pr'$'\\303\\274''fprotokoll.txt'\r\n"
            << true;
        QTest::newRow("GNU quotes a name with a single quote")
            << kEcho + "client.key.bin  \"it's\"  'it'\\''s \"here\"'\r\n"
            << true;
        QTest::newRow("GNU quotes control characters")
            << kEcho + "client.key.bin  'a'$'\\n''b'  $'\\t'x\r\n"
            << true;
        QTest::newRow("toybox escapes the blanks")
            << kEcho + "Factory\\ Test\\ Report.txt  client.key.bin\r\n"
            << true;
        QTest::newRow("toybox escapes control bytes as C does")
            << kEcho + "\\tx  a\\nb  client.key.bin  it's\\ \"here\"\r\n"
            << true;
        QTest::newRow("raw names with a blank")
            << kEcho + "backup client.crt  client.key.bin  Factory Test Report.txt\r\n"
            << true;
        QTest::newRow("the locale's order: de_DE") << kEcho +
                                                          "client.key.bin  deviceid  \xc3\x9c"
                                                          "bergabeprotokoll.txt  usid\r\n"
                                                   << true;
        QTest::newRow("the locale's order: zh_CN")
            << kEcho + "\xe5\x87\xba\xe5\x8e\x82.txt  client.key.bin  deviceid\r\n"
            << true;
        QTest::newRow("yash's line editor around the echo and the answer")
            << "root@tovaro:~# ls /factory\x1b[m\x1b(B\x0f\r\n"
               "\x1b[Jclient.crt  client.key.bin\r\n\x1b[Jdevice.id\r\n\x1b[J" +
                   kPrompt
            << true;
        QTest::newRow("yash on a vt102: padding and the keypad's modes")
            << "ls /factory\x1b[m\x0f" + QByteArray(8, '\0') + "\r\r\n\x1b[J" +
                   QByteArray(8, '\0') + "\x1b[?1l\x1b>client.crt  client.key.bin\r\n"
            << true;
        QTest::newRow("BusyBox prints quotes and unprintable bytes as they stand")
            << kEcho + "it's  ????.txt  client.key.bin  \"quoted\r\n"
            << true;
        QTest::newRow("long form, de_DE")
            << kEcho +
                   "insgesamt 8\r\n"
                   "-rw-r--r-- 1 root root   73  3. Okt 2024  'Factory Test Report.txt'\r\n"
                   "-rw-r--r-- 1 root root   17  3. Jan 10:00   client.key.bin\r\n"
            << true;
        QTest::newRow("long form, zh_CN, an older file")
            << kEcho +
                   "-rw-r--r-- 1 root root 17 2024\xe5\xb9\xb4"
                   "10\xe6\x9c\x88 3\xe6\x97\xa5  client.key.bin\r\n"
            << true;
        QTest::newRow("long form, zh_CN, an older file of a one-digit month")
            << kEcho +
                   "-rw-r--r-- 1 root root 15 2024\xe5\xb9\xb4 3\xe6\x9c\x88 3\xe6\x97\xa5 "
                   "client.key.bin\r\n"
            << true;
        QTest::newRow("long form, zh_CN, a new file")
            << kEcho +
                   "-rw-r--r-- 1 root root 17  1\xe6\x9c\x88 3\xe6\x97\xa5 23:10  "
                   "client.key.bin\r\n"
            << true;
        QTest::newRow("long form, a name with a blank, and a link")
            << kEcho +
                   "-rw-r--r-- 1 root root 9 Jan  1 00:00 backup copy\r\n"
                   "lrwxrwxrwx 1 root root 9 Jan  1 00:00 client.key.bin -> /secure/key\r\n"
            << true;
        QTest::newRow("erases in the listing")
            << kEcho + "\x1b[0m\x1b[01;32mclient.key.bin\x1b[0m\x1b[K  device.id\x1b[2K\r\n"
            << true;
        QTest::newRow("the prompt before the echo") << kPrompt + kEcho + kColumns << true;
        QTest::newRow("chatter before the command")
            << "Restarting service...\r\n[   15.231] eth0: link up\r\n" + kEcho + kColumns << true;
        QTest::newRow("a log line after the listing")
            << kEcho + kColumns + "[   15.231] eth0: link up\r\n"
            << true;

        // The key is not listed.
        QTest::newRow("only a longer name")
            << kEcho + "client.crt  client.key.bin.part  device.id\r\n" + kPrompt << false;
        QTest::newRow("a name that ends in it") << kEcho + "old.client.key.bin\r\n" << false;
        QTest::newRow("quoted") << kEcho + "'client.key.bin'\r\n" << false;
        QTest::newRow("in capitals") << kEcho + "CLIENT.KEY.BIN\r\n" << false;
        QTest::newRow("glued to a character beyond ASCII")
            << kEcho + "client.key.bin\xE2\x9C\x93\n\xE2\x9C\x93" + "client.key.bin\n"
            << false;
        QTest::newRow("after an escape that moves the cursor or the character set")
            << kEcho + "\x1b[2Cclient.key.bin\r\n\x1b(0client.key.bin\r\n\x1b[1Aclient.key.bin\r\n"
            << false;
        QTest::newRow("only in a hyperlink's target")
            << kEcho +
                   "\x1b]8;;file://tovaro/factory/client.key.bin\x1b\\client.crt\x1b]8;;\x1b\\\r\n"
            << false;
        QTest::newRow("a CR goes back over a name")
            << kEcho + "client.crt.in.progress\rclient.key.bin\r\n"
            << false;
        QTest::newRow("a line longer than any listing")
            << kEcho + QByteArray(ListedNameMatcher::kMaxLine, 'a') + " client.key.bin\r\n"
            << false;
        // Judged only once its line has ended: more of the name may follow.
        QTest::newRow("its line not yet ended") << kEcho + "client.crt  client.key.bin" << false;
        QTest::newRow("ended by a CR alone") << kEcho + "client.crt  client.key.bin\r" << false;
        QTest::newRow("coloured, its escape not yet ended")
            << kEcho + "\x1b[01;32mclient.key.bin\x1b[0" << false;

        // A single blank belongs to a name: a sentence, or a name with a blank, is one entry.
        for (const char* sentence :
             {"No client.key.bin found", "OK client.key.bin loaded", "Missing client.key.bin",
              "Key client.key.bin not found", "client.key.bin missing"})
            QTest::addRow("a bare sentence: %s", sentence)
                << kEcho + sentence + "\r\ndeviceid  lost+found  mac  usid\r\n" + kPrompt << false;
        for (const char* name : {"backup client.key.bin", "OLD client.key.bin",
                                 "Backup client.key.bin", "2024-01-03 client.key.bin"})
            QTest::addRow("a raw name with a blank: %s", name)
                << kEcho + name + "  deviceid  lost+found  mac  usid\r\n" + kPrompt << false;
        QTest::newRow("a quoted name with a blank")
            << kEcho + "'backup client.key.bin'  deviceid\r\n"
            << false;
        QTest::newRow("an escaped name with a blank")
            << kEcho + "backup\\ client.key.bin  deviceid\r\n"
            << false;
        QTest::newRow("a name quoted in two parts") << kEcho + "'client'$'.key.bin'\r\n" << false;
        QTest::newRow("escapes where none is needed") << kEcho + "client\\.key.bin\r\n" << false;
        QTest::newRow("a quote left open") << kEcho + "'client.key.bin  device.id\r\n" << false;
        QTest::newRow("a raw quote glued to it")
            << kEcho + "client.key.bin'  x\r\n'client.key.bin\r\n\"client.key.bin\r\n"
            << false;
        QTest::newRow("long form, a raw name with a blank")
            << kEcho + "-rw-r--r-- 1 root root 9 Jan  1 00:00 backup client.key.bin\r\n"
            << false;
        QTest::newRow("long form, de_DE, a log line glued into the date")
            << kEcho + "-rw-r--r-- 1 root root 17  3. Okt 20keyd: client.key.bin\r\n"
            << false;

        QTest::newRow("a classify marker inside a name")
            << kEcho + "old*client.key.bin  x/client.key.bin\r\n"
            << false;
        QTest::newRow("two classify markers") << kEcho + "client.key.bin*/\r\n" << false;
        QTest::newRow("a marker and one blank inside a name")
            << kEcho + "user@ client.key.bin\r\nsocket= client.key.bin\r\n"
            << false;
        // Before the echo: older output, or the rest of a line the discard cut in two.
        QTest::newRow("no echo") << "client.crt\r\nclient.key.bin\r\n" + kWithout << false;
        QTest::newRow("the rest of a cut line, then the echo")
            << "client.key.bin failed (-2)\r\n" + kEcho + kWithout + kPrompt << false;
        QTest::newRow("the rest of a cut line, glued to the echo")
            << "client.key.bin " + kEcho + kWithout + kPrompt << false;

        // Log lines of the kernel and the daemons.
        QTest::newRow("a daemon names it as a word")
            << kEcho + kWithout + "keyd[231]: cannot load client.key.bin\r\n"
            << false;
        QTest::newRow("a program's line names it")
            << kEcho + "keyd: cannot load client.key.bin (-2)\r\n" + kWithout << false;
        QTest::newRow("a kernel line names it") << kEcho + "[   15.231] tee: client.key.bin: -2\r\n"
                                                << false;
        QTest::newRow("a path in a log line")
            << kEcho + "open /factory/client.key.bin failed\r\n" + kWithout + kPrompt << false;
        QTest::newRow("glued to a colon") << kEcho + "teeStoreKey: client.key.bin: write failed\r\n"
                                          << false;
        QTest::newRow("a bare message names it") << kEcho + "cannot load client.key.bin\r\n"
                                                 << false;
        QTest::newRow("a log line cut a listing line, leaving the name's end")
            << kEcho + "old.[   15.231] eth0: link up\r\nclient.key.bin\r\n"
            << false;
        QTest::newRow("a kernel line cut a daemon line, leaving its end")
            << kEcho + "keyd[231]: cannot [   15.231] eth0: link up\r\nload client.key.bin\r\n"
            << false;
        QTest::newRow("a log line glued into a long-form line")
            << kEcho + "-rw-r--r-- 1 root root 9 Jan  1 00:0keyd: client.key.bin\r\n"
            << false;
        // Nothing after a log line counts, not even a listing line that is whole: a false
        // FAIL costs one more run.
        QTest::newRow("a log line before the listing")
            << kEcho + "[   15.231] eth0: link up\r\n" + kColumns << false;
    }

    void shouldTakeTheKeyOnlyFromTheListing()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, seen);
        const State expected = seen ? State::Seen : State::Waiting;
        QCOMPARE(judge({reply}), expected);
        // The same reply cut into two reads anywhere, and one byte a read.
        for (int cut = 0; cut <= reply.size(); ++cut) {
            if (judge({reply.left(cut), reply.mid(cut)}) != expected)
                QFAIL(qPrintable(QStringLiteral("cut after byte %1").arg(cut)));
        }
        QList<QByteArray> bytes;
        for (const char c : reply)
            bytes << QByteArray(1, c);
        QCOMPARE(judge(bytes), expected);
    }

    void shouldJudgeALineOnceItHasEnded()
    {
        ReplyScanner scanner(CertificateRun::storedKeyReply());
        QCOMPARE(scanner.feed(kEcho + "client.crt  client.key"), State::Waiting);
        QCOMPARE(scanner.feed(".bin"), State::Waiting);
        QCOMPARE(scanner.feed("  device.id\r"), State::Waiting);
        QCOMPARE(scanner.feed("\n"), State::Seen);
    }

    // The login check still takes its text anywhere, also inside a longer word.
    void shouldTakeTheLoginTextAnywhere()
    {
        ReplyScanner scanner(ExpectedReply::anywhere(QStringLiteral("root@")));
        QCOMPARE(scanner.feed("\x1b[1mroot@tovaro"), State::Seen);
    }
};

QTEST_GUILESS_MAIN(ReplyMatchTest)
#include "tst_reply_match.moc"
