#pragma once

#include <QString>

// What a run shows in the window. Called on the run thread; the window applies each change on
// its own thread, in the order they were made.
class RunView {
public:
    virtual ~RunView() = default;

    virtual void setStartText(const QString& text) = 0;  // pushButton_25
    virtual void setStatusStyle(const QString& style) = 0;
    // `detail` is the status line's tooltip: what does not fit into the line itself.
    virtual void setStatus(const QString& text, const QString& detail = {}) = 0;
    virtual void setProgressValue(int value) = 0;
    virtual void setProgressRange(int minimum, int maximum) = 0;
};
