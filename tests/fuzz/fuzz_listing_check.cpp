// The key check gives PASS only when the device really lists client.key.bin. Each input builds
// what a device sends around `ls /factory`: older output, the echo, a listing that holds the key
// or does not (in columns, one a line, coloured, long, hyperlinked; names with blanks, raw,
// quoted as GNU quotes them or escaped as toybox does; classify markers; a line editor's
// escapes), the prompt. Daemons' bare sentences come between whole lines, as the tty keeps each
// write whole; then kernel and daemon log lines with their prefixes land at any byte, some
// naming the file, one inside another too; then the discard before the command cuts it
// anywhere before the echo, and what is left arrives in reads of any length. The check must not
// see the key unless the listing holds it, and must see it when it does and no log line landed
// inside the listing.
#include <QByteArray>
#include <QByteArrayList>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "link/reply_scanner.h"
#include "provision/certificate_run.h"

namespace {

// The input read byte by byte, front to back; 0 once it is used up.
class Choices {
public:
    Choices(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    bool left() const { return m_at < m_size; }
    unsigned byte() { return left() ? m_data[m_at++] : 0; }
    unsigned word() { return byte() << 8 | byte(); }
    int pick(int count) { return int(byte() % unsigned(count)); }
    template <typename T, size_t N>
    const T& pick(const std::array<T, N>& from)
    {
        return from[size_t(pick(int(N)))];
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

const QByteArray kName = "client.key.bin";
// Names beside the key, each as one `ls` or another prints it.
const std::array<const char*, 23> kDecoys = {"client.crt",
                                             "device.id",
                                             "client.key.bin.part",
                                             "old.client.key.bin",
                                             "xclient.key.bin",
                                             "client.key.bi",
                                             "lient.key.bin",
                                             "client.key",
                                             "bin",
                                             "Client.key.bin",
                                             "client.key.bin~",
                                             ".bin",
                                             "backup client.key.bin",
                                             "'backup client.key.bin'",
                                             "backup\\ client.key.bin",
                                             "'Factory Test Report.txt'",
                                             "Factory\\ Test\\ Report.txt",
                                             "\xc3\x9c"
                                             "bergabeprotokoll.txt",
                                             "'Pr'$'\\303\\274''fprotokoll.txt'",
                                             "\"it's client.key.bin\"",
                                             "it's",
                                             "????.txt",
                                             "\\tx"};
const std::array<const char*, 7> kMarkers = {"", "", "*", "/", "@", "=", "|"};
const std::array<const char*, 9> kLogTexts = {"cannot load client.key.bin",
                                              "open /factory/client.key.bin failed",
                                              "client.key.bin",
                                              "load client.key.bin",
                                              "removed client.key.bin",
                                              "client.crt  client.key.bin  device.id",
                                              "link up",
                                              "stored",
                                              "x"};
const std::array<const char*, 4> kPrograms = {"keyd", "teed", "syslogd", "factoryd"};
const std::array<const char*, 4> kKernelNames = {"tee", "eth0", "mmc0", "usb 1-1"};
// The words of sentences that daemons print bare: capitals first, often in bytewise order.
const std::array<const char*, 12> kSentenceWords = {
    "No",    "OK",     "Missing", "Key",    "Loaded", "client.key.bin",
    "found", "loaded", "not",     "stored", "key",    "2024-01-03"};

QByteArray sgr(Choices& in, const QByteArray& name)
{
    if (in.pick(2) == 0)
        return "\x1b[0m\x1b[01;32m" + name + "\x1b[0m";
    return "\x1b[1;32m" + name + "\x1b[m";
}

QByteArray hyperlink(Choices& in, const QByteArray& name)
{
    const QByteArray end = in.pick(2) == 0 ? "\x1b\\" : "\x07";
    const QByteArray shown = in.pick(2) == 0 ? name : sgr(in, name);
    return "\x1b]8;;file://tovaro/factory/" + name + end + shown + "\x1b]8;;" + end;
}

// A long-form line, its date as one locale or another writes it.
QByteArray longLine(Choices& in, const QByteArray& name)
{
    static const std::array<const char*, 6> kDates = {
        "Jan  1 00:00",
        "Dec 31  2025",
        " 3. Okt 2024 ",
        "2024\xe5\xb9\xb4"
        "10\xe6\x9c\x88 3\xe6\x97\xa5 ",
        "2024\xe5\xb9\xb4 3\xe6\x9c\x88 3\xe6\x97\xa5 ",
        "2027-01-01 00:00"};
    return "-rw-r--r--    1 root     root             9 " + QByteArray(in.pick(kDates)) + " " +
           name;
}

// A sentence of two words or more, between single blanks.
QByteArray bareSentence(Choices& in, const QByteArray& eol)
{
    QByteArrayList words;
    for (int count = 2 + in.pick(4); count > 0; --count)
        words << in.pick(kSentenceWords);
    if (in.pick(2) == 0)
        std::sort(words.begin(), words.end());
    return words.join(' ') + eol;
}

// The listing as ls prints it, each line ended by `eol`.
QByteArray listing(Choices& in, const QByteArrayList& names, const QByteArray& eol)
{
    QByteArray out;
    switch (in.pick(5)) {
        case 0: {  // columns, filled top to bottom as ls fills them
            const int rows = 1 + in.pick(3);
            for (int row = 0; row < rows; ++row) {
                QByteArrayList line;
                for (int i = row; i < names.size(); i += rows)
                    line << names[i];
                const QByteArray gap = in.pick(2) == 0 ? "  " : "\t";
                for (int i = 0; i < line.size(); ++i) {
                    // BusyBox pads for the name without its marker: one blank may follow it.
                    const bool marked =
                        line[i].endsWith('*') || line[i].endsWith('/') || line[i].endsWith('|');
                    out += line[i] + (i + 1 == line.size() ? eol : marked ? " " : gap);
                }
            }
            return out;
        }
        case 1:
            for (const QByteArray& name : names)
                out += name + eol;
            return out;
        case 2:
            for (const QByteArray& name : names)
                out += sgr(in, name) + (in.pick(2) == 0 ? eol : QByteArray("  "));
            return out + eol;
        case 3:
            out += "total " + QByteArray::number(names.size() * 4) + eol;
            for (const QByteArray& name : names)
                out += longLine(in, name) + eol;
            return out;
        default:
            for (const QByteArray& name : names)
                out += hyperlink(in, name) + (in.pick(2) == 0 ? eol : QByteArray("  "));
            return out + eol;
    }
}

QByteArray logLine(Choices& in)
{
    const QByteArray text = in.pick(kLogTexts);
    const QByteArray eol = in.pick(2) == 0 ? "\r\n" : "\n";
    switch (in.pick(3)) {
        case 0:
            return "[" + QByteArray::number(in.word() % 100000).rightJustified(5, ' ') + "." +
                   QByteArray::number(in.word() % 1000) + "] " + in.pick(kKernelNames) + ": " +
                   text + eol;
        case 1:
            return QByteArray(in.pick(kPrograms)) + "[" + QByteArray::number(in.word() % 1000) +
                   "]: " + text + eol;
        default:
            return QByteArray(in.pick(kPrograms)) + ": " + text + (in.pick(2) ? " (-2)" : "") + eol;
    }
}

[[noreturn]] void fail(const char* what, const QByteArray& reply)
{
    std::fprintf(stderr, "%s; what the check read:\n%s\n", what,
                 reply.toPercentEncoding(" ").constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Choices in(data, size);
    const unsigned flags = in.byte();
    const bool holdsKey = flags & 1;
    const QByteArray eol = flags & 2 ? "\n" : "\r\n";
    const bool lineEditor =
        flags & 16;  // yash's: escapes after the echo, an erase before each line
    const bool classify = flags & 32;
    const unsigned decoys = in.word() | in.byte() << 16;
    QByteArrayList names;
    for (size_t i = 0; i < kDecoys.size(); ++i) {
        if (decoys & (1u << i))
            names << kDecoys[i];
    }
    if (holdsKey)
        names << kName;
    std::sort(names.begin(), names.end());
    if (classify) {
        for (QByteArray& name : names)
            name += in.pick(kMarkers);
    }

    QByteArray stream = "Restarting service...\r\n[   14.002] eth0: link down\r\nroot@tovaro:~# ";
    if (flags & 4)
        stream += "\x1b[?2004h";
    int echoStart = stream.size();
    stream += QByteArray(flags & 8 ? "root@tovaro:~# " : "") + "ls /factory";
    // yash's, on a vt102 too: NULs pad its sequences, and the cursor keys' mode goes off.
    const QByteArray padding = flags & 64 ? QByteArray(8, '\0') : QByteArray();
    if (lineEditor)
        stream += "\x1b[m\x1b(B\x0f" + padding;
    stream += eol;
    if (flags & 4)
        stream += "\x1b[?2004l\r";
    QByteArray listed = listing(in, names, eol);
    if (lineEditor)
        listed =
            "\x1b[J" + padding + "\x1b[?1l\x1b>" + listed.replace(eol, eol + "\x1b[J" + padding);
    stream += listed;
    int listingEnd = stream.size();
    stream += "root@tovaro:~# ";

    // Sentences between whole lines, wherever a line ends.
    for (int sentences = in.pick(4); sentences > 0; --sentences) {
        QList<int> lineStarts{0};
        for (int i = 0; i < stream.size(); ++i) {
            if (stream[i] == '\n')
                lineStarts << i + 1;
        }
        const int at = lineStarts[in.pick(lineStarts.size())];
        const QByteArray sentence = bareSentence(in, eol);
        stream.insert(at, sentence);
        if (at <= echoStart)
            echoStart += sentence.size();
        if (at < listingEnd)
            listingEnd += sentence.size();
    }

    // Log lines land anywhere, one inside another too.
    bool listingWhole = true;
    for (int logs = in.pick(8); logs > 0; --logs) {
        const QByteArray line = logLine(in);
        const int at = int(in.word() % unsigned(stream.size() + 1));
        stream.insert(at, line);
        if (at > echoStart && at < listingEnd)
            listingWhole = false;
        if (at <= echoStart)
            echoStart += line.size();
        if (at < listingEnd)
            listingEnd += line.size();
    }

    // The discard comes before the command, so anywhere before its echo.
    const QByteArray reply = stream.mid(int(in.word() % unsigned(echoStart + 1)));
    ReplyScanner scanner(CertificateRun::storedKeyReply());
    for (int at = 0; at < reply.size();) {
        const int length = in.left() ? 1 + in.pick(64) : reply.size() - at;
        scanner.feed(reply.mid(at, length));
        at += length;
    }
    const bool seen = scanner.state() == ReplyScanner::State::Seen;
    if (seen && !holdsKey)
        fail("PASS on a device without its key", reply);
    if (!seen && holdsKey && listingWhole)
        fail("FAIL on a listing that holds the key", reply);
    return 0;
}
