#pragma once

#include <QByteArray>
#include <QString>

#include "link/reply_match.h"

// The device console as a run drives it: the connection it started on.
class RunConsole {
public:
    virtual ~RunConsole() = default;

    // One console command in one write; false when the link failed or closed.
    virtual bool send(const QByteArray& bytes) = 0;
    // Drops whatever the device sent that no wait has read yet; false when the link failed.
    virtual bool discardInput() = 0;
    // Whether `expected` arrived within `seconds`.
    virtual bool waitFor(const ExpectedReply& expected, int seconds) = 0;
};
