#include <QTemporaryDir>
#include <QtTest>

#include "provision/key_text.h"

// Has to stand outside any namespace and ahead of the first addColumn() or QFETCH that uses the
// enum as a column type.
Q_DECLARE_METATYPE(key_text::Problem)

namespace {

// Every printable ASCII character but the backslash, which dash's echo would interpret, and
// ! and ^, which bash's history expansion would.
QByteArray printableAscii()
{
    QByteArray all;
    for (char c = 0x20; c <= 0x7E; ++c) {
        if (c != '\\' && c != '!' && c != '^')
            all += c;
    }
    return all;
}

// A key whose echo command has a middle console line of `bytes`, its line feed included.
QByteArray middleLineOf(int bytes)
{
    // For 1,000 bytes this gives 999 letters and the line feed. The short lines around it take up
    // the command's opening and closing text, so the middle line consists of key bytes alone.
    // bytes must be at least 1.
    return "AAA\n" + QByteArray(bytes - 1, 'M') + "\nBBB";
}

}  // namespace

class KeyTextTest : public QObject {
    Q_OBJECT

private slots:
    void shouldTurnEveryLineEndIntoLineFeed_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("LF stays") << QByteArray("A\nB\n") << QByteArray("A\nB\n");
        QTest::newRow("CR LF") << QByteArray("A\r\nB\r\n") << QByteArray("A\nB\n");
        QTest::newRow("lone CR") << QByteArray("A\rB\r") << QByteArray("A\nB\n");
        // The first CR has no LF behind it and ends a line by itself; the second forms a pair with
        // the LF.
        QTest::newRow("CR CR LF is two line ends")
            << QByteArray("A\r\r\nB") << QByteArray("A\n\nB");
        QTest::newRow("LF CR is two line ends") << QByteArray("A\n\rB") << QByteArray("A\n\nB");
        QTest::newRow("no line end") << QByteArray("ABC") << QByteArray("ABC");
        // An empty file is still read as bytes and not as a Problem; a key without content is
        // refused later, by echoCommandBytes().
        QTest::newRow("empty") << QByteArray() << QByteArray();
        QTest::newRow("quotes kept") << QByteArray("it's\r\n") << QByteArray("it's\n");
        // No code page or locale stands between the file and the line.
        QTest::newRow("other bytes as they stand") << QByteArray("\xE4\xB8\xAD\xE9\xD6\xD0\r\n")
                                                   << QByteArray("\xE4\xB8\xAD\xE9\xD6\xD0\n");
    }

    void shouldTurnEveryLineEndIntoLineFeed()
    {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, key);
        QTemporaryDir dir;
        const QString path = dir.filePath("key");
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
        // Flushes the buffered bytes; without it read(), which opens the path on its own, could
        // find the file still empty.
        out.close();

        const auto read = key_text::read(path);
        // Checked first, because std::get throws if the variant holds a Problem.
        QVERIFY(std::holds_alternative<QByteArray>(read));
        QCOMPARE(std::get<QByteArray>(read), key);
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
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("plain") << QByteArray("ABC\nDEF")
                               << QByteArray("echo 'ABC\nDEF' > Device.key.encrypted\r");
        QTest::newRow("empty") << QByteArray() << QByteArray("echo '' > Device.key.encrypted\r");
        // Each quote closes the quoting, adds an escaped quote and reopens it.
        QTest::newRow("one quote")
            << QByteArray("it's") << QByteArray("echo 'it'\\''s' > Device.key.encrypted\r");
        QTest::newRow("quotes at the ends")
            << QByteArray("'x'") << QByteArray("echo ''\\''x'\\''' > Device.key.encrypted\r");
        // echoCommand() just quotes and refuses nothing: the backslash here and the empty key
        // above pass through it, though echoCommandBytes() turns such keys down.
        QTest::newRow("shell text stays inert")
            << QByteArray("$(reboot) `id` \\ \" ;")
            << QByteArray("echo '$(reboot) `id` \\ \" ;' > Device.key.encrypted\r");
    }

    void shouldBuildTheEchoCommand()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, command);
        QCOMPARE(key_text::echoCommand(key), command);
    }

    // Only printable ASCII and line feeds reach the device, each byte as it stands in the file,
    // and no console line longer than a BusyBox line editor keeps.
    void shouldSendOnlyKeysEveryShellStoresExactly_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("quoted");  // null: refused
        QTest::addColumn<key_text::Problem>("problem");
        using P = key_text::Problem;
        const P none = P::Empty;
        QTest::newRow("every printable ASCII character but \\, ! and ^")
            << printableAscii() << QByteArray(printableAscii()).replace("'", "'\\''") << none;
        QTest::newRow("wrapped base64")
            << QByteArray("QUJD\nREVG\n") << QByteArray("QUJD\nREVG\n") << none;
        const QByteArray longest = middleLineOf(key_text::kMaxCommandLine);
        QTest::newRow("a line of 1,000 bytes") << longest << longest << none;
        QTest::newRow("a line of 1,001 bytes")
            << middleLineOf(key_text::kMaxCommandLine + 1) << QByteArray() << P::LineTooLong;
        // "echo '" before the first line, "' > Device.key.encrypted\r" after the last.
        QTest::newRow("a first line of 1,000 bytes")
            << QByteArray(993, 'F') + "\nB" << QByteArray(993, 'F') + "\nB" << none;
        QTest::newRow("a first line of 1,001 bytes")
            << QByteArray(994, 'F') + "\nB" << QByteArray() << P::LineTooLong;
        QTest::newRow("a last line of 1,000 bytes")
            << "A\n" + QByteArray(975, 'L') << "A\n" + QByteArray(975, 'L') << none;
        QTest::newRow("a last line of 1,001 bytes")
            << "A\n" + QByteArray(976, 'L') << QByteArray() << P::LineTooLong;
        // Each quote takes four bytes on the line.
        QTest::newRow("quotes counted as sent")
            << "A\n" + QByteArray(250, '\'') + "\nB" << QByteArray() << P::LineTooLong;
        QTest::newRow("the key as provided, on one line")
            << QByteArray(2379, 'k') << QByteArray() << P::LineTooLong;
        QTest::newRow("U+2010 in UTF-8") << QByteArray(
                                                "AB\xE2\x80\x90"
                                                "CD")
                                         << QByteArray() << P::NotAscii;
        // GBK's second byte 5C is a backslash to dash's echo.
        QTest::newRow("U+2010 in GBK") << QByteArray(
                                              "AB\xA9\x5C"
                                              "CD")
                                       << QByteArray() << P::NotAscii;
        QTest::newRow("a Chinese character in UTF-8")
            << QByteArray("\xE4\xB8\xAD") << QByteArray() << P::NotAscii;
        QTest::newRow("a Chinese character in GBK")
            << QByteArray("\xD6\xD0") << QByteArray() << P::NotAscii;
        QTest::newRow("e acute in Latin-1") << QByteArray("caf\xE9") << QByteArray() << P::NotAscii;
        QTest::newRow("e acute in UTF-8")
            << QByteArray("caf\xC3\xA9") << QByteArray() << P::NotAscii;
        for (const char c : {'\0', '\t', '\x1b', '\x03', '\x15', '\x1a', '\x04', '\x7f', '\x0b'})
            QTest::addRow("control character %02x", c) << QByteArray("AB") + c + "CD\n"
                                                       << QByteArray() << P::ControlCharacter;
        QTest::newRow("a backslash") << QByteArray("AB\\nCD") << QByteArray() << P::Backslash;
        // Wherever it stands: a line of the open quote that starts with ^ is what bash rewrites.
        for (const char* key : {"AB\n^CD^EF\n", "AB\nCD^EF\n", "AB\nCDEF^\n", "^AB", "AB\n!!\n",
                                "AB\nCD!!EF\n", "AB\nCDEF!\n", "!AB", "^AB!CD"})
            QTest::addRow("history character: %s", qPrintable(QByteArray(key).replace('\n', '|')))
                << QByteArray(key) << QByteArray() << P::HistoryCharacter;
        QTest::newRow("only an echo option") << QByteArray("-ne") << QByteArray() << P::EchoOption;
        // zsh's echo takes a lone dash as the end of its options and stores an empty line.
        QTest::newRow("only a dash") << QByteArray("-") << QByteArray() << P::EchoOption;
        QTest::newRow("a dash and its line end")
            << QByteArray("-\n") << QByteArray("-\n") << P::EchoOption;
        QTest::newRow("blanks only") << QByteArray(" \n ") << QByteArray() << P::Empty;
    }

    void shouldSendOnlyKeysEveryShellStoresExactly()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, quoted);
        QFETCH(key_text::Problem, problem);
        // Length is judged on the quoted text: 250 quotes become 250 * 4 = 1,000 bytes, and the
        // line feed makes 1,001, one too many, although the key's own line has just 251.
        const auto echo = key_text::echoCommandBytes(key);
        // isNull() and not isEmpty(): a null array marks a refused row, while an empty one would
        // be an expected text. The early return keeps std::get below from throwing.
        if (quoted.isNull()) {
            QVERIFY(std::holds_alternative<key_text::Problem>(echo));
            QCOMPARE(std::get<key_text::Problem>(echo), problem);
            return;
        }
        QVERIFY(std::holds_alternative<QByteArray>(echo));
        QCOMPARE(std::get<QByteArray>(echo), "echo '" + quoted + "' > Device.key.encrypted\r");
    }

    void shouldEncodeCommandsAsGbk_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("encodable");
        QTest::newRow("ASCII is itself") << "ls /factory\r" << QByteArray("ls /factory\r") << true;
        QTest::newRow("a Chinese character")
            << QString::fromUtf8("\xE4\xB8\xAD") << QByteArray("\xD6\xD0") << true;
        // The text before the last character could be encoded, but one character without a GBK
        // code makes the whole command fail, so no partial bytes come back.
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
        // An empty optional must not be dereferenced, so the bytes are compared just for encodable
        // rows.
        if (encodable)
            QCOMPARE(*encoded, bytes);
    }
};

QTEST_GUILESS_MAIN(KeyTextTest)
#include "tst_key_text.moc"
