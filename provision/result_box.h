#pragma once

#include <QPointer>
#include <QString>

#include <condition_variable>
#include <list>
#include <mutex>

class GuiHandOver;
class QMessageBox;

// The two styles a run's result box comes in.
enum MessageBoxStyle : unsigned {
    MB_OK = 0x0,         // one OK button, no icon
    MB_ICONERROR = 0x10  // one OK button and the error icon
};

// The box that ends a run: owned by no window, it blocks only the run thread that shows it.
class ResultBox {
public:
    virtual ~ResultBox() = default;

    // Run thread: shows the box and returns once the operator has dismissed it, or at once
    // after interrupt().
    virtual void MessageBox(const QString& text, const QString& caption, MessageBoxStyle style) = 0;
    // Any thread: ends every wait under way and every later one at once.
    virtual void interrupt() = 0;
};

// A parentless, non-modal message box, created and shown by the GUI thread through the
// hand-over, so it comes after the widget changes issued before it.
class ModelessResultBox final : public ResultBox {
public:
    explicit ModelessResultBox(GuiHandOver& handOver);
    ~ModelessResultBox() override;

    void MessageBox(const QString& text, const QString& caption, MessageBoxStyle style) override;
    void interrupt() override;

private:
    GuiHandOver& m_handOver;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_interrupted = false;
    std::list<QPointer<QMessageBox>> m_boxes;  // GUI thread only
};
