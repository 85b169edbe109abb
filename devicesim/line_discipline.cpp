/*
 * Builds console input a byte at a time: feed() collects and echoes characters until CR or LF
 * moves the line to where takeLine() empties it out.
 */
#include "devicesim/line_discipline.h"

#include <utility>

namespace devicesim {

namespace {
constexpr char kInterrupt = '\x03';  // VINTR, Ctrl-C
}

LineDiscipline::Event LineDiscipline::feed(char c, std::string& echo)
{
    if (c == '\r' || c == '\n') {
        echo += "\r\n";
        m_completed = std::exchange(m_line, std::string());
        return Event::Line;
    }
    if (c == kInterrupt) {
        echo += "^C\r\n";
        m_line.clear();
        return Event::Interrupt;
    }
    // Tested after line ends and Ctrl-C, so a full line can still end.
    if (m_lineCap > 0 && m_line.size() >= m_lineCap) {
        return Event::None;
    }
    m_line += c;
    echo += c;
    return Event::None;
}

std::string LineDiscipline::takeLine()
{
    return std::exchange(m_completed, std::string());
}

}  // namespace devicesim
