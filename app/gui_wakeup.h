#pragma once

#include <QObject>

#include <memory>

// Wakes the GUI thread from any thread without a Qt call on the waking side, so that
// ThreadSanitizer sees the whole hand-over (it cannot see through Qt's uninstrumented queue).
class GuiWakeUp : public QObject {
    Q_OBJECT

public:
    explicit GuiWakeUp(QObject* parent);
    ~GuiWakeUp() override;

    // Any thread.
    void wake();

signals:
    // GUI thread, after one or more wake() calls.
    void woken();

private:
    struct Handle;
    std::unique_ptr<Handle> m_handle;
};
