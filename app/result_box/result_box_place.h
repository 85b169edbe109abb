#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// Where the result box opens: beside the window, so that it hides neither the window nor, where
// the screen has no room for that, `keepClear` (the status line and the start button); always
// within `screen`. Every rectangle is in the same units, Qt's on Linux and the system's pixels on
// Windows; `gap` is the space left between the box and the window.
QPoint resultBoxPlace(const QRect& window, const QRect& keepClear, const QSize& box,
                      const QRect& screen, int gap);
