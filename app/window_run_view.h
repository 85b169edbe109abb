#pragma once

#include "provision/run_view.h"

class GuiHandOver;
class QLabel;
class QProgressBar;
class QPushButton;

// A run's view of the real window: each change goes to the GUI thread through the hand-over,
// which applies it there in order. The widgets must outlive the hand-over's last change.
class WindowRunView final : public RunView {
public:
    WindowRunView(GuiHandOver& handOver, QPushButton& startButton, QLabel& status,
                  QProgressBar& progress)
        : m_handOver(handOver), m_startButton(startButton), m_status(status), m_progress(progress)
    {
    }

    void setStartText(const QString& text) override;
    void setStatusStyle(const QString& style) override;
    void setStatus(const QString& text, const QString& detail) override;
    void setProgressValue(int value) override;
    void setProgressRange(int minimum, int maximum) override;

private:
    GuiHandOver& m_handOver;
    QPushButton& m_startButton;
    QLabel& m_status;
    QProgressBar& m_progress;
};
