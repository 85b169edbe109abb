#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <optional>

#include <unistd.h>

#include "fake_run_host.h"
#include "provision/certificate_run.h"
#include "provision/run_guard.h"

namespace {

const QString kKeyName = QStringLiteral("Tovaro_5816K.key.encrypted");
const QString kKey = QStringLiteral("-----BEGIN KEY-----\nQUJD\n-----END KEY-----");

// The schedule, written out step by step as the device's maker fixed it.
QStringList opening()
{
    return {"start text Writing",
            "status style color:green",
            "status text Waiting system response",
            "pause 0.2",
            "progress value 0",
            "pause 0.2",
            "progress range 0..0",
            "pause 0.2"};
}

QStringList loginCheck(const QList<int>& results)
{
    QStringList steps{"send root\\r", QStringLiteral("wait root@ 2 -> %1").arg(results[0])};
    if (results[0] == 0)
        steps << "pause 2"
              << "send root\\r" << QStringLiteral("wait root@ 2 -> %1").arg(results[1]);
    return steps;
}

QStringList loginFailure()
{
    return {"status text System not ready! Please check and try again!",
            "status style color:red",
            "start text Start\\n Certificate",
            "pause 0.2",
            "progress range 0..1",
            "pause 0.2",
            "progress value 0",
            "pause 0.2"};
}

QStringList keyUpToCd()
{
    return {"status text Waiting Google certificate process complete", "pause 1",
            "send cd /home/root/\\r", "key directory"};
}

QStringList keyWrite(const QString& echoedKey)
{
    return {"send echo '" + echoedKey + "' > Device.key.encrypted\\r",
            "send stop\\r",
            "pause 0.1",
            "send teeStoreKey -g -e -f Device.key.encrypted\\r",
            "pause 2",
            "send rm -rf /factory/client.*\\r",
            "send rm -rf Device.key.encrypted\\r",
            "pause 0.1",
            "send restart\\r",
            "pause 15"};
}

QStringList keyCheck(const QList<int>& results)
{
    QStringList steps{"send ls /factory\\r",
                      QStringLiteral("wait client.key.bin 2 -> %1").arg(results[0])};
    if (results[0] == 0)
        steps << "send ls /factory\\r"
              << QStringLiteral("wait client.key.bin 2 -> %1").arg(results[1]);
    return steps << "pause 0.2"
                 << "progress range 0..1"
                 << "pause 0.5"
                 << "start text Start\\n Certificate";
}

QStringList verdict(bool passed)
{
    if (passed)
        return {"status text Successful",
                "status style color:green",
                "pause 0.3",
                "progress value 1",
                "pause 0.3",
                "box PASS MB_OK guard 1"};
    return {"status text Fail!", "status style color:red",       "pause 0.3", "progress value 0",
            "pause 0.3",         "box FAIL MB_ICONERROR guard 1"};
}

QStringList refusal(const QString& status)
{
    return {"status text " + status,
            "status style color:red",
            "progress range 0..1",
            "progress value 0",
            "start text Start\\n Certificate",
            "box FAIL MB_ICONERROR guard 1"};
}

QStringList fullRun(const QList<int>& login, const QList<int>& key)
{
    return opening() + loginCheck(login) + keyUpToCd() +
           keyWrite(FakeRunHost::printable(kKey.toUtf8())) + keyCheck(key) +
           verdict(key.contains(1));
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

class CertificateRunTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(m_dir.filePath(kKeyName));
        QVERIFY(writeFile(m_dir.filePath(kKeyName), kKey.toUtf8()));
        m_host = FakeRunHost{};
        m_host.directory = m_dir.path();
    }

    void cleanup() { QCOMPARE(runGuardValue(), 0); }

