#include "link/listing_line.h"

#include <QByteArrayList>

#include <algorithm>
#include <optional>

#include "link/console_bytes.h"
#include "link/shown_line.h"

using namespace console_bytes;

namespace {

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

int digitValue(char c)
{
    if (isDigit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBareByte(char c)
{
    return inRange(c, 0x80, 0xff) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           isDigit(c) || isOneOf(c, "._-+@%#~,=?");
}

bool isNumber(const QByteArray& word, int minDigits = 1, int maxDigits = 20)
{
    return word.size() >= minDigits && word.size() <= maxDigits &&
           std::all_of(word.begin(), word.end(), isDigit);
}

// Names that every `ls` prints as they stand.
bool needsNoQuotes(const QByteArray& name)
{
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || isOneOf(c, "._-");
    });
}

// What stops an entry.
enum class Until {
    Gap,    // two blanks or a tab: the columns of a short listing
    Arrow,  // " -> ": the target of a link in the long form
    End,    // the line's end: the name of the long form
};

// Reads the name of the entry that starts at `at` and moves `at` past it; nothing when it is no
// name that `ls` prints.
class EntryReader {
public:
    EntryReader(const QByteArray& text, int& at, Until until)
        : m_text(text), m_at(at), m_until(until)
    {
    }

    std::optional<QByteArray> read()
    {
        while (!stopsAt(m_at)) {
            const char c = m_text[m_at];
            bool read = false;
            if (isOneOf(c, "/*@|=>") && !m_name.isEmpty() && endsWithMarker(c)) {
                ++m_at;  // a classify marker
                break;
            }
            // BusyBox and toybox print a quote in a name as it stands: one that no other quote
            // closes on the line is part of the name.
            const bool closed = (c == '\'' || c == '"') && m_text.indexOf(c, m_at + 1) > m_at;
            if (c == '\'' && closed)
                read = singleQuoted();
            else if (c == '$' && m_text.mid(m_at + 1, 1) == "'")
                read = ansiQuoted();
            else if (c == '"' && closed)
                read = doubleQuoted();
            else if (c == '\\')
                read = escaped();
            else if (c == ' ' || isBareByte(c) || c == '\'' || c == '"')
                read = bare();
            if (!read)
                return std::nullopt;
        }
        if (m_name.isEmpty() || (m_quoted && needsNoQuotes(m_name)) || m_name.contains('/') ||
            m_name.contains('\0'))
            return std::nullopt;
        return m_name;
    }

private:
    bool stopsAt(int i) const
    {
        if (i >= m_text.size())
            return true;
        switch (m_until) {
            case Until::Gap:
                return m_text[i] == '\t' ||
                       (m_text[i] == ' ' && (i + 1 >= m_text.size() || isBlank(m_text[i + 1])));
            case Until::Arrow:
                return m_text.mid(i, 4) == " -> ";
            case Until::End:
                return false;
        }
        return true;
    }

    // Whether the marker `c` at m_at ends the entry. BusyBox pads its columns for the names
    // without their markers, so after one a single blank can part two entries. A name holds
    // `/` never and `*`, `|`, `>` hardly ever; `@` and `=` it may.
    bool endsWithMarker(char c) const
    {
        if (stopsAt(m_at + 1))
            return true;
        return m_until == Until::Gap && isOneOf(c, "/*|>") && m_text.mid(m_at + 1, 1) == " ";
    }

    bool bare()
    {
        m_name += m_text[m_at++];
        return true;
    }

    // 'text': every byte as it stands.
    bool singleQuoted()
    {
        const int close = m_text.indexOf('\'', m_at + 1);
        if (close < 0)
            return false;
        const QByteArray text = m_text.mid(m_at + 1, close - m_at - 1);
        if (text.contains('\t'))
            return false;
        m_name += text;
        m_at = close + 1;
        m_quoted = true;
        return true;
    }

    // "text": GNU's choice for a name with a single quote; a backslash only before " \ $ `.
    bool doubleQuoted()
    {
        for (int i = m_at + 1; i < m_text.size(); ++i) {
            const char c = m_text[i];
            if (c == '"') {
                m_at = i + 1;
                m_quoted = true;
                return true;
            }
            if (c == '\\' && i + 1 < m_text.size() && isOneOf(m_text[i + 1], "\"\\$`"))
                m_name += m_text[++i];
            else if (isOneOf(c, "\\$`\t"))
                return false;
            else
                m_name += c;
        }
        return false;
    }

