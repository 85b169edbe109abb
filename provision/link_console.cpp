#include "provision/link_console.h"

#include "link/console_wait.h"

LinkConsole::LinkConsole(SerialLink::Connection& connection, Pause& pause, StopToken& stop,
                         const ThreadStart& startThread)
    : m_connection(connection), m_pause(pause), m_stop(stop), m_hangUpWatch(startThread([this] {
          while (m_watchEnds.sleepFor(kHangUpPoll) && !m_stop.raised()) {
              if (m_connection.hungUp())
                  m_stop.raise(StopToken::Reason::ConnectionClosed);
          }
      }))
{
}

LinkConsole::~LinkConsole()
{
    m_watchEnds.raise(StopToken::Reason::WindowClosing);
    m_hangUpWatch.join();
}

bool LinkConsole::send(const QByteArray& bytes)
{
    return m_connection.write(bytes);
}

bool LinkConsole::discardInput()
{
    return m_connection.discardInput();
}

bool LinkConsole::waitFor(const ExpectedReply& expected, int seconds)
{
    return Check_uart_str(m_connection, m_pause, m_stop, expected, seconds) == 1;
}
