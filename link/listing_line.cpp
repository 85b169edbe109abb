#include "link/listing_line.h"

#include <QByteArrayList>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isNameByte(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) ||
           std::strchr("._-+@%#~,=", c) != nullptr;
}

bool isName(const QByteArray& word)
{
    return !word.isEmpty() && std::all_of(word.begin(), word.end(), isNameByte);
}

bool isNumber(const QByteArray& word, int minDigits = 1, int maxDigits = 20)
{
    return word.size() >= minDigits && word.size() <= maxDigits &&
           std::all_of(word.begin(), word.end(), isDigit);
}

// Where the escape at `at` ends, or nothing when it is not one a listing may hold. An escape
// the line's end cuts off is not one either.
std::optional<int> endOfListingEscape(const QByteArray& line, int at)
{
    const int end = line.size();
    if (at + 1 >= end)
        return std::nullopt;
    if (line[at + 1] == '[') {
        int i = at + 2;
        while (i < end && line[i] >= 0x30 && line[i] <= 0x3f)
            ++i;
        const QByteArray parameters = line.mid(at + 2, i - at - 2);
        if (i >= end)
            return std::nullopt;
        const char final = line[i];
        const bool sgr =
            final == 'm' && std::all_of(parameters.begin(), parameters.end(),
                                        [](char c) { return isDigit(c) || c == ';' || c == ':'; });
        const bool bracketedPaste = (final == 'h' || final == 'l') && parameters == "?2004";
        if (sgr || bracketedPaste)
            return i + 1;
        return std::nullopt;
    }
    if (line[at + 1] == ']') {
        if (!line.mid(at + 2).startsWith("8;"))
            return std::nullopt;
        for (int i = at + 2; i < end; ++i) {
            if (line[i] == kBel)
                return i + 1;
            if (line[i] == kEsc)
                return i + 1 < end && line[i + 1] == '\\' ? std::optional<int>(i + 2)
                                                          : std::nullopt;
        }
    }
    return std::nullopt;
}

QByteArray withoutLineEnd(const QByteArray& line)
{
    int end = line.size();
    while (end > 0 && line[end - 1] == '\r')
        --end;
    return line.left(end);
}

// Words with their escapes taken out, or nothing when the line holds what no listing holds.
std::optional<QByteArrayList> listingWords(const QByteArray& wholeLine)
{
    const QByteArray line = withoutLineEnd(wholeLine);
    const int end = line.size();
    QByteArrayList words;
    QByteArray word;
    bool shown = false;  // text on the line so far, which a CR would go back over
    const auto endWord = [&] {
        if (!word.isEmpty())
            words << word;
        word.clear();
    };
    for (int i = 0; i < end;) {
        const char c = line[i];
        if (c == kEsc) {
            const auto next = endOfListingEscape(line, i);
            if (!next)
                return std::nullopt;
            endWord();
            i = *next;
            continue;
        }
        if (c == '\r' && shown)
            return std::nullopt;
        if (c == ' ' || c == '\t' || c == '\r') {
            endWord();
        } else if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
            return std::nullopt;
        } else {
            word += c;
            shown = true;
        }
        ++i;
    }
    endWord();
    return words;
}

QByteArray sortKey(const QByteArray& name)
{
    QByteArray key;
    for (const char c : name) {
        if (c >= 'A' && c <= 'Z')
            key += char(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || isDigit(c) || static_cast<unsigned char>(c) >= 0x80)
            key += c;
    }
    return key;
}

bool isSorted(const QByteArrayList& names)
{
    const bool bytewise = std::is_sorted(names.begin(), names.end());
    QByteArrayList keys;
    for (const QByteArray& name : names)
        keys << sortKey(name);
    return bytewise || std::is_sorted(keys.begin(), keys.end());
}

