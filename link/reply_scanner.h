#pragma once

#include <QByteArray>

#include <utility>

// What a console wait has read so far, read by read: all of it taken as one text, which must be
// well-formed UTF-8 and is searched for the expected text. A character cut off by the end of a
// read waits for the rest; it is ill-formed only if the next bytes do not complete it. Each read
// costs only its own length: what came before ends on a character boundary, so only the new
// bytes need the check, and a match not there before must end in them.
class ReplyScanner {
public:
    enum class State { Waiting, Seen, IllFormed };

    explicit ReplyScanner(QByteArray expected) : m_expected(std::move(expected)) {}

    // Once Seen or IllFormed, it stays so: the wait is over.
    State feed(const QByteArray& bytes);
    State state() const { return m_state; }

private:
    QByteArray m_expected;
    QByteArray m_tail;        // the last whole characters read, one byte fewer than expected
    QByteArray m_unfinished;  // the first bytes of a character whose rest has not come yet
    State m_state = State::Waiting;
};
