#pragma once

#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QSocketNotifier;

// Carries widget changes from run threads to the GUI thread and applies them there in the
// order they were posted. A run thread makes no Qt call at all: it queues the change under our
// own lock and wakes the GUI thread through an eventfd. ThreadSanitizer sees that hand-over,
// which it cannot see through Qt's own (uninstrumented) event queue.
class GuiHandOver : public QObject {
    Q_OBJECT

public:
    explicit GuiHandOver(QObject* parent);
    ~GuiHandOver() override;

    // Any thread. Dropped once shutDown() has been called.
    void post(std::function<void()> change);
    // GUI thread: from now on nothing more is applied.
    void shutDown();

private:
    void drain();

    const int m_wakeFd;
    std::unique_ptr<QSocketNotifier> m_wake;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_pending;
    bool m_wakeSent = false;
    bool m_shutDown = false;
};
