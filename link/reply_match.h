#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

// What a console wait waits for: a text, and what makes it count as arrived.
struct ExpectedReply {
    enum class Kind {
        Anywhere,      // anywhere in the reply, also inside a longer word or a log line
        ListingEntry,  // as a whole entry of a directory listing, and nowhere else
    };
    QString text;
    Kind kind = Kind::Anywhere;
};

// Judges a reply as its well-formed text arrives, piece by piece.
class ReplyMatcher {
public:
    virtual ~ReplyMatcher() = default;
    // The next whole characters of the reply; true once the expected text has arrived.
    virtual bool feed(const QByteArray& text) = 0;
};

std::unique_ptr<ReplyMatcher> makeReplyMatcher(const ExpectedReply& expected);

// The expected bytes as a substring. Each piece costs only its own length: a match not there
// before must end in the new bytes.
class TextAnywhere final : public ReplyMatcher {
public:
    explicit TextAnywhere(QByteArray expected) : m_expected(std::move(expected)) {}
    bool feed(const QByteArray& text) override;

private:
    QByteArray m_expected;
    QByteArray m_tail;  // the last bytes read, one fewer than expected
};

// The expected name as one entry of a listing, as `ls` prints it one per line, in columns or
// coloured: bounded on both sides by a line's start or end, a blank, a tab, or an SGR escape
// (ESC [ ... m). A longer name, a path, or the name glued into a log line is no entry. An entry
// is judged once the character after it has arrived. The reply starts a line: it follows the
// command's own line end.
class ListingEntry final : public ReplyMatcher {
public:
    explicit ListingEntry(QByteArray name) : m_name(std::move(name)) {}
    bool feed(const QByteArray& text) override;

private:
    enum class Escape { None, Started, Parameters };
    void endEntry();

    QByteArray m_name;
    QByteArray m_entry;     // the entry so far, at most one byte longer than the name
    bool m_spoilt = false;  // it holds an escape other than SGR, or is longer than the name
    Escape m_escape = Escape::None;
    bool m_seen = false;
};
