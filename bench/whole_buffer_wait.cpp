/*
 * Polls a serial connection until the expected text appears among the bytes gathered since the
 * call, answering 1 for a match and 0 for a timeout, a failed read, rejected bytes or an
 * interrupted pause.
 */
#include "whole_buffer_wait.h"

#include <chrono>

#include "link/pause.h"
#include "link/serial_link.h"
#include "link/utf8.h"

namespace {
constexpr std::chrono::milliseconds kPollInterval{10};
// Must match kPollInterval: 100 pauses of 10 ms make one second of timer.
constexpr int kPausesPerSecond = 100;
}  // namespace

int wholeBufferWait(SerialLink::Connection& ser, Pause& pause, StopToken& stop, const QString& str,
                    int timer, qint64* bytesRead)
{
    int timer1 = 0;
    int timer2 = 0;
    QByteArray uart_log_buffer;
    const QByteArray expected = str.toUtf8();
    const auto done = [&](int result) {
        if (bytesRead)
            *bytesRead = uart_log_buffer.size();
        return result;
    };

    for (;;) {
        const auto waiting = ser.bytesWaiting();
        if (!waiting)
            return done(0);
        if (*waiting > 0) {
            const auto bytes = ser.read(*waiting);
            if (!bytes)
                return done(0);
            uart_log_buffer.append(*bytes);
            if (incompleteUtf8Tail(uart_log_buffer) < 0)
                return done(0);
            // A match counts only if both discards succeed; a failed discardInput skips
            // discardOutput.
            if (uart_log_buffer.contains(expected))
                return done(ser.discardInput() && ser.discardOutput() ? 1 : 0);
        }
        if (!pause.sleepFor(kPollInterval, stop))
            return done(0);
        if (++timer1 >= kPausesPerSecond) {
            timer1 = 0;
            ++timer2;
        }
        // With timer at 2, this ends the wait after 200 pauses; time spent reading is not counted.
        if (timer2 >= timer) {
            ser.discardInput();
            ser.discardOutput();
            return done(0);
        }
    }
}
