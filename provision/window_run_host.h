#pragma once

#include "provision/run_host.h"

class PC_software;

// A run's view of the real window: its link, its pause, its hand-over to the GUI thread and
// its result box.
class WindowRunHost final : public RunHost {
public:
    explicit WindowRunHost(PC_software& window) : m_window(window) {}

    bool linkIsOpen() override;
    bool send(const QByteArray& bytes) override;
    int waitFor(const QString& text, int seconds) override;
    bool pause(double seconds) override;
    void change(const WidgetChange& change) override;
    void resultBox(const QString& text, MessageBoxStyle style) override;
    QString keyDirectory() override;
    bool stopping() override;

private:
    PC_software& m_window;
};
