#pragma once

#include <QByteArray>

#include <utility>

// What a console wait has read so far, read by read: all of it taken as one text, which must be
// well-formed UTF-8 and is searched for the expected text. Each read costs only its own length:
// a whole that was well-formed ends on a character boundary, so only the new bytes need the
// check, and a match not there before must end in them.
class ReplyScanner {
public:
    enum class State { Waiting, Seen, IllFormed };

    explicit ReplyScanner(QByteArray expected) : m_expected(std::move(expected)) {}

    // Once Seen or IllFormed, it stays so: the wait is over.
    State feed(const QByteArray& bytes);
    State state() const { return m_state; }

private:
    QByteArray m_expected;
    QByteArray m_tail;  // the last bytes read, one fewer than the expected text
    State m_state = State::Waiting;
};
