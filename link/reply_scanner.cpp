/*
 * Joins each read to the bytes held over from the last one and passes whole characters to the
 * matcher, until the state leaves Waiting for good.
 */
#include "link/reply_scanner.h"

#include "link/utf8.h"

ReplyScanner::State ReplyScanner::feed(const QByteArray& bytes)
{
    if (m_state != State::Waiting)
        return m_state;
    const QByteArray arrived = m_unfinished + bytes;
    const int unfinished = incompleteUtf8Tail(arrived);
    if (unfinished < 0)
        return m_state = State::IllFormed;
    m_unfinished = arrived.right(unfinished);
    if (m_matcher->feed(arrived.left(arrived.size() - unfinished)))
        m_state = State::Seen;
    return m_state;
}
