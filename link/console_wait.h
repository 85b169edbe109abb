#pragma once

#include <QString>

#include "link/pause.h"
#include "link/reply_match.h"
#include "link/serial_link.h"
#include "link/stop_token.h"

// Waits until `str` shows up in what the device sends on `ser`, for at most `timer` seconds of
// 100 pauses of 10 ms each. 1 when it came; 0 at the limit, on any failure of the link, on bytes
// that are not well-formed UTF-8, and when `stop` is raised. On 1 and at the limit the link's
// pending input and output are discarded.
int Check_uart_str(SerialLink::Connection& ser, Pause& pause, StopToken& stop, const QString& str,
                   int timer);

// The same wait for `expected` as its kind judges it.
int Check_uart_str(SerialLink::Connection& ser, Pause& pause, StopToken& stop,
                   const ExpectedReply& expected, int timer);
