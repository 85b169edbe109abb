// The key file as the system reads it: its refusals, and its text under the system's code page,
// GBK's among them.
#include <QDir>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QtTest>

#include <algorithm>
#include <optional>
#include <variant>

#include "files.h"
#include "provision/key_file.h"
#include "provision/key_text.h"

#include <windows.h>

#include "link/wide_string.h"

using KeyFileResult = std::variant<QByteArray, key_file::Error>;
Q_DECLARE_METATYPE(key_file::Error)

namespace {

constexpr qint64 kCap = 64;

QByteArray inAnsiCodePage(const QString& text)
{
    const int size =
        ::WideCharToMultiByte(CP_ACP, 0, wide(text), text.size(), nullptr, 0, nullptr, nullptr);
    QByteArray bytes(size, Qt::Uninitialized);
    ::WideCharToMultiByte(CP_ACP, 0, wide(text), text.size(), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

}  // namespace

class tst_Win32KeyFile : public QObject {
    Q_OBJECT

private slots:
    void keyFileIsReadOnlyFromADiskFile_data();
    void keyFileIsReadOnlyFromADiskFile();
    void keyFileHeldExclusivelyIsUnreadable();
    void keyFileThatIsAPipeIsRefusedWithoutBlocking();

    void gbkEncoderExists();
    void keyIsSentAsItsBytesWhateverTheCodePage_data();
    void keyIsSentAsItsBytesWhateverTheCodePage();

private:
    QTemporaryDir m_dir;
};

void tst_Win32KeyFile::keyFileIsReadOnlyFromADiskFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("content");  // written to `path` unless empty
    QTest::addColumn<bool>("makeFolder");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<key_file::Error>("error");
    const QString dir = m_dir.path();
    const QByteArray atCap(int(kCap), 'k');
    QTest::newRow("a file") << dir + "/small" << QByteArray("key\r\n") << false << false
                            << key_file::Error::Missing;
    QTest::newRow("at the cap") << dir + "/cap" << atCap << false << false
                                << key_file::Error::Missing;
    QTest::newRow("past the cap") << dir + "/large" << atCap + 'k' << false << true
                                  << key_file::Error::TooLarge;
    QTest::newRow("no file") << dir + "/none" << QByteArray() << false << true
                             << key_file::Error::Missing;
    QTest::newRow("no folder") << dir + "/none/key" << QByteArray() << false << true
                               << key_file::Error::Missing;
    QTest::newRow("a folder") << dir + "/folder" << QByteArray() << true << true
                              << key_file::Error::NotRegular;
    QTest::newRow("a device") << QStringLiteral("NUL") << QByteArray() << false << true
                              << key_file::Error::NotRegular;
}

void tst_Win32KeyFile::keyFileIsReadOnlyFromADiskFile()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, content);
    QFETCH(bool, makeFolder);
    QFETCH(bool, refused);
    QFETCH(key_file::Error, error);
    QVERIFY(m_dir.isValid());
    if (!content.isEmpty())
        QVERIFY(writeFile(path, content));
    if (makeFolder)
        QVERIFY(QDir().mkpath(path));

    const KeyFileResult result = key_file::readRegularFile(path, kCap);
    if (refused) {
        QVERIFY(std::holds_alternative<key_file::Error>(result));
        QCOMPARE(std::get<key_file::Error>(result), error);
    } else {
        QVERIFY(std::holds_alternative<QByteArray>(result));
        QCOMPARE(std::get<QByteArray>(result), content);
    }
}

void tst_Win32KeyFile::keyFileHeldExclusivelyIsUnreadable()
{
    const QString path = m_dir.filePath(QStringLiteral("held"));
    QVERIFY(writeFile(path, "key"));
    const HANDLE holder = ::CreateFileW(wide(QDir::toNativeSeparators(path)), GENERIC_READ, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    QVERIFY(holder != INVALID_HANDLE_VALUE);
    const KeyFileResult result = key_file::readRegularFile(path, kCap);
    ::CloseHandle(holder);
    QVERIFY(std::holds_alternative<key_file::Error>(result));
    QCOMPARE(std::get<key_file::Error>(result), key_file::Error::Unreadable);
    QVERIFY(std::holds_alternative<QByteArray>(key_file::readRegularFile(path, kCap)));
}

void tst_Win32KeyFile::keyFileThatIsAPipeIsRefusedWithoutBlocking()
{
    // A pipe nobody writes to: a read would wait forever.
    const QString name = QStringLiteral("\\\\.\\pipe\\tovaro-key-%1").arg(::GetCurrentProcessId());
    const HANDLE server =
        ::CreateNamedPipeW(wide(name), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
    QVERIFY(server != INVALID_HANDLE_VALUE);
    const KeyFileResult result = key_file::readRegularFile(name, kCap);
    ::CloseHandle(server);
    QVERIFY(std::holds_alternative<key_file::Error>(result));
    QCOMPARE(std::get<key_file::Error>(result), key_file::Error::NotRegular);
}

void tst_Win32KeyFile::gbkEncoderExists()
{
    QTextCodec* gbk = QTextCodec::codecForName("GBK");
    QVERIFY(gbk);
    QCOMPARE(gbk->fromUnicode(QStringLiteral("\u4E2D")), QByteArray("\xD6\xD0"));
    QCOMPARE(key_text::encodeCommand(QStringLiteral("ls /factory\r")),
             std::optional<QByteArray>("ls /factory\r"));
}

void tst_Win32KeyFile::keyIsSentAsItsBytesWhateverTheCodePage_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("echoed");  // null: refused as not ASCII
    QTest::newRow("ASCII with CR LF") << QStringLiteral("QUJD\r\nREVG") << QByteArray("QUJD\nREVG");
    QTest::newRow("a Chinese character") << QStringLiteral("Key \u4E2D end") << QByteArray();
    QTest::newRow("e acute") << QStringLiteral("Key \u00E9 end") << QByteArray();
}

void tst_Win32KeyFile::keyIsSentAsItsBytesWhateverTheCodePage()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, echoed);
    // TOVARO_EXPECT_ACP names the code page this run was started in (a Chinese Windows: 936).
    if (qEnvironmentVariableIsSet("TOVARO_EXPECT_ACP"))
        QCOMPARE(::GetACP(), UINT(qEnvironmentVariableIntValue("TOVARO_EXPECT_ACP")));
    const QByteArray bytes = inAnsiCodePage(text);
    const bool beyondAscii =
        std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; });
    if (echoed.isNull() && !beyondAscii)
        QSKIP("this code page has no such character: it writes a question mark");
    const QString path = m_dir.filePath(QLatin1String(key_text::kFileName));
    QVERIFY(writeFile(path, bytes));
    const auto read = key_text::read(path);
    QVERIFY(std::holds_alternative<QByteArray>(read));
    const auto echo = key_text::echoCommandBytes(std::get<QByteArray>(read));
    if (echoed.isNull()) {
        QVERIFY(std::holds_alternative<key_text::Problem>(echo));
        QCOMPARE(std::get<key_text::Problem>(echo), key_text::Problem::NotAscii);
        return;
    }
    QVERIFY(std::holds_alternative<QByteArray>(echo));
    QCOMPARE(std::get<QByteArray>(echo), "echo '" + echoed + "' > Device.key.encrypted\r");
}

QTEST_MAIN(tst_Win32KeyFile)
#include "tst_win32_key_file.moc"
