#include "WindowPlace.h"

#include <QList>

#include <algorithm>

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

namespace {

qint64 area(const QRect &r)
{
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

// A viewer beside `main` on one side, as wide as the room there allows, without overlap; none when the
// side has less than the minimum width.
std::optional<QRect> besideOnSide(const QRect &room, const QRect &main, const QSize &size, const QSize &minSize,
                                  bool right)
{
    const int sideRoom = right ? room.right() - main.right() : main.left() - room.left();
    const int w = std::min(size.width(), sideRoom);
    const int h = std::min(size.height(), room.height());
    if (w < minSize.width() || h < minSize.height())
        return std::nullopt;
    const int x = right ? main.right() + 1 : main.left() - w;
    const int y = std::clamp(main.top(), room.top(), room.bottom() + 1 - h);
    return QRect(x, y, w, h);
}

std::optional<QRect> beside(const QRect &room, const QRect &main, const QSize &size, const QSize &minSize)
{
    const auto r = besideOnSide(room, main, size, minSize, true);
    const auto l = besideOnSide(room, main, size, minSize, false);
    if (r && l)
        return area(*l) > area(*r) ? l : r;
    return r ? r : l;
}

} // namespace

WindowPair placeViewer(const QRect &room, const QRect &main, const QSize &size, const QSize &minSize,
                       const QRect &keepClear)
{
    if (const auto at = beside(room, main, size, minSize))
        return {main, *at};

    // Both fit side by side once the main window moves to an edge of the room.
    if (main.width() + minSize.width() <= room.width()) {
        for (bool toLeft : {true, false}) {
            QRect moved = main;
            moved.moveLeft(toLeft ? room.left() : room.right() + 1 - main.width());
            if (const auto at = besideOnSide(room, moved, size, minSize, toLeft))
                return {moved, *at};
        }
    }

    // The least overlap: at the room's corners and edges, or touching the main window, at the size it
    // would like (as far as the room goes) or at its minimum; the main window where it is or moved to
    // an edge of the room.
    const QSize sizes[2] = {size.boundedTo(room.size()), minSize.boundedTo(room.size())};
    QList<QRect> mains{main};
    for (bool toLeft : {true, false}) {
        QRect moved = main;
        moved.moveLeft(toLeft ? room.left() : room.right() + 1 - main.width());
        if (room.contains(moved) && moved != main)
            mains << moved;
    }
    WindowPair best{main, QRect()};
    qint64 bestOverlap = -1, bestCovered = 0;
    for (const QRect &m : mains) {
        const QRect keep = keepClear.translated(m.topLeft() - main.topLeft());
        for (const QSize &s : sizes) {
            const QList<int> xs{room.left(), room.right() + 1 - s.width(), m.right() + 1, m.left() - s.width()};
            const QList<int> ys{room.top(), room.bottom() + 1 - s.height(), m.top(), m.bottom() + 1,
                                keep.bottom() + 1, keep.top() - s.height()};
            for (int x0 : xs) {
                for (int y0 : ys) {
                    const int x = std::clamp(x0, room.left(), room.right() + 1 - s.width());
                    const int y = std::clamp(y0, room.top(), room.bottom() + 1 - s.height());
                    const QRect c(QPoint(x, y), s);
                    const qint64 covered = area(c.intersected(keep));
                    const qint64 overlap = area(c.intersected(m));
                    // Clear of the start buttons first, then the least of the main window covered, then
                    // the larger window; the main window moves only for a better place.
                    const bool better = bestOverlap < 0 || covered < bestCovered
                                        || (covered == bestCovered
                                            && (overlap < bestOverlap
                                                || (overlap == bestOverlap && area(c) > area(best.viewer))));
                    if (better) {
                        best = {m, c};
                        bestOverlap = overlap;
                        bestCovered = covered;
                    }
                }
            }
        }
    }
    return best;
}
