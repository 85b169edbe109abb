#include "link/reply_scanner.h"

#include "link/utf8.h"

ReplyScanner::State ReplyScanner::feed(const QByteArray& bytes)
{
    if (m_state != State::Waiting)
        return m_state;
    if (!isWellFormedUtf8(bytes))
        return m_state = State::IllFormed;
    const QByteArray window = m_tail + bytes;
    if (window.contains(m_expected))
        return m_state = State::Seen;
    m_tail = window.right(m_expected.size() - 1);
    return m_state;
}
