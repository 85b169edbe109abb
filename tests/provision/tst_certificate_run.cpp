// The run's script step by step against a recording console, view, clock and box.
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

#include "fake_run.h"
#include "files.h"
#include "key_file_stand_ins.h"
#include "provision/certificate_run.h"
#include "provision/key_text.h"
#include "provision/run_guard.h"
#include "provision/run_texts.h"
#include "run_script.h"

using namespace run_script;

namespace {

const QString kKeyName = QStringLiteral("Tovaro_5816K.key.encrypted");
const QByteArray kKey = "-----BEGIN KEY-----\nQUJD\n-----END KEY-----";
const QString kLost = QStringLiteral("Connection lost! Check the device, try again.");

// The lists give the outcome of successive waits, 1 for text seen and 0 for a wait without it. {0,
// 1} thus means a second try that succeeded; the defaults describe a run that passes at once.
QStringList full(const QList<int>& login = {1}, const QList<int>& key = {1})
{
    return fullRun(login, key, kKey);
}

// Every step of a run that gets through its checks, to the box or the login failure's end.
QStringList whole(const QList<int>& login, const QList<int>& key)
{
    return login.contains(1) ? full(login, key) : opening() + loginCheck(login) + loginFailure();
}

// Works on the recorded text, so it depends on the word each step begins with. A wait counts too,
// because it takes in what the device sends; pauses, status lines and boxes do not match.
bool changesTheDevice(const QString& step)
{
    return step.startsWith("send") || step.startsWith("wait") || step.startsWith("discard");
}

}  // namespace

class CertificateRunTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls this before each data row, and the rows share m_dir, so whatever the last one
    // left at the key's path must go first. A file and a directory need different calls; the one
    // that does not apply simply fails, so neither result is checked.
    void init()
    {
        QVERIFY(m_dir.isValid());
        const QString path = m_dir.filePath(kKeyName);
        QFile::remove(path);
        QDir(m_dir.path()).rmdir(kKeyName);
        QVERIFY(writeFile(path, kKey));
        m_run.emplace();
        m_filePath.clear();
    }

    // Runs after failed rows too, so a claim that outlives its run is reported at the row that
    // caused it, not at a later one.
    void cleanup() { QCOMPARE(runGuardValue(), 0); }

    void shouldFollowTheScheduleToEachEnding_data()
    {
        QTest::addColumn<QList<int>>("login");
        QTest::addColumn<QList<int>>("key");
        QTest::addColumn<QStringList>("steps");

        QTest::newRow("login fails twice")
            << QList<int>{0, 0} << QList<int>{} << opening() + loginCheck({0, 0}) + loginFailure();
        QTest::newRow("passes") << QList<int>{1} << QList<int>{1} << full({1}, {1});
        QTest::newRow("login answers the second time")
            << QList<int>{0, 1} << QList<int>{1} << full({0, 1}, {1});
        QTest::newRow("key seen at the second listing")
            << QList<int>{1} << QList<int>{0, 1} << full({1}, {0, 1});
        QTest::newRow("key never seen") << QList<int>{1} << QList<int>{0, 0} << full({1}, {0, 0});
    }

    void shouldFollowTheScheduleToEachEnding()
    {
        QFETCH(QList<int>, login);
        QFETCH(QList<int>, key);
        QFETCH(QStringList, steps);
        answer(login, key);

        run();

        QCOMPARE(m_run->steps, steps);
        // Only a run that got past the login check notes where it read the key.
        QCOMPARE(m_filePath, login.contains(1) ? m_dir.path() : QString());
    }

    void shouldSpendTheFixedPausesBeforeTheBox_data()
    {
        QTest::addColumn<QList<int>>("login");
        QTest::addColumn<QList<int>>("key");
        QTest::addColumn<double>("seconds");
        QTest::newRow("pass") << QList<int>{1} << QList<int>{1} << 20.1;
        QTest::newRow("fail") << QList<int>{1} << QList<int>{0, 0} << 20.1;
        // A second login try adds 2.0 s of fixed pause, 20.1 + 2.0 = 22.1, while the second
        // listing in the row above adds none.
        QTest::newRow("second login") << QList<int>{0, 1} << QList<int>{1} << 22.1;
    }

    void shouldSpendTheFixedPausesBeforeTheBox()
    {
        QFETCH(QList<int>, login);
        QFETCH(QList<int>, key);
        QFETCH(double, seconds);
        answer(login, key);

        run();

        const int box = m_run->steps.indexOf(QRegularExpression("box .*"));
        // Without a box indexOf() gives -1, and mid(0, -1) would return the entire list, so the
        // sum would cover the wrong steps.
        QVERIFY(box > 0);
        double total = 0;
        for (double length : pauses(m_run->steps.mid(0, box)))
            total += length;
        QCOMPARE(qRound(total * 10), qRound(seconds * 10));
    }

    void shouldShowClosedLinkWithoutTouchingTheGuard_data()
    {
        QTest::addColumn<bool>("otherRunActive");
        QTest::newRow("idle") << false;
        QTest::newRow("while another run is active") << true;
    }

    void shouldShowClosedLinkWithoutTouchingTheGuard()
    {
        QFETCH(bool, otherRunActive);
        SerialLink closed;
        {
            std::optional<RunGuardClaim> other;
            if (otherRunActive)
                other.emplace();
            // The guard must read afterwards just as before: 1 with the other claim, 0 without.
            // Both rows expect the same two steps, so the closed link is what gets reported even
            // while another run is active.
            CertificateRun::start(closed, *m_run, m_run->stop, setup());
            QCOMPARE(runGuardValue(), otherRunActive ? 1 : 0);
        }
        QCOMPARE(m_run->steps,
                 QStringList({"status style color:red", "status text Com port not connect !"}));
    }

    void shouldReleaseTheGuardForTheNextRun()
    {
        answer({1}, {1});
        run();
        // run() keeps its claim for its own scope, so the guard must be free here; otherwise the
        // claim in the second call would fail.
        QCOMPARE(runGuardValue(), 0);
        m_run.emplace();
        answer({1}, {1});
        run();
        QCOMPARE(m_run->steps, full());
    }

    // Without a key to store, removing the device's client files would leave it with none.
    void shouldRefuseAKeyItCannotSendBeforeAnyDestructiveCommand_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("problem");
        using P = key_text::Problem;
        QTest::newRow("missing") << "missing" << QByteArray() << int(P::Missing);
        QTest::newRow("a directory") << "directory" << QByteArray() << int(P::NotRegular);
        for (const KeyFileStandIn& standIn : keyFileStandIns())
            QTest::newRow(qPrintable(standIn.description))
                << standIn.kind << QByteArray() << int(P::NotRegular);
        QTest::newRow("larger than the cap") << "sparse" << QByteArray() << int(P::TooLarge);
        QTest::newRow("empty") << "file" << QByteArray() << int(P::Empty);
        QTest::newRow("only line ends and blanks")
            << "file" << QByteArray(" \r\n\n  \r") << int(P::Empty);
        // Whatever this PC's code page or the device's locale: the bytes would not mean the same.
        QTest::newRow("U+2010") << "file"
                                << QByteArray(
                                       "AB\xE2\x80\x90"
                                       "CD\n")
                                << int(P::NotAscii);
        QTest::newRow("a Chinese character")
            << "file" << QByteArray("\xE4\xB8\xAD\n") << int(P::NotAscii);
        QTest::newRow("e acute") << "file" << QByteArray("caf\xC3\xA9") << int(P::NotAscii);
        QTest::newRow("outside GBK")
            << "file" << QByteArray("KEY \xF0\x9F\x94\x91\n") << int(P::NotAscii);
        QTest::newRow("a C1 control") << "file"
                                      << QByteArray(
                                             "AB\xC2\x85"
                                             "CD")
                                      << int(P::NotAscii);
        for (const char c :
             {'\0', '\t', '\x1b', '\x03', '\x15', '\x1a', '\x04', '\x7f', '\x0b', '\x0c'})
            QTest::addRow("control character %02x", c)
                << "file" << QByteArray("AB") + c + QByteArray("CD\n") << int(P::ControlCharacter);
        QTest::newRow("a backslash") << "file" << QByteArray("AB\\nCD") << int(P::Backslash);
        for (const char* key : {"AB\n^CD^EF\n", "AB\nCD^EF\n", "AB\nCDEF^\n", "AB\n!CD\n",
                                "AB\nCD!!EF\n", "AB\nCDEF!\n"})
            QTest::addRow("history character: %s", qPrintable(QByteArray(key).replace('\n', '|')))
                << "file" << QByteArray(key) << int(P::HistoryCharacter);
        for (const char* option : {"-n", "-e", "-E", "-neE", "-nn", "-"})
            QTest::addRow("only the option %s", option)
                << "file" << QByteArray(option) << int(P::EchoOption);
        // A line of the echo command, its line end included, holds at most 1,000 bytes.
        QTest::newRow("a line of 1,001 bytes")
            << "file" << QByteArray("AAA\n") + QByteArray(1000, 'A') + "\nBBB"
            << int(P::LineTooLong);
        QTest::newRow("a last line of 1,001 bytes")
            << "file" << QByteArray("AAA\n") + QByteArray(976, 'A') << int(P::LineTooLong);
        QTest::newRow("a first line of 1,001 bytes")
            << "file" << QByteArray(994, 'A') + "\nBBB" << int(P::LineTooLong);
        QTest::newRow("the key as provided on one line")
            << "file" << QByteArray(2379, 'A') << int(P::LineTooLong);
        if (permissionsCanHideAFile())
            QTest::newRow("no permission")
                << "unreadable" << QByteArray("KEY") << int(P::Unreadable);
    }

    void shouldRefuseAKeyItCannotSendBeforeAnyDestructiveCommand()
    {
        QFETCH(QString, layout);
        QFETCH(QByteArray, content);
        QFETCH(int, problem);
        const QString path = m_dir.filePath(kKeyName);
        QVERIFY(QFile::remove(path));
        if (layout == "directory") {
            QVERIFY(QDir(m_dir.path()).mkdir(kKeyName));
        } else if (layout == "sparse") {
            QFile file(path);
            // One byte over the limit. The bytes added by resize() are zero, yet the row expects
            // TooLarge and not ControlCharacter, so the size has to be judged before the content.
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(key_text::kMaxFileSize + 1));
        } else if (layout == "file" || layout == "unreadable") {
            QVERIFY(writeFile(path, content));
            if (layout == "unreadable")
                QVERIFY(QFile::setPermissions(path, {}));
        } else if (layout != "missing") {
            QVERIFY(makeKeyFileStandIn(layout, path));
        }
        answer({1}, {1});

        run();
        // Comes before the comparisons, because a failing QCOMPARE leaves the function at once. A
        // directory survives this call and is cleared by the rmdir in init().
        QFile::remove(path);

        QCOMPARE(m_run->steps, opening() + loginCheck({1}) + keyUpToCd() +
                                   refusal(run_text::problemText(key_text::Problem(problem))));
        QCOMPARE(m_run->statusDetail, QDir::toNativeSeparators(path));  // as the operator reads it
    }

    void shouldSendEveryKeyTheDeviceStoresAsItStands_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("echoed");
        QTest::newRow("CR LF lines") << QByteArray("AB\r\nCD\r\n") << QByteArray("AB\nCD\n");
        QTest::newRow("lone CR lines") << QByteArray("AB\rCD") << QByteArray("AB\nCD");
        QTest::newRow("an option and more") << QByteArray("-n AB") << QByteArray("-n AB");
        QTest::newRow("a dash word that is no option") << QByteArray("-x") << QByteArray("-x");
        QTest::newRow("an option on its own line") << QByteArray("-n\nAB") << QByteArray("-n\nAB");
        QTest::newRow("shell text stays inert")
            << QByteArray("$(reboot) `id` ; | &") << QByteArray("$(reboot) `id` ; | &");
        QTest::newRow("a quote") << QByteArray("it's") << QByteArray("it'\\''s");
        QByteArray ascii;
        for (char c = 0x20; c <= 0x7E; ++c)
            ascii += QByteArray("\\!^").contains(c) ? QByteArray() : QByteArray(1, c);
        QTest::newRow("every printable ASCII character but \\, ! and ^")
            << ascii << QByteArray(ascii).replace("'", "'\\''");
        // Console lines of 1,000 bytes each, line ends included.
        const QByteArray inside =
            QByteArray(993, 'A') + "\n" + QByteArray(999, 'B') + "\n" + QByteArray(975, 'C');
        QTest::newRow("lines of 1,000 bytes") << inside << inside;
    }

    void shouldSendEveryKeyTheDeviceStoresAsItStands()
    {
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, echoed);
        const QString path = m_dir.filePath(kKeyName);
        QVERIFY(QFile::remove(path) && writeFile(path, content));
        answer({1}, {1});

        run();

        QVERIFY(m_run->sentCommands.contains("echo '" + echoed + "' > Device.key.encrypted\r"));
        // full() is built for kKey, so its echo step is for another key; the equal count shows
        // that the run did not break off early.
        QCOMPARE(m_run->steps.size(), full().size());
    }

    void shouldReportALostConnectionAtOnceWhenAWriteFails_data()
    {
        QTest::addColumn<int>("failingSend");
        // filter() accepts partial matches, so the pattern is anchored to the start. A row's
        // number is the position among these sends, counted from 0.
        const QStringList sends = full().filter(QRegularExpression("^send "));
        for (int i = 0; i < sends.size(); ++i)
            QTest::addRow("send %d: %s", i, qPrintable(sends[i])) << i;
    }

    void shouldReportALostConnectionAtOnceWhenAWriteFails()
    {
        QFETCH(int, failingSend);
        answer({1}, {1});
        m_run->failSendNumber = failingSend;

        run();

        QStringList expected = full();
        int seen = -1;
        int cut = 0;
        // Finds the end of the expected prefix. seen starts at -1, so for failingSend 0 the loop
        // stops just past the first send, and the failing send itself is kept in the list.
        while (seen < failingSend)
            seen += expected[cut++].startsWith("send ") ? 1 : 0;
        expected = expected.mid(0, cut);
        expected.last() += " (fails)";
        expected += refusal(kLost);
        QCOMPARE(m_run->steps, expected);
    }

    // A connection that closes at any point before the verdict ends the run there: nothing more
    // reaches the device, and the verdict is FAIL, never a PASS earned on another connection.
    // Once the device has answered the last check, the verdict and its ending stand.
    void shouldEndWithConnectionLostWhenTheConnectionCloses_data()
    {
        QTest::addColumn<int>("stopAt");
        QTest::addColumn<QList<int>>("login");
        QTest::addColumn<QList<int>>("key");
        const auto addRows = [](const char* name, const QList<int>& login, const QList<int>& key) {
            for (int i = 0; i < whole(login, key).size(); ++i)
                QTest::addRow("%s, after step %d", name, i) << i << login << key;
        };
        addRows("key seen", {1}, {1});
        addRows("key unseen", {1}, {0, 0});
        addRows("login failed", {0, 0}, {});
    }

    void shouldEndWithConnectionLostWhenTheConnectionCloses()
    {
        QFETCH(int, stopAt);
        QFETCH(QList<int>, login);
        QFETCH(QList<int>, key);
        answer(login, key);
        m_run->stopAtStep = stopAt;
        // The reason picks the ending: this one has to yield the lost-connection refusal, while
        // the window test leaves the reason untouched and expects silence.
        m_run->stopReason = StopToken::Reason::ConnectionClosed;

        run();

        const QStringList all = whole(login, key);
        const QStringList& steps = m_run->steps;
        // The token is raised as step stopAt - 1 is taken; a wait it cuts short gives 0.
        const int lastWait = all.lastIndexOf(QRegularExpression("^wait .*"));
        // Past the last wait the device has nothing more to answer, so the script must reach its
        // normal end. When stopAt - 1 equals lastWait the connection still counts as lost, since
        // that wait itself was cut short.
        if (stopAt - 1 > lastWait) {
            QCOMPARE(steps, all);
            return;
        }
        QVERIFY2(steps.endsWith(refusal(kLost).last()), qPrintable(steps.join('\n')));
        // Taken from what was recorded and not from stopAt, as the run may still record steps
        // between the raised token and the point where it notices it.
        const int kept = steps.size() - refusal(kLost).size();
        QCOMPARE(steps.mid(0, kept), all.mid(0, kept));
        QCOMPARE(steps.mid(kept), refusal(kLost));
        for (const QString& late : steps.mid(stopAt))
            QVERIFY2(!changesTheDevice(late), qPrintable(late));
    }

    // The window going away stops the run at its next step: no command, wait or box after it.
    void shouldStopSilentlyWhenTheWindowGoes_data()
    {
        QTest::addColumn<int>("stopAt");
        const int steps = full().size();
        for (int i = 0; i < steps; ++i)
            QTest::addRow("after step %d", i) << i;
    }

    void shouldStopSilentlyWhenTheWindowGoes()
    {
        QFETCH(int, stopAt);
        answer({1}, {1});
        m_run->stopAtStep = stopAt;

        run();

        const QStringList whole = full();
        QVERIFY(m_run->steps.size() <= whole.size());
        // The steps must be a prefix of the passing script, which also rules out a lost-connection
        // status at the end. The length is left open, because a step that does not touch the
        // device may still be recorded.
        QCOMPARE(m_run->steps, whole.mid(0, m_run->steps.size()));
        for (const QString& late : m_run->steps.mid(stopAt)) {
            QVERIFY2(!changesTheDevice(late) && !late.startsWith("box"), qPrintable(late));
        }
    }

