#pragma once

#include <QString>

#include "link/serial_link.h"

class Pause;
class StopToken;

// The console wait as it was before it judged each read on its own: after every read it checks
// and searches everything read so far, so a flood costs it the square of its length. Kept here
// only to measure the wait against; it judges the bytes as the wait does, a character cut off
// by the end of a read waiting for the rest.
int wholeBufferWait(SerialLink::Connection& ser, Pause& pause, StopToken& stop, const QString& str,
                    int timer, qint64* bytesRead = nullptr);
