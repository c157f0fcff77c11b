#ifndef QVOREX_WINDOWPLACE_H
#define QVOREX_WINDOWPLACE_H

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where a new window of the given frame size goes beside a window, within the room the screen
// offers: to its right at the same height, else to its left; none when neither fits.
std::optional<QPoint> besideWindow(const QRect &room, const QRect &window, const QSize &size);

// Frames (window system frames, in screen coordinates) for a main window and a viewer opened beside it.
struct WindowPair
{
    QRect main;
    QRect viewer;
};

// Places a viewer that would like `size` and needs at least `minSize` beside the main window `main`
// within `room`: beside it without overlap where the room allows, made narrower or shorter down to
// its minimum if need be; if only moving the main window within the room (to the room's left or right
// edge) leaves the viewer room beside it, the main window moves; otherwise the viewer goes where it
// covers the least of the main window, and never over `keepClear` (the panel's start buttons) where
// any place avoids it.
WindowPair placeViewer(const QRect &room, const QRect &main, const QSize &size, const QSize &minSize,
                       const QRect &keepClear);

#endif
