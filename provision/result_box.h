#pragma once

#include <QString>

#include "link/stop_token.h"

// The two styles a run's result box comes in, with the values the system's message box gives
// them.
enum MessageBoxStyle : unsigned {
    MB_OK = 0x0,         // one OK button, no icon
    MB_ICONERROR = 0x10  // one OK button and the error icon
};

// The box that ends a run: owned by no window, it blocks only the run thread that shows it.
class ResultBox {
public:
    virtual ~ResultBox() = default;

    // Run thread: shows the box and returns once the operator has dismissed it, or as soon as
    // `stop` says the window is closing.
    virtual void MessageBox(const QString& text, const QString& caption, MessageBoxStyle style,
                            StopToken& stop) = 0;
};
