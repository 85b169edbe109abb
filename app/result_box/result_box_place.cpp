#include "app/result_box/result_box_place.h"

#include <algorithm>
#include <array>

namespace {

QRect within(QRect box, const QRect& screen)
{
    box.moveLeft(std::max(screen.left(), std::min(box.left(), screen.right() - box.width() + 1)));
    box.moveTop(std::max(screen.top(), std::min(box.top(), screen.bottom() - box.height() + 1)));
    return box;
}

}  // namespace

QPoint resultBoxPlace(const QRect& window, const QRect& keepClear, const QSize& box,
                      const QRect& screen, int gap)
{
    const QPoint centre = window.center();
    const int x = centre.x() - box.width() / 2;
    const int y = centre.y() - box.height() / 2;
    // Under the window first: the eye goes down from the status line to the verdict.
    const std::array<QRect, 4> beside{
        within(QRect(QPoint(x, window.bottom() + 1 + gap), box), screen),
        within(QRect(QPoint(window.right() + 1 + gap, y), box), screen),
        within(QRect(QPoint(window.left() - gap - box.width(), y), box), screen),
        within(QRect(QPoint(x, window.top() - gap - box.height()), box), screen),
    };
    for (const QRect& place : beside) {
        if (!place.intersects(window))
            return place.topLeft();
    }
    for (const QRect& place : beside) {
        if (!place.intersects(keepClear))
            return place.topLeft();
    }
    return beside.front().topLeft();
}
