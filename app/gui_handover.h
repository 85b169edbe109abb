#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

class GuiWakeUp;

// Carries widget changes from run threads to the GUI thread and applies them there in the
// order they were posted. A run thread makes no Qt call at all: it queues the change under our
// own lock and wakes the GUI thread.
class GuiHandOver : public QObject {
    Q_OBJECT

public:
    explicit GuiHandOver(QObject* parent);

    // Any thread. Dropped once shutDown() has been called.
    void post(std::function<void()> change);
    // GUI thread: from now on nothing more is applied.
    void shutDown();

private:
    void drain();

    GuiWakeUp* m_wakeUp;  // child
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_pending;
    bool m_wakeSent = false;
    bool m_shutDown = false;
};
