// The strict UTF-8 check, by class of ill-formed input and exhaustively against a reference.
#include <QVector>
#include <QtTest>

#include <algorithm>
#include <cstdint>

#include "link/utf8.h"

using ByteChoices = QVector<QByteArray>;

namespace {

// Decodes to code points and judges each one, unlike the checker's table of second-byte ranges:
// how many bytes at the end begin a character that bytes still to come could complete (0 to 3),
// or -1 when nothing that follows can make these well-formed, by the range of values that the
// completions of a cut-off character could have (a complete one's range is its value).
int referenceTail(const unsigned char* p, int size)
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
            return -1;
        }
        // Fewer than length only when the input ends inside this character. The loop below then
        // checks just the bytes that are there.
        const int present = std::min(length, size - i);
        for (int k = 1; k < present; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                return -1;
            value = (value << 6) | (p[i + k] & 0x3F);
        }
        // Zero for a whole character, which makes lowest and highest both equal to its value, so
        // the same range tests serve whole and cut-off characters. A lone four-byte lead leaves 18
        // bits open.
        const int missingBits = 6 * (length - present);
        // The open bits are all zero for the lowest completion and all one for the highest, then
        // both ends are narrowed to what the length and Unicode allow. For E0 9F the raw range is
        // 7C0..7FF; raising the low end to 800 leaves it empty.
        const std::uint32_t lowest = std::max(value << missingBits, kSmallest[length]);
        const std::uint32_t highest =
            std::min((value << missingBits) | ((1u << missingBits) - 1), std::uint32_t(0x10FFFF));
        // An empty range means that no completion is valid. F4 90 has the low end 110000 against a
        // high end capped at 10FFFF, and a lone C1 has 80 against 7F.
        if (length > 1 && lowest > highest)
            return -1;
        // Rejects only when every completion is a surrogate. ED A0 spans D800..D83F and fails,
        // while ED alone spans D000..DFFF and may still become D000..D7FF.
        if (lowest >= 0xD800 && highest <= 0xDFFF)
            return -1;
        // The cut-off character runs to the end of the input, so the bytes present are the whole
        // tail. The tests above must come first, or a hopeless start such as ED A0 would be
        // reported as 2.
        if (present < length)
            return present;
        i += length;
    }
    return 0;
}

bool referenceWellFormed(const unsigned char* p, int size)
{
    return referenceTail(p, size) == 0;
}

// The shortest form by the bit layout, surrogates included (they are encodable, not valid).
QByteArray encode(std::uint32_t value)
{
    // Does no range check: a value above 10FFFF would still get a four-byte form, so callers stay
    // within that limit.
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
        // For 1F600 the four pieces are 0, 1F, 18 and 0, which gives F0 9F 98 80.
        out += char(0xF0 | (value >> 18));
        out += char(0x80 | ((value >> 12) & 0x3F));
        out += char(0x80 | ((value >> 6) & 0x3F));
        out += char(0x80 | (value & 0x3F));
    }
    return out;
}

// Both ends are included. The counter is an int because an unsigned char could never pass 0xFF,
// and the loop for 00..FF would not end.
QByteArray byteRange(int first, int last)
{
    QByteArray bytes;
    for (int b = first; b <= last; ++b)
        bytes += char(b);
    return bytes;
}

// Gives text such as "ED A0 80" for failure messages. It is non-empty for any non-empty input, so
// the tests can use an empty string to mean that nothing has failed yet.
QByteArray hex(const QByteArray& bytes)
{
    return bytes.toHex(' ').toUpper();
}

}  // namespace

// Qt Test runs the private slots as tests and feeds each one the rows of the slot with the same
// name plus _data, so a pair has to be renamed together.
class Utf8Test : public QObject {
    Q_OBJECT

private slots:
    void shouldClassify_data();
    void shouldClassify();
    void shouldCountTheBytesOfACutOffCharacter_data();
    void shouldCountTheBytesOfACutOffCharacter();
    void shouldAcceptEveryScalarValue();
    void shouldRejectEverySurrogate();
    void shouldAgreeWithReferenceDecoder_data();
    void shouldAgreeWithReferenceDecoder();
};

