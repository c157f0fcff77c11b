#ifndef QVOREX_SCREENROOM_H
#define QVOREX_SCREENROOM_H

#include <QRect>
#include <QSize>

// Where a window's frame goes so that it stays wholly on its screen, in screen coordinates and
// without widgets: `room` is the screen's available geometry, `frame` the window with its window-system
// frame, `min` the smallest frame the window allows.
namespace ScreenRoom {

// The frame moved, and made smaller where it is larger than the room, so that it lies within the room;
// never smaller than `min`. Where even the minimum is wider (or taller) than the room, the frame keeps
// its width (height) and goes to the room's left (top) edge.
QRect within(const QRect &room, const QRect &frame, const QSize &min);

// No other window to the right: the room's edge limits the widening.
constexpr int NoReach = 1 << 30;

// The frame after a panel `panelWidth` wide appears at the window's right (`shown`) or goes. A panel
// that appears widens the window by its width as far as the free room to the right of the window's
// left edge reaches (up to `reach`, the left edge of another window to its right, where one stands
// there, else the room's right edge); past that what the panel takes comes out of the rest of the
// window (the image) down to the window's minimum, and only a minimum that does not fit there moves
// the window left. A panel that goes gives its width back at the right edge. `before`, when valid, is
// the frame the window had before the panel appeared and `after` the frame it was given then: a window
// still at `after` when the panel goes returns to `before`.
QRect panelToggled(const QRect &room, const QRect &frame, int panelWidth, bool shown, const QSize &min,
                   const QRect &before = QRect(), const QRect &after = QRect(), int reach = NoReach);

} // namespace ScreenRoom

#endif
