#pragma once

#include <QString>

class Pause;
class SerialLink;

// The console wait as it was before it judged each read on its own: after every read it checks
// and searches everything read so far, so a flood costs it the square of its length. Kept here
// only to measure the wait against.
int wholeBufferWait(SerialLink& ser, Pause& pause, const QString& str, int timer,
                    qint64* bytesRead = nullptr);