void Utf8Test::shouldClassify_data()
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
    // These are the UTF-16 halves D83D and DE00 of 1F600, each put into three bytes. The pair is
    // as ill-formed as either half; the valid form is F0 9F 98 80.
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
    // The letter A is written as \x41 because a hex escape takes in every hex digit that follows:
    // "\xC3A" would be read as one oversized escape.
    QTest::newRow("2-byte cut in the middle") << QByteArray("\xC3\x41") << false;
    QTest::newRow("3-byte cut in the middle") << QByteArray("\xE2\x82\x41") << false;
    QTest::newRow("4-byte cut in the middle") << QByteArray("\xF0\x9F\x98 ") << false;
    QTest::newRow("lead after lead") << QByteArray("\xC3\xC3\xA9") << false;
    QTest::newRow("ill-formed inside text")
        << QByteArray("login: Ger\xC3\xA4t \xED\xA0\x80 root@") << false;

    // The explicit length keeps the NUL. Without it the constructor stops at the first zero byte
    // and this row would repeat the empty one.
    QTest::newRow("00") << QByteArray("\x00", 1) << true;
    QTest::newRow("7F") << QByteArray("\x7F") << true;
    QTest::newRow("80") << QByteArray("\xC2\x80") << true;
    QTest::newRow("7FF") << QByteArray("\xDF\xBF") << true;
    QTest::newRow("800") << QByteArray("\xE0\xA0\x80") << true;
    // This row and the next sit directly on either side of the surrogate block, D800..DFFF.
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

void Utf8Test::shouldClassify()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, wellFormed);

    QCOMPARE(isWellFormedUtf8(bytes), wellFormed);
}

// The expected tail is 0 for whole characters, 1 to 3 for the bytes of a character cut off at the
// end, and -1 for input that no further bytes can repair.
void Utf8Test::shouldCountTheBytesOfACutOffCharacter_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("tail");

    QTest::newRow("null") << QByteArray() << 0;
    QTest::newRow("ASCII") << QByteArray("root@") << 0;
    QTest::newRow("whole characters")
        << QByteArray("Ger\xC3\xA4t \xE2\x9C\x93 \xF0\x9F\x98\x80") << 0;

    QTest::newRow("2-byte lead C2") << QByteArray("\xC2") << 1;
    QTest::newRow("2-byte lead DF after text") << QByteArray("a\xDF") << 1;

    QTest::newRow("3-byte lead E0") << QByteArray("\xE0") << 1;
    QTest::newRow("E0 A0, its lowest second byte") << QByteArray("\xE0\xA0") << 2;
    QTest::newRow("E0 BF") << QByteArray("\xE0\xBF") << 2;
    // One below the lowest valid second byte. Together with the E0 A0 row it pins the edge from
    // both sides, as the ED 9F and ED A0 rows do for surrogates.
    QTest::newRow("E0 9F: an overlong form") << QByteArray("\xE0\x9F") << -1;
    QTest::newRow("E1 80") << QByteArray("\xE1\x80") << 2;
    QTest::newRow("E2 9C after a character") << QByteArray("\xC3\xA4\xE2\x9C") << 2;
    QTest::newRow("ED 80") << QByteArray("\xED\x80") << 2;
    QTest::newRow("ED 9F, its highest second byte") << QByteArray("\xED\x9F") << 2;
    QTest::newRow("ED A0: a surrogate") << QByteArray("\xED\xA0") << -1;
    QTest::newRow("ED BF: a surrogate") << QByteArray("\xED\xBF") << -1;
    QTest::newRow("EF BF") << QByteArray("\xEF\xBF") << 2;

    QTest::newRow("4-byte lead F0") << QByteArray("\xF0") << 1;
    QTest::newRow("F0 90, its lowest second byte") << QByteArray("\xF0\x90") << 2;
    QTest::newRow("F0 90 80") << QByteArray("\xF0\x90\x80") << 3;
    QTest::newRow("F0 BF BF") << QByteArray("\xF0\xBF\xBF") << 3;
    QTest::newRow("F0 8F: an overlong form") << QByteArray("\xF0\x8F") << -1;
    QTest::newRow("F1 80 80") << QByteArray("\xF1\x80\x80") << 3;
    QTest::newRow("F3 BF BF") << QByteArray("\xF3\xBF\xBF") << 3;
    QTest::newRow("F4 8F BF, the highest there is") << QByteArray("\xF4\x8F\xBF") << 3;
    QTest::newRow("F4 80") << QByteArray("\xF4\x80") << 2;
    QTest::newRow("F4 90: past 10FFFF") << QByteArray("\xF4\x90") << -1;
    // Only the second character counts towards the tail; the four complete bytes before it do not.
    QTest::newRow("F0 9F 98 after a 4-byte character")
        << QByteArray("\xF0\x9F\x98\x80\xF0\x9F\x98") << 3;

    QTest::newRow("lead F5") << QByteArray("\xF5") << -1;
    QTest::newRow("lead C0") << QByteArray("\xC0") << -1;
    QTest::newRow("lead C1") << QByteArray("\xC1") << -1;
    QTest::newRow("FF") << QByteArray("\xFF") << -1;
    QTest::newRow("stray 80") << QByteArray("\x80") << -1;
    QTest::newRow("ASCII after a lead") << QByteArray("\xE2\x9C\x41") << -1;
    QTest::newRow("lead after a lead") << QByteArray("\xC3\xC3") << -1;
    QTest::newRow("4-byte cut by ASCII") << QByteArray("\xF0\x90\x41") << -1;
    QTest::newRow("4-byte broken at its last byte") << QByteArray("\xF0\x90\x80\x41") << -1;
    // The final C3 would give 1 by itself, but an error earlier in the input outweighs a tail that
    // could be completed.
    QTest::newRow("cut-off lead after ill-formed bytes") << QByteArray("\xFF\xC3") << -1;
    QTest::newRow("cut-off lead after a surrogate") << QByteArray("\xED\xA0\x80\xE2") << -1;
}

