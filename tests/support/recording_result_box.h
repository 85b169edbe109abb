#pragma once

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>

#include "provision/result_box.h"

// Stands in for the operator at the result box: records each box and dismisses it at once,
// or, when held, only once the test calls dismiss().
class RecordingResultBox final : public ResultBox {
public:
    explicit RecordingResultBox(bool hold = false) : m_hold(hold) {}

    void MessageBox(const QString& text, const QString& caption, MessageBoxStyle style,
                    StopToken& stop) override;

    // "PASS/Result/0", one entry a box.
    QStringList shown() const;
    bool isOpen() const;
    bool waitForShown(int n, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void dismiss();

private:
    const bool m_hold;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    QStringList m_shown;
    bool m_open = false;
    bool m_dismissed = false;     // under the open box's token's lock
    StopToken* m_stop = nullptr;  // of the run whose box is open
};