    void shouldFollowTheScheduleToEachEnding_data()
    {
        QTest::addColumn<QList<int>>("login");
        QTest::addColumn<QList<int>>("key");
        QTest::addColumn<QStringList>("steps");

        QTest::newRow("login fails twice")
            << QList<int>{0, 0} << QList<int>{} << opening() + loginCheck({0, 0}) + loginFailure();
        QTest::newRow("passes") << QList<int>{1} << QList<int>{1} << fullRun({1}, {1});
        QTest::newRow("login answers the second time")
            << QList<int>{0, 1} << QList<int>{1} << fullRun({0, 1}, {1});
        QTest::newRow("key seen at the second listing")
            << QList<int>{1} << QList<int>{0, 1} << fullRun({1}, {0, 1});
        QTest::newRow("key never seen")
            << QList<int>{1} << QList<int>{0, 0} << fullRun({1}, {0, 0});
    }

    void shouldFollowTheScheduleToEachEnding()
    {
        QFETCH(QList<int>, login);
        QFETCH(QList<int>, key);
        QFETCH(QStringList, steps);
        m_host.waitResults["root@"] = {login.begin(), login.end()};
        m_host.waitResults["client.key.bin"] = {key.begin(), key.end()};

        CertificateRun(m_host).run();

        QCOMPARE(m_host.steps, steps);
    }

    void shouldSpendTheFixedPausesBeforeTheBox_data()
    {
        QTest::addColumn<QList<int>>("login");
        QTest::addColumn<QList<int>>("key");
        QTest::addColumn<double>("seconds");
        QTest::newRow("pass") << QList<int>{1} << QList<int>{1} << 20.1;
        QTest::newRow("fail") << QList<int>{1} << QList<int>{0, 0} << 20.1;
        QTest::newRow("second login") << QList<int>{0, 1} << QList<int>{1} << 22.1;
    }

    void shouldSpendTheFixedPausesBeforeTheBox()
    {
        QFETCH(QList<int>, login);
        QFETCH(QList<int>, key);
        QFETCH(double, seconds);
        m_host.waitResults["root@"] = {login.begin(), login.end()};
        m_host.waitResults["client.key.bin"] = {key.begin(), key.end()};

        CertificateRun(m_host).run();

        double total = 0;
        for (const QString& step : m_host.steps) {
            if (step.startsWith("box"))
                break;
            if (step.startsWith("pause "))
                total += step.mid(6).toDouble();
        }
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
        m_host.open = false;
        {
            std::optional<RunGuardClaim> other;
            if (otherRunActive)
                other.emplace();
            CertificateRun(m_host).run();
            QCOMPARE(runGuardValue(), otherRunActive ? 1 : 0);
        }
        QCOMPARE(m_host.steps,
                 QStringList({"status style color:red", "status text Com port not connect !"}));
    }

    void shouldEndSilentlyWhileAnotherRunIsActive()
    {
        const RunGuardClaim other;
        QVERIFY(bool(other));
        CertificateRun(m_host).run();
        QVERIFY(m_host.steps.isEmpty());
        QCOMPARE(runGuardValue(), 1);
    }

    void shouldReleaseTheGuardForTheNextRun()
    {
        m_host.waitResults["root@"] = {1};
        m_host.waitResults["client.key.bin"] = {1};
        CertificateRun(m_host).run();
        QCOMPARE(runGuardValue(), 0);
        m_host.steps.clear();
        m_host.waitResults["root@"] = {1};
        m_host.waitResults["client.key.bin"] = {1};
        CertificateRun(m_host).run();
        QCOMPARE(m_host.steps, fullRun({1}, {1}));
    }