    // $'text' with C's escapes: GNU's form for bytes a terminal does not show.
    bool ansiQuoted()
    {
        int i = m_at + 2;
        while (i < m_text.size()) {
            const char c = m_text[i++];
            if (c == '\'') {
                m_at = i;
                m_quoted = true;
                return true;
            }
            if (c == '\t')
                return false;
            if (c != '\\') {
                m_name += c;
                continue;
            }
            if (i >= m_text.size())
                return false;
            const char e = m_text[i++];
            if (isOctal(e)) {
                i = number(i - 1, 3, 8);
            } else if (e == 'x' && i < m_text.size() && digitValue(m_text[i]) >= 0) {
                i = number(i, 2, 16);
            } else if (const auto byte = cEscape(e)) {
                m_name += *byte;
            } else {
                return false;
            }
        }
        return false;
    }

    // \c: toybox's and `ls -b`'s escape of a blank or another byte (C's `\t`, `\n`... for
    // control bytes), or \ooo.
    bool escaped()
    {
        if (m_at + 1 >= m_text.size())
            return false;
        const char e = m_text[m_at + 1];
        if (isOctal(e)) {
            m_at = number(m_at + 1, 3, 8);
        } else if (const auto byte = cEscape(e)) {
            m_name += *byte;
            m_at += 2;
        } else if (inRange(e, 0x20, 0x7e)) {
            m_name += e;
            m_at += 2;
        } else {
            return false;
        }
        m_quoted = true;
        return true;
    }

    // The byte that C writes as a backslash and `letter`.
    static std::optional<char> cEscape(char letter)
    {
        static constexpr char kEscapes[] =
            "a\ab\be\x1b"
            "E\x1b"
            "f\fn\nr\rt\tv\v\\\\''\"\"??";
        for (const char* p = kEscapes; *p; p += 2) {
            if (*p == letter)
                return p[1];
        }
        return std::nullopt;
    }

    // Appends the byte whose up to `digits` digits in `base` start at `i`; where they end.
    int number(int i, int digits, int base)
    {
        int value = 0;
        for (int n = 0; n < digits && i < m_text.size(); ++n, ++i) {
            const int digit = digitValue(m_text[i]);
            if (digit < 0 || digit >= base)
                break;
            value = value * base + digit;
        }
        m_name += char(value & 0xff);
        return i;
    }

