#include <QTemporaryDir>
#include <QtTest>

#include "provision/key_text.h"

class KeyTextTest : public QObject {
    Q_OBJECT

private slots:
    void shouldTurnEveryLineEndIntoLineFeed_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("text");
        QTest::newRow("LF stays") << QByteArray("A\nB\n") << "A\nB\n";
        QTest::newRow("CR LF") << QByteArray("A\r\nB\r\n") << "A\nB\n";
        QTest::newRow("lone CR") << QByteArray("A\rB\r") << "A\nB\n";
        QTest::newRow("CR CR LF is two line ends") << QByteArray("A\r\r\nB") << "A\n\nB";
        QTest::newRow("LF CR is two line ends") << QByteArray("A\n\rB") << "A\n\nB";
        QTest::newRow("no line end") << QByteArray("ABC") << "ABC";
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("quotes kept") << QByteArray("it's\r\n") << "it's\n";
    }

    void shouldTurnEveryLineEndIntoLineFeed()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, text);
        QTemporaryDir dir;
        const QString path = dir.filePath("key");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        out.close();

        const auto read = key_text::read(path);
        QVERIFY(std::holds_alternative<QString>(read));
        QCOMPARE(std::get<QString>(read), text);
    }

    void shouldTellAMissingFileFromAnUnreadableOne()
    {
        QTemporaryDir dir;
        QCOMPARE(std::get<key_text::Problem>(key_text::read(dir.filePath("none"))),
                 key_text::Problem::Missing);
        QCOMPARE(std::get<key_text::Problem>(key_text::read(dir.path())),
                 key_text::Problem::NotRegular);
    }

    void shouldBuildTheEchoCommand_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("command");
        QTest::newRow("plain") << "ABC\nDEF"
                               << "echo 'ABC\nDEF' > Device.key.encrypted\r";
        QTest::newRow("empty") << ""
                               << "echo '' > Device.key.encrypted\r";
        // Each quote closes the quoting, adds an escaped quote and reopens it.
        QTest::newRow("one quote") << "it's"
                                   << "echo 'it'\\''s' > Device.key.encrypted\r";
        QTest::newRow("quotes at the ends") << "'x'"
                                            << "echo ''\\''x'\\''' > Device.key.encrypted\r";
        QTest::newRow("shell text stays inert")
            << "$(reboot) `id` \\ \" ;"
            << "echo '$(reboot) `id` \\ \" ;' > Device.key.encrypted\r";
    }

    void shouldBuildTheEchoCommand()
    {
        QFETCH(QString, key);
        QFETCH(QString, command);
        QCOMPARE(key_text::echoCommand(key), command);
    }

    void shouldEncodeCommandsAsGbk_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("encodable");
        QTest::newRow("ASCII is itself") << "ls /factory\r" << QByteArray("ls /factory\r") << true;
        QTest::newRow("a Chinese character")
            << QString::fromUtf8("\xE4\xB8\xAD") << QByteArray("\xD6\xD0") << true;
        QTest::newRow("outside GBK")
            << QString::fromUtf8("key \xF0\x9F\x94\x91") << QByteArray() << false;
    }

    void shouldEncodeCommandsAsGbk()
    {
        QFETCH(QString, command);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, encodable);
        const auto encoded = key_text::encodeCommand(command);
        QCOMPARE(encoded.has_value(), encodable);
        if (encodable)
            QCOMPARE(*encoded, bytes);
    }
};

QTEST_GUILESS_MAIN(KeyTextTest)
#include "tst_key_text.moc"
