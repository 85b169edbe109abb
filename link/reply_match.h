#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <utility>

// What a console wait waits for: a text, and what makes it count as arrived.
struct ExpectedReply {
    enum class Kind {
        Anywhere,    // anywhere in the reply, also inside a longer word or a log line
        ListedName,  // as a whole entry of a directory listing, and nowhere else
    };
    static ExpectedReply anywhere(QString text) { return {std::move(text), Kind::Anywhere, {}}; }
    // `command` is the one the listing answers, as the device echoes it.
    static ExpectedReply listedName(QString name, QString command)
    {
        return {std::move(name), Kind::ListedName, std::move(command)};
    }

    QString text;
    Kind kind = Kind::Anywhere;
    QString command;  // ListedName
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

// The expected name as one entry of a listing, read line by line (link/listing_line.h has the
// rules). Only lines after the command's first echo count, and only until a line that is no
// listing: a log line that came inside a listing line leaves the rest of that line looking like
// a line of its own. A line is judged once its LF has come.
class ListedNameMatcher final : public ReplyMatcher {
public:
    // Longer lines are no listing of a device's /factory.
    static constexpr int kMaxLine = 4096;

    ListedNameMatcher(QByteArray name, QByteArray command)
        : m_name(std::move(name)), m_command(std::move(command))
    {
    }
    bool feed(const QByteArray& text) override;

private:
    void endLine();

    QByteArray m_name;
    QByteArray m_command;
    QByteArray m_line;         // the line so far, without its LF
    bool m_tooLong = false;    // the line so far is longer than kMaxLine
    bool m_echoed = false;     // the command's echo has come
    bool m_inListing = false;  // since the echo, every line was a listing line or blank
    bool m_seen = false;
};
