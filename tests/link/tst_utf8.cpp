// The strict UTF-8 check, by class of ill-formed input and exhaustively against a reference.
#include <QVector>
#include <QtTest>

#include <cstdint>

#include "link/utf8.h"

using ByteChoices = QVector<QByteArray>;

namespace {

// Decodes to code points and judges each one, unlike the checker's table of second-byte ranges.
bool referenceWellFormed(const unsigned char* p, int size)
{
    static const std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    int i = 0;
    while (i < size) {
        const unsigned char lead = p[i];
        int length = 0;
        std::uint32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            value = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            value = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (size - i < length)
            return false;
        for (int k = 1; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (p[i + k] & 0x3F);
        }
        if (length > 1 && value < kSmallest[length])
            return false;
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

// The shortest form by the bit layout, surrogates included (they are encodable, not valid).
QByteArray encode(std::uint32_t value)
{
    QByteArray out;
    if (value < 0x80) {
        out += char(value);
    } else if (value < 0x800) {
        out += char(0xC0 | (value >> 6));
        out += char(0x80 | (value & 0x3F));
    } else if (value < 0x10000) {
        out += char(0xE0 | (value >> 12));
        out += char(0x80 | ((value >> 6) & 0x3F));
        out += char(0x80 | (value & 0x3F));
    } else {
        out += char(0xF0 | (value >> 18));
        out += char(0x80 | ((value >> 12) & 0x3F));
        out += char(0x80 | ((value >> 6) & 0x3F));
        out += char(0x80 | (value & 0x3F));
    }
    return out;
}

QByteArray byteRange(int first, int last)
{
    QByteArray bytes;
    for (int b = first; b <= last; ++b)
        bytes += char(b);
    return bytes;
}

QByteArray hex(const QByteArray& bytes)
{
    return bytes.toHex(' ').toUpper();
}

}  // namespace

class TestUtf8 : public QObject {
    Q_OBJECT

private slots:
    void shouldClassify_data();
    void shouldClassify();
    void shouldAcceptEveryScalarValue();
    void shouldRejectEverySurrogate();
    void shouldAgreeWithReferenceDecoder_data();
    void shouldAgreeWithReferenceDecoder();
};

void TestUtf8::shouldClassify_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("wellFormed");

    QTest::newRow("overlong 2-byte NUL") << QByteArray("\xC0\x80", 2) << false;
    QTest::newRow("overlong 2-byte 7F") << QByteArray("\xC1\xBF") << false;
    QTest::newRow("overlong 3-byte NUL") << QByteArray("\xE0\x80\x80") << false;
    QTest::newRow("overlong 3-byte 7FF") << QByteArray("\xE0\x9F\xBF") << false;
    QTest::newRow("overlong 4-byte NUL") << QByteArray("\xF0\x80\x80\x80") << false;
    QTest::newRow("overlong 4-byte FFFF") << QByteArray("\xF0\x8F\xBF\xBF") << false;
    QTest::newRow("first high surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::newRow("last low surrogate") << QByteArray("\xED\xBF\xBF") << false;
    QTest::newRow("surrogate pair") << QByteArray("\xED\xA0\xBD\xED\xB8\x80") << false;
    QTest::newRow("110000") << QByteArray("\xF4\x90\x80\x80") << false;
    QTest::newRow("lead F5") << QByteArray("\xF5\x80\x80\x80") << false;
    QTest::newRow("lead F7") << QByteArray("\xF7\xBF\xBF\xBF") << false;
    QTest::newRow("5-byte form") << QByteArray("\xF8\x88\x80\x80\x80") << false;
    QTest::newRow("6-byte form") << QByteArray("\xFC\x84\x80\x80\x80\x80") << false;
    QTest::newRow("FE") << QByteArray("\xFE") << false;
    QTest::newRow("FF") << QByteArray("\xFF") << false;
    QTest::newRow("FE FF") << QByteArray("\xFE\xFF") << false;
    QTest::newRow("stray 80") << QByteArray("\x80") << false;
    QTest::newRow("stray BF") << QByteArray("\xBF") << false;
    QTest::newRow("stray after ASCII") << QByteArray("a\x80") << false;
    QTest::newRow("continuation after a full character") << QByteArray("\xC3\xA9\xA9") << false;
    QTest::newRow("2-byte cut at the end") << QByteArray("\xC3") << false;
    QTest::newRow("3-byte cut at the end") << QByteArray("\xE2\x82") << false;
    QTest::newRow("4-byte cut at the end") << QByteArray("\xF0\x9F\x98") << false;
    QTest::newRow("cut at the end after text") << QByteArray("root@ \xE2\x82") << false;
    QTest::newRow("2-byte cut in the middle") << QByteArray("\xC3\x41") << false;
    QTest::newRow("3-byte cut in the middle") << QByteArray("\xE2\x82\x41") << false;
    QTest::newRow("4-byte cut in the middle") << QByteArray("\xF0\x9F\x98 ") << false;
    QTest::newRow("lead after lead") << QByteArray("\xC3\xC3\xA9") << false;
    QTest::newRow("ill-formed inside text")
        << QByteArray("login: Ger\xC3\xA4t \xED\xA0\x80 root@") << false;

    QTest::newRow("00") << QByteArray("\x00", 1) << true;
    QTest::newRow("7F") << QByteArray("\x7F") << true;
    QTest::newRow("80") << QByteArray("\xC2\x80") << true;
    QTest::newRow("7FF") << QByteArray("\xDF\xBF") << true;
    QTest::newRow("800") << QByteArray("\xE0\xA0\x80") << true;
    QTest::newRow("D7FF") << QByteArray("\xED\x9F\xBF") << true;
    QTest::newRow("E000") << QByteArray("\xEE\x80\x80") << true;
    QTest::newRow("FFFF") << QByteArray("\xEF\xBF\xBF") << true;
    QTest::newRow("10000") << QByteArray("\xF0\x90\x80\x80") << true;
    QTest::newRow("10FFFF") << QByteArray("\xF4\x8F\xBF\xBF") << true;
    QTest::newRow("mixed text")
        << QByteArray("root@ Ger\xC3\xA4t \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 ~#\r\n")
        << true;
    QTest::newRow("NUL inside text") << QByteArray("a\0b", 3) << true;
    QTest::newRow("empty") << QByteArray("") << true;
    QTest::newRow("null") << QByteArray() << true;
}

void TestUtf8::shouldClassify()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, wellFormed);

