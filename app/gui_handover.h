#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <mutex>

// Carries widget changes from run threads to the GUI thread and applies them there in the
// order they were posted. The changes wait in a queue of our own, and the GUI thread is woken
// by a queued call that carries no data: the hand-over stays visible to ThreadSanitizer,
// which cannot see through Qt's own event queue.
class GuiHandOver : public QObject {
    Q_OBJECT

public:
    explicit GuiHandOver(QObject* parent);

    // Any thread. Dropped once shutDown() has been called.
    void post(std::function<void()> change);
    // GUI thread: from now on nothing more is applied.
    void shutDown();

private:
    Q_INVOKABLE void drain();

    std::mutex m_mutex;
    std::deque<std::function<void()>> m_pending;
    bool m_wakeQueued = false;
    bool m_shutDown = false;
};
