#ifndef QVOREX_WINDOWPLACE_H
#define QVOREX_WINDOWPLACE_H

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>

// Where a new window of the given frame size goes beside a window, within the room the screen
// offers: to its right at the same height, else to its left; none when neither fits.
std::optional<QPoint> besideWindow(const QRect &room, const QRect &window, const QSize &size);

#endif
