#pragma once

#include "link/pause.h"
#include "link/serial_link.h"
#include "link/stop_token.h"
#include "provision/run_console.h"

// The console of a real run: the connection it started on, waited on with the run's clock. The
// link's own watch raises the run's token when the device hangs up.
class LinkConsole final : public RunConsole {
public:
    LinkConsole(SerialLink::Connection& connection, Pause& pause, StopToken& stop);

    bool send(const QByteArray& bytes) override;
    bool discardInput() override;
    bool waitFor(const ExpectedReply& expected, int seconds) override;

private:
    SerialLink::Connection& m_connection;
    Pause& m_pause;
    StopToken& m_stop;
};
