#include "link/shown_line.h"

#include <algorithm>

#include "link/console_bytes.h"

using namespace console_bytes;

namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';
constexpr char kShiftOut = '\x0e';
constexpr char kShiftIn = '\x0f';

QByteArray withoutLineEnd(const QByteArray& line)
{
    int end = line.size();
    while (end > 0 && line[end - 1] == '\r')
        --end;
    return line.left(end);
}

struct Escape {
    int end;        // just past it
    bool listable;  // one that a listing may hold
};

// The escape at `at` (an ESC), read whole as ECMA-48 defines it; nothing when the line's end
// cuts it off or it has bytes that no escape holds.
std::optional<Escape> readEscape(const QByteArray& line, int at)
{
    const int end = line.size();
    int i = at + 1;
    if (i >= end)
        return std::nullopt;
    const char kind = line[i];
    if (kind == '[') {
        const int parametersAt = ++i;
        while (i < end && inRange(line[i], 0x30, 0x3f))
            ++i;
        const QByteArray parameters = line.mid(parametersAt, i - parametersAt);
        const int intermediatesAt = i;
        while (i < end && inRange(line[i], 0x20, 0x2f))
            ++i;
        if (i >= end || !inRange(line[i], 0x40, 0x7e))
            return std::nullopt;
        const char final = line[i];
        const bool sgr =
            final == 'm' && std::all_of(parameters.begin(), parameters.end(),
                                        [](char c) { return isOneOf(c, "0123456789;:"); });
        // Modes of the keyboard, not of what is shown: bracketed paste, the cursor keys.
        const bool inputMode =
            (final == 'h' || final == 'l') && (parameters == "?2004" || parameters == "?1");
        // On a line being written nothing stands right of the cursor: an erase shows nothing.
        const bool erase =
            (final == 'J' || final == 'K') &&
            (parameters.isEmpty() || (parameters.size() == 1 && inRange(parameters[0], '0', '2')));
        const bool plain = i == intermediatesAt;
        return Escape{i + 1, plain && (sgr || inputMode || erase)};
    }
    if (isOneOf(kind, "]PX^_")) {
        // A control string, up to ST (ESC \) or BEL, which xterm takes for ST after OSC.
        const bool hyperlink = kind == ']' && line.mid(i + 1).startsWith("8;");
        for (++i; i < end; ++i) {
            if (line[i] == kBel)
                return Escape{i + 1, hyperlink};
            if (line[i] == kEsc)
                return i + 1 < end && line[i + 1] == '\\' ? std::optional(Escape{i + 2, hyperlink})
                                                          : std::nullopt;
        }
        return std::nullopt;
    }
    // ESC, its intermediate bytes, a final byte.
    const int intermediatesAt = i;
    while (i < end && inRange(line[i], 0x20, 0x2f))
        ++i;
    if (i >= end || !inRange(line[i], 0x30, 0x7e))
        return std::nullopt;
    // ASCII as G0 to G3, which `tput sgr0` and yash send after a line; the keypad's modes.
    const bool ascii =
        i == intermediatesAt + 1 && isOneOf(line[intermediatesAt], "()*+") && line[i] == 'B';
    const bool keypad = i == intermediatesAt && (line[i] == '=' || line[i] == '>');
    return Escape{i + 1, ascii || keypad};
}

// What a terminal shows of `line`; a strict reading gives nothing where the line holds what no
// listing holds.
std::optional<QByteArray> shown(const QByteArray& wholeLine, bool strict)
{
    const QByteArray line = withoutLineEnd(wholeLine);
    QByteArray text;
    for (int i = 0; i < line.size();) {
        const char c = line[i];
        if (c == kEsc) {
            const auto escape = readEscape(line, i);
            if (strict && (!escape || !escape->listable))
                return std::nullopt;
            i = escape ? escape->end : i + 1;
            continue;
        }
        ++i;
        if (c == '\r') {
            // Bash's "ESC [ ? 2004 l CR" before a listing is harmless; text gone back over is
            // not.
            if (strict && !text.trimmed().isEmpty())
                return std::nullopt;
            text.clear();
        } else if (c == '\t' || inRange(c, 0x20, 0x7e) || inRange(c, 0x80, 0xff)) {
            text += c;
        } else if (strict && c != kShiftIn && c != kShiftOut && c != '\0') {
            // NUL pads a slow terminal's sequences (vt102's delays); SI and SO show nothing.
            return std::nullopt;
        }
    }
    return text;
}

}  // namespace

std::optional<QByteArray> shownListingText(const QByteArray& line)
{
    return shown(line, true);
}

QByteArray shownText(const QByteArray& line)
{
    return *shown(line, false);
}
