#include "provision/link_console.h"

#include "link/console_wait.h"

bool LinkConsole::send(const QByteArray& bytes)
{
    return m_connection.write(bytes);
}

bool LinkConsole::discardInput()
{
    return m_connection.discardInput();
}

int LinkConsole::waitFor(const QString& text, int seconds)
{
    return Check_uart_str(m_connection, m_pause, m_stop, text, seconds);
}
