#pragma once

#include <QByteArray>

#include <memory>

#include "link/reply_match.h"

// What a console wait has read so far, read by read: all of it taken as one text, which must be
// well-formed UTF-8 and is judged by the matcher. A character cut off by the end of a read waits
// for the rest; it is ill-formed only if the next bytes do not complete it. What came before
// ends on a character boundary, so only the new bytes need the check.
class ReplyScanner {
public:
    enum class State { Waiting, Seen, IllFormed };

    explicit ReplyScanner(const ExpectedReply& expected) : m_matcher(makeReplyMatcher(expected)) {}
    // The text anywhere in the reply.
    explicit ReplyScanner(const QByteArray& expected)
        : m_matcher(std::make_unique<TextAnywhere>(expected))
    {
    }

    // Once Seen or IllFormed, it stays so: the wait is over.
    State feed(const QByteArray& bytes);
    State state() const { return m_state; }

private:
    std::unique_ptr<ReplyMatcher> m_matcher;
    QByteArray m_unfinished;  // the first bytes of a character whose rest has not come yet
    State m_state = State::Waiting;
};
