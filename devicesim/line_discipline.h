#pragma once

#include <cstddef>
#include <string>

namespace devicesim {

// The console's input side: canonical line assembly with echo, as a Linux tty with ICRNL and
// ONLCR presents it (CR and LF both end a line and echo as CR LF).
class LineDiscipline {
public:
    enum class Event { None, Line, Interrupt };

    // lineCap > 0 cuts longer lines there, dropping the rest as a small line editor does.
    explicit LineDiscipline(std::size_t lineCap = 0) : m_lineCap(lineCap) {}

    // Appends what the terminal echoes for c to echo. After Event::Line, takeLine() has it.
    Event feed(char c, std::string& echo);
    std::string takeLine();
    const std::string& partialLine() const { return m_line; }

private:
    std::size_t m_lineCap = 0;
    std::string m_line;
    std::string m_completed;
};

}  // namespace devicesim
