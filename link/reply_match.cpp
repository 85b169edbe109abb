#include "link/reply_match.h"

#include "link/listing_line.h"

#include <utility>

std::unique_ptr<ReplyMatcher> makeReplyMatcher(const ExpectedReply& expected)
{
    if (expected.kind == ExpectedReply::Kind::ListedName)
        return std::make_unique<ListedNameMatcher>(expected.text.toUtf8(),
                                                   expected.command.toUtf8());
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

bool ListedNameMatcher::feed(const QByteArray& text)
{
    for (const char c : text) {
        if (m_seen)
            break;
        if (c == '\n') {
            endLine();
        } else if (m_line.size() < kMaxLine) {
            m_line += c;
        } else {
            m_tooLong = true;
        }
    }
    return m_seen;
}

void ListedNameMatcher::endLine()
{
    const QByteArray line = std::exchange(m_line, {});
    const bool tooLong = std::exchange(m_tooLong, false);
    if (!m_echoed) {
        m_echoed = m_inListing = !tooLong && isEchoOf(line, m_command);
        return;
    }
    if (!m_inListing)
        return;
    const ListingLine read = tooLong ? ListingLine{} : readListingLine(line);
    if (read.kind == ListingLine::Kind::Foreign)
        m_inListing = false;
    else if (read.entries.contains(m_name))
        m_seen = true;
}
