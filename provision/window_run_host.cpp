/*
 * Lets a run drive the window from its own thread: link, pause and result box are called directly,
 * while widget changes are posted as closures for the GUI thread.
 */
#include "provision/window_run_host.h"

#include "app/Test_Tool.h"
#include "app/gui_handover.h"

bool WindowRunHost::linkIsOpen()
{
    return m_window.ser.isOpen();
}

bool WindowRunHost::send(const QByteArray& bytes)
{
    return m_window.ser.write(bytes);
}

int WindowRunHost::waitFor(const QString& text, int seconds)
{
    return m_window.Check_uart_str(text, seconds);
}

bool WindowRunHost::pause(double seconds)
{
    return m_window.m_platform.pause->sleepFor(Pause::Seconds(seconds));
}

void WindowRunHost::change(const WidgetChange& change)
{
    // The closure takes the window pointer and a copy of the change rather than `this`, because
    // the host is a local of the run's function and need not be alive when the change is applied.
    PC_software* window = &m_window;
    m_window.m_handOver->post([window, change] {
        switch (change.target) {
            case WidgetChange::Target::StartButtonText:
                window->pushButton_25->setText(change.text);
                break;
            case WidgetChange::Target::StatusStyle:
                window->label_2->setStyleSheet(change.text);
                break;
            case WidgetChange::Target::StatusText:
                window->label_2->setText(change.text);
                break;
            case WidgetChange::Target::ProgressValue:
                window->progressBar->setValue(change.value);
                break;
            case WidgetChange::Target::ProgressRange:
                // Here `value` is the minimum; with 0 and 0 Qt shows the bar as busy instead of at
                // a percentage.
                window->progressBar->setRange(change.value, change.maximum);
                break;
        }
    });
}

void WindowRunHost::resultBox(const QString& text, MessageBoxStyle style)
{
    m_window.m_platform.resultBox->MessageBox(text, QStringLiteral("Result"), style);
}

QString WindowRunHost::keyDirectory()
{
    // Each call overwrites file_path with the program directory, so a value set earlier does not
    // survive a run's request.
    m_window.file_path = m_window.m_platform.programDirectory;
    return m_window.file_path;
}

bool WindowRunHost::stopping()
{
    return m_window.m_closing;
}
