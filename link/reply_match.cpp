/*
 * Judges a reply piece by piece, keeping between calls what a match split over pieces needs.
 * makeReplyMatcher() picks the matcher: TextAnywhere searches the kept tail joined to the new
 * piece, while ListingEntry steps through the bytes and has endEntry() judge what it gathered at
 * each boundary.
 */
#include "link/reply_match.h"

std::unique_ptr<ReplyMatcher> makeReplyMatcher(const ExpectedReply& expected)
{
    if (expected.kind == ExpectedReply::Kind::ListingEntry)
        return std::make_unique<ListingEntry>(expected.text.toUtf8());
    return std::make_unique<TextAnywhere>(expected.text.toUtf8());
}

bool TextAnywhere::feed(const QByteArray& text)
{
    const QByteArray window = m_tail + text;
    if (window.contains(m_expected))
        return true;
    // Enough for a match split over two pieces: waiting for "login", "xxlog" leaves "xlog", and
    // "in" completes it.
    m_tail = window.right(m_expected.size() - 1);
    return false;
}

bool ListingEntry::feed(const QByteArray& text)
{
    constexpr char kEsc = '\x1b';
    for (const char c : text) {
        if (m_seen)
            break;
        switch (m_escape) {
            case Escape::Started:
                if (c == '[') {
                    m_escape = Escape::Parameters;
                    continue;
                }
                m_spoilt = true;
                m_escape = Escape::None;
                break;  // the byte is the entry's
            case Escape::Parameters:
                if ((c >= '0' && c <= '9') || c == ';' || c == ':')
                    continue;
                m_escape = Escape::None;
                if (c == 'm') {
                    endEntry();
                    continue;
                }
                // Another control sequence: its final byte ends it; anything else is the entry's.
                m_spoilt = true;
                if (c >= '@' && c <= '~')
                    continue;
                break;
            case Escape::None:
                break;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            endEntry();
        } else if (c == kEsc) {
            m_escape = Escape::Started;
        } else if (m_entry.size() > m_name.size()) {
            // For a four-byte name the fifth byte is still stored and the sixth only marks the
            // entry, so a long line takes no more memory.
            m_spoilt = true;
        } else {
            m_entry += c;
        }
    }
    return m_seen;
}

void ListingEntry::endEntry()
{
    if (!m_spoilt && m_entry == m_name)
        m_seen = true;
    m_entry.clear();
    m_spoilt = false;
}