void Utf8Test::shouldCountTheBytesOfACutOffCharacter()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, tail);

    QCOMPARE(incompleteUtf8Tail(bytes), tail);
    // Ties the two functions together: a tail of 1 to 3 and a tail of -1 must both be ill-formed,
    // and only 0 well-formed.
    QCOMPARE(isWellFormedUtf8(bytes), tail == 0);
    if (tail > 0) {
        // The whole characters before the cut are well-formed on their own.
        QVERIFY(isWellFormedUtf8(bytes.left(bytes.size() - tail)));
    }
}

void Utf8Test::shouldAcceptEveryScalarValue()
{
    QByteArray all;
    // No character takes more than four bytes, so this is an upper bound and the appends below
    // never have to reallocate.
    all.reserve(4 * 0x110000);
    QByteArray firstRejected;
    for (std::uint32_t value = 0; value <= 0x10FFFF; ++value) {
        if (value >= 0xD800 && value <= 0xDFFF)
            continue;
        const QByteArray one = encode(value);
        // Keeps only the first failure, and the loop still runs on so that the joined buffer is
        // complete.
        if (firstRejected.isEmpty() && !isWellFormedUtf8(one))
            firstRejected = hex(one);
        all += one;
    }
    QVERIFY2(firstRejected.isEmpty(), firstRejected.constData());
    // Checked one by one, the characters never have a neighbour. The joined buffer also tests that
    // the checker steps from each character exactly to the start of the next.
    QVERIFY(isWellFormedUtf8(all));
}

void Utf8Test::shouldRejectEverySurrogate()
{
    QByteArray firstAccepted;
    for (std::uint32_t value = 0xD800; value <= 0xDFFF; ++value) {
        const QByteArray one = encode(value);
        // Makes sure the rejection is about the surrogate itself and not about a malformed length
        // from encode: D800 must come out as ED A0 80.
        QCOMPARE(one.size(), 3);
        if (firstAccepted.isEmpty() && isWellFormedUtf8(one))
            firstAccepted = hex(one);
    }
    QVERIFY2(firstAccepted.isEmpty(), firstAccepted.constData());
}