    QCOMPARE(isWellFormedUtf8(bytes), wellFormed);
}

void TestUtf8::shouldAcceptEveryScalarValue()
{
    QByteArray all;
    all.reserve(4 * 0x110000);
    QByteArray firstRejected;
    for (std::uint32_t value = 0; value <= 0x10FFFF; ++value) {
        if (value >= 0xD800 && value <= 0xDFFF)
            continue;
        const QByteArray one = encode(value);
        if (firstRejected.isEmpty() && !isWellFormedUtf8(one))
            firstRejected = hex(one);
        all += one;
    }
    QVERIFY2(firstRejected.isEmpty(), firstRejected.constData());
    QVERIFY(isWellFormedUtf8(all));
}

void TestUtf8::shouldRejectEverySurrogate()
{
    QByteArray firstAccepted;
    for (std::uint32_t value = 0xD800; value <= 0xDFFF; ++value) {
        const QByteArray one = encode(value);
        QCOMPARE(one.size(), 3);
        if (firstAccepted.isEmpty() && isWellFormedUtf8(one))
            firstAccepted = hex(one);
    }
    QVERIFY2(firstAccepted.isEmpty(), firstAccepted.constData());
}

void TestUtf8::shouldAgreeWithReferenceDecoder_data()
{
    QTest::addColumn<ByteChoices>("choices");  // the values each position runs through
    QTest::addColumn<int>("wellFormedCount");

    const QByteArray every = byteRange(0x00, 0xFF);
    // Both sides of every range edge the checker has for a continuation byte.
    const QByteArray edges("\x00\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xFF", 10);

    // ASCII pairs, and C2..DF with a continuation byte.
    QTest::newRow("every 2-byte sequence") << ByteChoices{every, every} << 128 * 128 + 30 * 64;
    // Every code point from 800 to FFFF but the surrogates.
    QTest::newRow("every 3-byte sequence led by E0..EF")
        << ByteChoices{byteRange(0xE0, 0xEF), every, every} << 0x10000 - 0x800 - 0x800;
    // F0: 90..BF, F1..F3: 80..BF, F4: 80..8F; six continuation edges for each byte after.
    QTest::newRow("4-byte sequences led by F0..F7 at the edges")
        << ByteChoices{byteRange(0xF0, 0xF7), every, edges, edges} << (48 + 3 * 64 + 16) * 6 * 6;
}

void TestUtf8::shouldAgreeWithReferenceDecoder()
{
    QFETCH(ByteChoices, choices);
    QFETCH(int, wellFormedCount);

    const int length = choices.size();
    QVector<int> at(length, 0);
    QByteArray sequence(length, '\0');
    int wellFormed = 0;
    QByteArray firstDisagreement;
    for (;;) {
        for (int k = 0; k < length; ++k)
            sequence[k] = choices.at(k).at(at[k]);
        const bool expected = referenceWellFormed(
            reinterpret_cast<const unsigned char*>(sequence.constData()), length);
        if (expected)
            ++wellFormed;
        if (firstDisagreement.isEmpty() && isWellFormedUtf8(sequence) != expected)
            firstDisagreement = hex(sequence);
        int k = length - 1;
        while (k >= 0 && ++at[k] == choices.at(k).size())
            at[k--] = 0;
        if (k < 0)
            break;
    }
    QVERIFY2(firstDisagreement.isEmpty(), firstDisagreement.constData());
    QCOMPARE(wellFormed, wellFormedCount);
}

QTEST_MAIN(TestUtf8)
#include "tst_utf8.moc"
