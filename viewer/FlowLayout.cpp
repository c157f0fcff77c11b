/*
 * Wraps items into rows in one greedy pass, arrange(), which either only measures or also sets the
 * items' geometry. The height for a width, the search for the narrowest width and the final
 * placement all go through it, so that the measured height agrees with the rows laid out. The
 * setters invalidate the layout so that its sizes are asked for again.
 */
#include "FlowLayout.h"

#include <QWidget>

#include <algorithm>

FlowLayout::FlowLayout(QWidget *parent, int hSpacing, int vSpacing)
    : QLayout(parent), hSpace(hSpacing), vSpace(vSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // The layout owns its items; takeAt(0) gives null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::setNarrowest(int width)
{
    narrowest = std::max(0, width);
    invalidate();
}

void FlowLayout::setMaxRows(int rows)
{
    maxRows = std::max(0, rows);
    invalidate();
}

void FlowLayout::addItem(QLayoutItem *item)
{
    items.append(item);
}

int FlowLayout::count() const
{
    return items.size();
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // value() gives null for an index out of range, as Qt expects at the end of a layout.
    return items.value(index);
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < items.size() ? items.takeAt(index) : nullptr;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    // A smaller width is raised to the narrowest, so that the height matches what minimumSize()
    // reports.
    return arrange(QRect(0, 0, std::max(width, narrowestWidth()), 0), false);
}

int FlowLayout::narrowestWidth() const
{
    int widest = 0;
    for (const QLayoutItem *item : items)
        if (!item->isEmpty())
            widest = std::max(widest, item->minimumSize().width());
    const QMargins m = contentsMargins();
    int lo = std::max(widest + m.left() + m.right(), narrowest);
    if (maxRows <= 0)
        return lo;
    auto rowsAt = [this](int w) {
        int rows = 0;
        arrange(QRect(0, 0, w, 0), false, &rows);
        return rows;
    };
    // Fewer rows never need less width: the least width that keeps to maxRows, by bisection.
    int hi = std::max(lo, sizeHint().width());
    if (rowsAt(lo) <= maxRows)
        return lo;
    // Here lo has too many rows and hi keeps to maxRows, and each step preserves both. From 100
    // and 300, mid 200 replaces one of them, until they are neighbours.
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (rowsAt(mid) <= maxRows ? hi : lo) = mid;
    }
    return hi;
}

QSize FlowLayout::minimumSize() const
{
    const int w = narrowestWidth();
    return QSize(w, heightForWidth(w));
}

QSize FlowLayout::sizeHint() const
{
    // Everything in one row.
    int w = 0, h = 0;
    for (const QLayoutItem *item : items) {
        if (item->isEmpty())
            continue;
        w += (w > 0 ? hSpace : 0) + std::max(item->minimumSize().width(), item->sizeHint().width());
        h = std::max(h, std::max(item->minimumSize().height(), item->sizeHint().height()));
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply, int *rows) const
{
    int rowCount = 0;
    const QRect r = rect.marginsRemoved(contentsMargins());
    int x = r.x(), y = r.y(), rowHeight = 0;
    // Items of one row share its height, so that captions and values line up across the row.
    QList<QLayoutItem *> row;
    // Reads the finished row's y and rowHeight, so it must run before a break changes them.
    auto place = [&] {
        if (!apply)
            return;
        int cx = r.x();
        for (QLayoutItem *item : row) {
            const int w = std::max(item->minimumSize().width(), item->sizeHint().width());
            item->setGeometry(QRect(cx, y, w, rowHeight));
            cx += w + hSpace;
        }
    };
    for (QLayoutItem *item : items) {
        if (item->isEmpty())
            continue;
        const QSize s(std::max(item->minimumSize().width(), item->sizeHint().width()),
                      std::max(item->minimumSize().height(), item->sizeHint().height()));
        // In 100 pixels with gaps of 6, items 40 wide start at 0 and 46; a third would end at 132
        // and opens a new row. An empty row never breaks, so an item that is too wide still gets
        // placed.
        if (!row.isEmpty() && x + s.width() > r.right() + 1) {
            place();
            row.clear();
            x = r.x();
            y += rowHeight + vSpace;
            rowHeight = 0;
        }
        if (row.isEmpty())
            ++rowCount;
        row.append(item);
        x += s.width() + hSpace;
        rowHeight = std::max(rowHeight, s.height());
    }
    // No break follows the last row, so it is placed here.
    place();
    if (rows)
        *rows = rowCount;
    const QMargins m = contentsMargins();
    // y started below the top margin, so only the bottom one is added.
    return y + rowHeight - rect.y() + m.bottom();
}