void Utf8Test::shouldAgreeWithReferenceDecoder_data()
{
    QTest::addColumn<ByteChoices>("choices");  // the values each position runs through
    QTest::addColumn<int>("wellFormedCount");
    // No sequence falls under both counts. Of the 256 single bytes 128 are well-formed and 51 cut
    // off; the other 77 are beyond repair.
    QTest::addColumn<int>("cutOffCount");  // ending in a character more bytes could complete

    const QByteArray every = byteRange(0x00, 0xFF);
    // Both sides of every range edge the checker has for a continuation byte.
    const QByteArray edges("\x00\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xFF", 10);

    // ASCII; cut off: the leads C2..DF, E0..EF and F0..F4.
    QTest::newRow("every byte") << ByteChoices{every} << 128 << 30 + 16 + 5;
    // ASCII pairs, and C2..DF with a continuation byte; cut off: ASCII and a lead, or a lead of
    // three or four bytes with a second byte in its range (E0: A0..BF, ED: 80..9F, F0: 90..BF,
    // F4: 80..8F, the others 80..BF).
    QTest::newRow("every 2-byte sequence")
        << ByteChoices{every, every} << 128 * 128 + 30 * 64
        << 128 * (30 + 16 + 5) + (32 + 12 * 64 + 32 + 2 * 64) + (48 + 3 * 64 + 16);
    // Every code point from 800 to FFFF but the surrogates.
    QTest::newRow("every 3-byte sequence led by E0..EF")
        << ByteChoices{byteRange(0xE0, 0xEF), every, every} << 0x10000 - 0x800 - 0x800 << 0;
    // The first three bytes of every 4-byte form, and what looks like them.
    QTest::newRow("every 3-byte sequence led by F0..F7")
        << ByteChoices{byteRange(0xF0, 0xF7), every, every} << 0 << (48 + 3 * 64 + 16) * 64;
    // F0: 90..BF, F1..F3: 80..BF, F4: 80..8F; six continuation edges for each byte after.
    QTest::newRow("4-byte sequences led by F0..F7 at the edges")
        << ByteChoices{byteRange(0xF0, 0xF7), every, edges, edges} << (48 + 3 * 64 + 16) * 6 * 6
        << 0;
}

void Utf8Test::shouldAgreeWithReferenceDecoder()
{
    QFETCH(ByteChoices, choices);
    QFETCH(int, wellFormedCount);
    QFETCH(int, cutOffCount);

    const int length = choices.size();
    // One index per position into its list of choices. Each list needs at least one byte, since
    // index 0 is read before any size is compared.
    QVector<int> at(length, 0);
    QByteArray sequence(length, '\0');
    int wellFormed = 0;
    int cutOff = 0;
    QByteArray firstDisagreement;
    QByteArray firstTailDisagreement;
    for (;;) {
        for (int k = 0; k < length; ++k)
            sequence[k] = choices.at(k).at(at[k]);
        const bool expected = referenceWellFormed(
            reinterpret_cast<const unsigned char*>(sequence.constData()), length);
        if (expected)
            ++wellFormed;
        // Stops calling the checker after the first disagreement, while the reference goes on so
        // that the totals stay complete.
        if (firstDisagreement.isEmpty() && isWellFormedUtf8(sequence) != expected)
            firstDisagreement = hex(sequence);
        const int tail =
            referenceTail(reinterpret_cast<const unsigned char*>(sequence.constData()), length);
        if (tail > 0)
            ++cutOff;
        if (firstTailDisagreement.isEmpty() && incompleteUtf8Tail(sequence) != tail)
            firstTailDisagreement = hex(sequence) + " gives " +
                                    QByteArray::number(incompleteUtf8Tail(sequence)) +
                                    ", the reference " + QByteArray::number(tail);
        // Counts like an odometer: the last position moves fastest, and one that runs out returns
        // to 0 and carries to its left. With two full byte lists, 00 FF is followed by 01 00. A
        // carry out of the first position leaves k at -1, when all combinations are done.
        int k = length - 1;
        while (k >= 0 && ++at[k] == choices.at(k).size())
            at[k--] = 0;
        if (k < 0)
            break;
    }
    QVERIFY2(firstDisagreement.isEmpty(), firstDisagreement.constData());
    QVERIFY2(firstTailDisagreement.isEmpty(), firstTailDisagreement.constData());
    // The totals check the reference against counts worked out by hand, so a mistake shared by
    // both decoders would still show up.
    QCOMPARE(wellFormed, wellFormedCount);
    QCOMPARE(cutOff, cutOffCount);
}

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(Utf8Test)
#include "tst_utf8.moc"
