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
    const QByteArray window = m_tail + arrived.left(arrived.size() - unfinished);
    if (window.contains(m_expected))
        return m_state = State::Seen;
    m_tail = window.right(m_expected.size() - 1);
    return m_state;
}