bool isMode(const QByteArray& word)
{
    if (word.size() != 10 && word.size() != 11)
        return false;
    if (!std::strchr("-bcdlps", word[0]))
        return false;
    for (int i = 1; i < 10; ++i) {
        if (!std::strchr("-rwxsStT", word[i]))
            return false;
    }
    return word.size() == 10 || std::strchr(".+@", word[10]);
}

bool isMonth(const QByteArray& word)
{
    static constexpr std::array<const char*, 12> kMonths = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return std::any_of(kMonths.begin(), kMonths.end(),
                       [&](const char* month) { return word == month; });
}

bool isClockTime(const QByteArray& word)
{
    const int colon = word.indexOf(':');
    return colon > 0 && isNumber(word.left(colon), 1, 2) && isNumber(word.mid(colon + 1), 2, 2);
}

bool isIsoDate(const QByteArray& word)
{
    return word.size() == 10 && word[4] == '-' && word[7] == '-' && isNumber(word.left(4)) &&
           isNumber(word.mid(5, 2)) && isNumber(word.mid(8, 2));
}

// The name of a long-form line: mode, links, owner, group, size, then "Mon DD HH:MM",
// "Mon DD YYYY" or "YYYY-MM-DD HH:MM", then the name and, for a link, "-> target". Every field
// is checked, so a log line glued into one breaks the form.
std::optional<QByteArray> longFormName(const QByteArrayList& words)
{
    if (words.size() < 8 || !isMode(words[0]) || !isNumber(words[1]) || !isName(words[2]) ||
        !isName(words[3]) || !isNumber(words[4]))
        return std::nullopt;
    int name = 0;
    if (isMonth(words[5]) && words.size() >= 9 && isNumber(words[6], 1, 2) &&
        (isClockTime(words[7]) || isNumber(words[7], 4, 4)))
        name = 8;
    else if (isIsoDate(words[5]) && isClockTime(words[6]))
        name = 7;
    else
        return std::nullopt;
    const bool plain = words.size() == name + 1;
    const bool link = words.size() == name + 3 && words[name + 1] == "->";
    if ((!plain && !link) || !isName(words[name]))
        return std::nullopt;
    return words[name];
}

}  // namespace

ListingLine readListingLine(const QByteArray& line)
{
    const auto words = listingWords(line);
    if (!words)
        return {};
    if (words->isEmpty())
        return {ListingLine::Kind::Blank, {}};
    if (isMode(words->front())) {
        if (const auto name = longFormName(*words))
            return {ListingLine::Kind::Listing, {*name}};
        return {};
    }
    if (words->size() == 2 && words->front() == "total" && isNumber(words->back()))
        return {ListingLine::Kind::Listing, {}};
    if (!std::all_of(words->begin(), words->end(), isName) || !isSorted(*words))
        return {};
    return {ListingLine::Kind::Listing, *words};
}

bool isEchoOf(const QByteArray& line, const QByteArray& command)
{
    // What the terminal shows: escapes are not, and a CR starts the line afresh.
    const QByteArray text = withoutLineEnd(line);
    QByteArray shown;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == kEsc && i + 1 < text.size() && text[i + 1] == '[') {
            i += 2;
            while (i < text.size() && !(text[i] >= 0x40 && text[i] <= 0x7e))
                ++i;
        } else if (c == kEsc && i + 1 < text.size() && text[i + 1] == ']') {
            i += 2;
            while (i < text.size() && text[i] != kBel &&
                   !(text[i] == kEsc && i + 1 < text.size() && text[i + 1] == '\\'))
                ++i;
            if (i < text.size() && text[i] == kEsc)
                ++i;
        } else if (c == kEsc) {
            ++i;
        } else if (c == '\r') {
            shown.clear();
        } else {
            shown += c;
        }
    }
    while (shown.endsWith(' '))
        shown.chop(1);
    // Whatever stands before it: a prompt, or the rest of a line that the discard cut.
    return !command.isEmpty() && shown.endsWith(command);
}
