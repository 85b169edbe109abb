#include "provision/link_console.h"

#include "link/console_wait.h"

LinkConsole::LinkConsole(SerialLink::Connection& connection, Pause& pause, StopToken& stop)
    : m_connection(connection), m_pause(pause), m_stop(stop)
{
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