private:
    // One FakeRun fills both roles here and is the console in run() as well, so the steps land in
    // one list in the order they happen. The run writes m_filePath through the pointer.
    CertificateRun::Setup setup()
    {
        return CertificateRun::Setup{*m_run, *m_run, m_dir.path(), &m_filePath};
    }

    // The map is keyed by the text the run waits for, at login and in the listing. Call it again
    // after m_run.emplace(), which discards the queued answers.
    void answer(const QList<int>& login, const QList<int>& key)
    {
        m_run->waitResults["root@"] = {login.begin(), login.end()};
        m_run->waitResults["client.key.bin"] = {key.begin(), key.end()};
    }

    // Builds the run directly and not through start(), so it claims the guard itself. A failed
    // QVERIFY leaves just this helper; the caller goes on, but the row is already marked as
    // failed.
    void run()
    {
        const RunGuardClaim claim;
        QVERIFY(bool(claim));
        const CertificateRun::Setup s = setup();
        CertificateRun(*m_run, *m_run, m_run->stop, s).run();
    }

    QTemporaryDir m_dir;
    std::optional<FakeRun> m_run;
    QString m_filePath;
};

// No window is involved, so a QCoreApplication is enough and the test needs no display.
QTEST_GUILESS_MAIN(CertificateRunTest)
#include "tst_certificate_run.moc"
