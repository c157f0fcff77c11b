/*
 * Tries two spots level with the window's top and takes the first that lies wholly inside room.
 */
#include "WindowPlace.h"

std::optional<QPoint> besideWindow(const QRect &room, const QRect &window, const QSize &size)
{
    // QRect::right() is left + width - 1: for x 100 and width 50 it is 149, so the new window
    // starts at 150.
    const QPoint right(window.right() + 1, window.top());
    if (room.contains(QRect(right, size)))
        return right;
    const QPoint left(window.left() - size.width(), window.top());
    if (room.contains(QRect(left, size)))
        return left;
    return std::nullopt;
}
