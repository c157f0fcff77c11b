#include "ScreenRoom.h"

#include <algorithm>

namespace ScreenRoom {

QRect within(const QRect &room, const QRect &frame, const QSize &min)
{
    // A side the room cannot hold even at the minimum keeps the size it has: smaller would not bring it
    // on the screen either.
    QSize size = frame.size().boundedTo(room.size()).expandedTo(min);
    if (min.width() > room.width())
        size.setWidth(std::max(frame.width(), min.width()));
    if (min.height() > room.height())
        size.setHeight(std::max(frame.height(), min.height()));
    QRect r(frame.topLeft(), size);
    // Past the right or bottom edge: back inside; then the left and top edges win, so that a window
    // larger than the room keeps its title bar and left edge in sight.
    r.moveLeft(std::max(room.left(), std::min(r.left(), room.right() + 1 - r.width())));
    r.moveTop(std::max(room.top(), std::min(r.top(), room.bottom() + 1 - r.height())));
    return r;
}

QRect panelToggled(const QRect &room, const QRect &frame, int panelWidth, bool shown, const QSize &min,
                   const QRect &before, const QRect &after, int reach)
{
    if (!shown && before.isValid() && frame == after)
        return within(room, before, min);
    if (!shown)
        return within(room, QRect(frame.topLeft(), QSize(std::max(frame.width() - panelWidth, min.width()),
                                                          frame.height())),
                      min);
    const int edge = std::min(reach, room.right() + 1);
    const int free = edge - frame.left();
    const int width = std::max(std::min(frame.width() + panelWidth, std::max(free, frame.width())), min.width());
    QRect r(frame.topLeft(), QSize(width, frame.height()));
    // Wider than the free room: left, up to the other window's edge rather than over it.
    if (r.right() + 1 > edge && width > frame.width())
        r.moveLeft(std::max(room.left(), edge - width));
    return within(room, r, min);
}

} // namespace ScreenRoom