    const QByteArray& m_text;
    int& m_at;
    const Until m_until;
    QByteArray m_name;
    bool m_quoted = false;  // quotes or escapes were used
};

std::optional<QByteArray> readEntry(const QByteArray& text, int& at, Until until)
{
    return EntryReader(text, at, until).read();
}

// The entries of a short listing's line.
std::optional<QByteArrayList> listedNames(const QByteArray& shown)
{
    QByteArrayList names;
    for (int at = 0;;) {
        while (at < shown.size() && isBlank(shown[at]))
            ++at;
        if (at >= shown.size())
            return names;
        const auto name = readEntry(shown, at, Until::Gap);
        if (!name)
            return std::nullopt;
        names << *name;
    }
}

bool isMode(const QByteArray& word)
{
    if (word.size() != 10 && word.size() != 11)
        return false;
    if (!isOneOf(word[0], "-bcdlps"))
        return false;
    for (int i = 1; i < 10; ++i) {
        if (!isOneOf(word[i], "-rwxsStT"))
            return false;
    }
    return word.size() == 10 || isOneOf(word[10], ".+@");
}

bool isLetterOrWide(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || inRange(c, 0x80, 0xff);
}

bool isClockTime(const QByteArray& word)
{
    const int colon = word.indexOf(':');
    return colon > 0 && isNumber(word.left(colon), 1, 2) && isNumber(word.mid(colon + 1), 2, 2);
}

bool isTimeOrYear(const QByteArray& word)
{
    return isClockTime(word) || isNumber(word, 4, 4);
}

bool isIsoDate(const QByteArray& word)
{
    return word.size() == 10 && word[4] == '-' && word[7] == '-' && isNumber(word.left(4)) &&
           isNumber(word.mid(5, 2)) && isNumber(word.mid(8, 2));
}

// "Oct", "Okt", "Mär": the locale's short name of a month.
bool isMonthName(const QByteArray& word)
{
    const QByteArray name = word.endsWith('.') ? word.chopped(1) : word;
    return name.size() >= 2 && name.size() <= 9 &&
           std::all_of(name.begin(), name.end(), isLetterOrWide);
}

// Digits, each group followed by a word beyond ASCII: "3日", "10月", "2024年10月".
bool isWideNumbered(const QByteArray& word, int groups)
{
    int at = 0;
    for (int group = 0; group < groups; ++group) {
        const int digits = at;
        while (at < word.size() && isDigit(word[at]))
            ++at;
        const int wide = at;
        while (at < word.size() && inRange(word[at], 0x80, 0xff))
            ++at;
        if (at - digits > 12 || wide == digits || at == wide)
            return false;
    }
    return at == word.size();
}

// "3", "3." (de_DE) or "3日" (zh_CN).
bool isDay(const QByteArray& word)
{
    return isNumber(word.endsWith('.') ? word.chopped(1) : word, 1, 2) || isWideNumbered(word, 1);
}

// How many words a long-form line's date takes, as the locales write it, or 0 when `words` do
// not start with one: "Oct  3 10:00", "Oct  3  2024", " 3. Okt 10:00", "10月  3日 10:00",
// "2024年10月 3日", "2024年 3月 3日", "2024-10-03 10:00".
int dateWords(const QByteArrayList& words)
{
    if (isIsoDate(words[0]) && isClockTime(words[1]))
        return 2;
    if (isWideNumbered(words[0], 2) && isDay(words[1]))
        return 2;
    // GNU pads a one-digit month: "2024年 3月 3日".
    if (isWideNumbered(words[0], 1) && isWideNumbered(words[1], 1) && isWideNumbered(words[2], 1))
        return 3;
    const bool monthFirst =
        (isMonthName(words[0]) || isWideNumbered(words[0], 1)) && isDay(words[1]);
    const bool dayFirst = isDay(words[0]) && isMonthName(words[1]);
    return (monthFirst || dayFirst) && isTimeOrYear(words[2]) ? 3 : 0;
}

bool isUser(const QByteArray& word)
{
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), isBareByte);
}

// The next word of `text` from `at`, between blanks; `at` moves past it.
QByteArray nextWord(const QByteArray& text, int& at)
{
    while (at < text.size() && isBlank(text[at]))
        ++at;
    const int start = at;
    while (at < text.size() && !isBlank(text[at]))
        ++at;
    return text.mid(start, at - start);
}

// The name of a long-form line: mode, links, owner, group, size, the date as the locale writes
// it, then the name and, for a link, "-> target". Every field is checked, so a log line glued
// into one breaks the form.
std::optional<QByteArray> longFormName(const QByteArray& shown)
{
    int at = 0;
    QByteArrayList fields;
    QList<int> ends;
    for (int i = 0; i < 8; ++i) {
        fields << nextWord(shown, at);
        ends << at;
    }
    if (!isMode(fields[0]) || !isNumber(fields[1]) || !isUser(fields[2]) || !isUser(fields[3]) ||
        !isNumber(fields[4]))
        return std::nullopt;
    const int date = dateWords(fields.mid(5));
    if (date == 0)
        return std::nullopt;
    at = ends[4 + date];
    while (at < shown.size() && isBlank(shown[at]))
        ++at;
    const bool link = fields[0][0] == 'l';
    const auto name = readEntry(shown, at, link ? Until::Arrow : Until::End);
    if (!name)
        return std::nullopt;
    if (link && shown.mid(at + 4).trimmed().isEmpty())
        return std::nullopt;
    return name;
}

}  // namespace

ListingLine readListingLine(const QByteArray& line)
{
    const auto shown = shownListingText(line);
    if (!shown)
        return {};
    const QByteArray text = shown->trimmed();
    if (text.isEmpty())
        return {ListingLine::Kind::Blank, {}};
    if (isMode(text.left(text.indexOf(' ')))) {
        if (const auto name = longFormName(text))
            return {ListingLine::Kind::Listing, {*name}};
        return {};
    }
    const auto names = listedNames(text);
    if (!names)
        return {};
    return {ListingLine::Kind::Listing, *names};
}

bool isEchoOf(const QByteArray& line, const QByteArray& command)
{
    const QByteArray shown = shownText(line).trimmed();
    // Whatever stands before it: a prompt, or the rest of a line that the discard cut.
    return !command.isEmpty() && shown.endsWith(command);
}
