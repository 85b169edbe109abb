#include "link/console_wait.h"

#include <chrono>

#include "link/reply_scanner.h"

namespace {
constexpr std::chrono::milliseconds kPollInterval{10};
constexpr int kPausesPerSecond = 100;
}  // namespace

int Check_uart_str(SerialLink::Connection& ser, Pause& pause, StopToken& stop, const QString& str,
                   int timer)
{
    return Check_uart_str(ser, pause, stop, ExpectedReply::anywhere(str), timer);
}

int Check_uart_str(SerialLink::Connection& ser, Pause& pause, StopToken& stop,
                   const ExpectedReply& expected, int timer)
{
    int timer1 = 0;
    int timer2 = 0;
    // A well-formed reply and the UTF-8 form of the text: a byte search is a text search.
    ReplyScanner reply(expected);

    for (;;) {
        const auto waiting = ser.bytesWaiting();
        if (!waiting)
            return 0;
        if (*waiting > 0) {
            const auto bytes = ser.read(*waiting);
            if (!bytes)
                return 0;
            switch (reply.feed(*bytes)) {
                case ReplyScanner::State::IllFormed:
                    return 0;
                case ReplyScanner::State::Seen:
                    return ser.discardInput() && ser.discardOutput() ? 1 : 0;
                case ReplyScanner::State::Waiting:
                    break;
            }
        }
        if (!pause.sleepFor(kPollInterval, stop))
            return 0;
        if (++timer1 >= kPausesPerSecond) {
            timer1 = 0;
            ++timer2;
        }
        if (timer2 >= timer) {
            // The link may have been closed during the last pause; the result is 0 either way.
            ser.discardInput();
            ser.discardOutput();
            return 0;
        }
    }
}
