#pragma once

#include <chrono>
#include <thread>

#include "link/pause.h"
#include "link/serial_link.h"
#include "link/stop_token.h"
#include "link/thread_start.h"
#include "provision/run_console.h"

// The console of a real run: the connection it started on, waited on with the run's clock.
// While it lives, a watch raises the run's stop token as soon as the device hangs up, so that a
// run in one of its long pauses ends at once rather than at its next command.
class LinkConsole final : public RunConsole {
public:
    static constexpr std::chrono::milliseconds kHangUpPoll{100};

    // Throws std::system_error when the watch cannot start.
    LinkConsole(SerialLink::Connection& connection, Pause& pause, StopToken& stop,
                const ThreadStart& startThread = startSystemThread);
    ~LinkConsole() override;
    LinkConsole(const LinkConsole&) = delete;
    LinkConsole& operator=(const LinkConsole&) = delete;

    bool send(const QByteArray& bytes) override;
    bool discardInput() override;
    bool waitFor(const ExpectedReply& expected, int seconds) override;

private:
    SerialLink::Connection& m_connection;
    Pause& m_pause;
    StopToken& m_stop;
    StopToken m_watchEnds;
    std::thread m_hangUpWatch;
};