    // Without a key to store, removing the device's client files would leave it with none.
    void shouldRefuseAKeyItCannotSendBeforeAnyDestructiveCommand_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("status");
        QTest::newRow("missing") << "missing"
                                 << "Key file not found: %1";
        QTest::newRow("a directory in its place") << "directory"
                                                  << "Key file cannot be read: %1";
        QTest::newRow("not GBK") << "emoji"
                                 << "Key file holds characters GBK cannot encode: %1";
        if (QTextCodec::codecForLocale()->mibEnum() == 106)  // a UTF-8 system
            QTest::newRow("not text") << "latin1"
                                      << "Key file is not text in the system encoding: %1";
        if (::geteuid() != 0)
            QTest::newRow("no permission") << "unreadable"
                                           << "Key file cannot be read: %1";
    }

    void shouldRefuseAKeyItCannotSendBeforeAnyDestructiveCommand()
    {
        QFETCH(QString, layout);
        QFETCH(QString, status);
        const QString path = m_dir.filePath(kKeyName);
        QVERIFY(QFile::remove(path));
        if (layout == "directory")
            QVERIFY(QDir(m_dir.path()).mkdir(kKeyName));
        else if (layout == "emoji")
            QVERIFY(writeFile(path, "KEY \xF0\x9F\x94\x91\n"));
        else if (layout == "latin1")
            QVERIFY(writeFile(path, "KEY \xE9\n"));
        else if (layout == "unreadable")
            QVERIFY(writeFile(path, "KEY") && QFile::setPermissions(path, {}));
        m_host.waitResults["root@"] = {1};

        CertificateRun(m_host).run();
        QDir(m_dir.path()).rmdir(kKeyName);

        QCOMPARE(m_host.steps,
                 opening() + loginCheck({1}) + keyUpToCd() + refusal(status.arg(path)));
    }

    void shouldStopAtOnceWhenAWriteFails_data()
    {
        QTest::addColumn<int>("failingSend");
        const QStringList sends = fullRun({1}, {1}).filter(QRegularExpression("^send "));
        for (int i = 0; i < sends.size(); ++i)
            QTest::addRow("send %d: %s", i, qPrintable(sends[i])) << i;
    }

    void shouldStopAtOnceWhenAWriteFails()
    {
        QFETCH(int, failingSend);
        m_host.waitResults["root@"] = {1};
        m_host.waitResults["client.key.bin"] = {1};
        m_host.failSendNumber = failingSend;

        CertificateRun(m_host).run();

        QStringList expected = fullRun({1}, {1});
        int seen = -1;
        int cut = 0;
        while (seen < failingSend)
            seen += expected[cut++].startsWith("send ") ? 1 : 0;
        expected = expected.mid(0, cut);
        expected.last() += " (fails)";
        expected += refusal("Connection lost! Please check the device and try again!");
        QCOMPARE(m_host.steps, expected);
    }

    // The window going away stops the run at its next step: no command, wait or box after it.
    void shouldStopWhenTheWindowGoes_data()
    {
        QTest::addColumn<int>("stopAt");
        const int steps = fullRun({1}, {1}).size();
        for (int i = 0; i < steps; ++i)
            QTest::addRow("after step %d", i) << i;
    }

    void shouldStopWhenTheWindowGoes()
    {
        QFETCH(int, stopAt);
        m_host.waitResults["root@"] = {1};
        m_host.waitResults["client.key.bin"] = {1};
        m_host.stopAtStep = stopAt;

        CertificateRun(m_host).run();

        const QStringList full = fullRun({1}, {1});
        QVERIFY(m_host.steps.size() <= full.size());
        QCOMPARE(m_host.steps, full.mid(0, m_host.steps.size()));
        for (const QString& late : m_host.steps.mid(stopAt)) {
            QVERIFY2(!late.startsWith("send") && !late.startsWith("wait") &&
                         !late.startsWith("box") && !late.startsWith("key"),
                     qPrintable(late));
        }
    }

    void shouldQuoteEverySingleQuoteOfTheKey()
    {
        const QString path = m_dir.filePath(kKeyName);
        QVERIFY(QFile::remove(path));
        QVERIFY(writeFile(path, "A'B\n'; rm -rf / ;'"));
        m_host.waitResults["root@"] = {1};
        m_host.waitResults["client.key.bin"] = {1};

        CertificateRun(m_host).run();

        QVERIFY(m_host.sent.contains(
            QByteArray("echo 'A'\\''B\n'\\''; rm -rf / ;'\\''' > Device.key.encrypted\r")));
    }

private:
    QTemporaryDir m_dir;
    FakeRunHost m_host;
};

QTEST_GUILESS_MAIN(CertificateRunTest)
#include "tst_certificate_run.moc"
