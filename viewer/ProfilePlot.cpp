#include "ProfilePlot.h"

#include "ChCoord.h"
#include "FitText.h"
#include "ImgPlane.h"
#include "cBar.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPen>

#include <cmath>

namespace {

using namespace ProfileCurves;

// A plane value with the outside rule (0 outside), also safe for a plane with fewer values than its size.
double planeAt(const ImgPlane *p, int x, int y)
{
    if (!p || !p->inside(x, y))
        return 0;
    const size_t i = size_t(y) * size_t(p->width) + size_t(x);
    return i < p->values.size() ? p->values[i] : 0;
}

// A view pixel coordinate: truncated, and kept within a range the painter handles. Lines that far out
// are off the view anyway; steps stay axis-aligned.
int px(double v)
{
    const int i = truncInt(v);
    return i < -1000000 ? -1000000 : (i > 1000000 ? 1000000 : i);
}

// Data points (position, value) to view pixels, truncated: horizontal profiles map position to x.
QPolygon toScreen(const QPolygonF &poly, const ChCoord &c, bool horizontal)
{
    QPolygon out(poly.size());
    for (int i = 0; i < poly.size(); ++i) {
        const QPointF &q = poly[i];
        out[i] = horizontal ? QPoint(px(c.toScreenX(q.x())), px(c.toScreenY(q.y())))
                            : QPoint(px(c.toScreenX(q.y())), px(c.toScreenY(q.x())));
    }
    return out;
}

// A whole image's profile squeezes thousands of steps into a few hundred view columns (rows); the painter
// gets at most four points per column (row), which draw the same pixels.
QPolygon curveOnScreen(const QPolygonF &poly, const ChCoord &c, bool horizontal)
{
    return reduceRuns(toScreen(poly, c, horizontal), horizontal);
}

// Clips the painter to its own window for the duration of a plot's painting. The raster engine strokes
// thin lines on 32-bit surfaces many times faster with a clip set than without one (a pixel costs some
// 15 ns instead of some 250 ns), and the window's rectangle clips nothing that would show.
class ViewClip
{
public:
    explicit ViewClip(QPainter *p) : painter(p)
    {
        painter->save();
        painter->setClipRect(painter->window(), painter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
    }
    ~ViewClip() { painter->restore(); }
    ViewClip(const ViewClip &) = delete;
    ViewClip &operator=(const ViewClip &) = delete;

private:
    QPainter *painter;
};

ProfileFigure profile(const ProfileState &s, QSize view, ChCoord &plot, bool horizontal)
{
    ProfileFigure f;
    if (!s.imageShown)
        return f;
    f.drawn = true;
    if (horizontal) {
        setHorizontalPlot(plot, s.targetRect, view.height(), s.shownRegion, s.imageMin, s.imageMax, s.invH);
        plot.labelRows = 5;
    } else {
        setVerticalPlot(plot, s.targetRect, view.width(), s.shownRegion, s.imageMin, s.imageMax, s.invV);
        plot.labelRows = 40;
    }

    const int size = horizontal ? s.imageWidth : s.imageHeight;
    if (s.mainCoord)
        f.line = horizontal ? truncInt(s.mainCoord->toDataY(s.pointerY)) : truncInt(s.mainCoord->toDataX(s.pointerX));
    const int other = horizontal ? s.imageHeight : s.imageWidth;
    f.inside = s.mainCoord && f.line >= 0 && f.line < other;

    if (f.inside) {
        const int t = f.line;
        const Walk w = horizontal ? walk(s.shownRegion.x(), s.shownRegion.width(), size)
                                  : walk(s.shownRegion.y(), s.shownRegion.height(), size);
        const Sample samples[3] = {
            [&](int a) { return s.displayedValue ? (horizontal ? s.displayedValue(a, t) : s.displayedValue(t, a)) : 0.0; },
            [&](int a) { return horizontal ? planeAt(s.smoothed2, a, t) : planeAt(s.smoothed2, t, a); },
            [&](int a) { return horizontal ? planeAt(s.subtracted, a, t) : planeAt(s.subtracted, t, a); },
        };
        for (int k = 0; k < 3; ++k) {
            // Each value read once: a vertical profile reads a column, one cache line per row.
            const std::vector<double> values = walkValues(w, samples[k]);
            const Sample read = [&values, &w](int a) { return values[size_t(a - w.start)]; };
            if (k == 0)
                f.extremes = extremes(w, read);
            f.curves[k] = curveOnScreen(stepPolyline(w, read), plot, horizontal);
            f.tails[k] = toScreen(tailSegment(w, size, read), plot, horizontal);
        }
        f.pointerLine = horizontal ? QLine(s.pointerX, 0, s.pointerX, s.imageHeight)
                                   : QLine(0, s.pointerY, s.imageWidth, s.pointerY);
    }

    f.halfLevel = halfLevel(s.halfSource, s.halfBetween, s.imageMin, s.imageMax, f.extremes);
    if (horizontal) {
        const int y = px(plot.toScreenY(f.halfLevel));
        f.halfLine = QLine(px(plot.toScreenX(0)), y, px(plot.toScreenX(s.imageWidth)), y);
    } else {
        const int x = px(plot.toScreenX(f.halfLevel));
        f.halfLine = QLine(x, px(plot.toScreenY(0)), x, px(plot.toScreenY(s.imageHeight)));
    }
    f.labels = labelRects(plot);
    f.maxText = QString::number(f.extremes.max, 'g', 6);
    f.minText = QString::number(f.extremes.min, 'g', 6);
    f.view = view;
    f.xTicks = PlotAxis::ticks(plot.dataX0(), plot.dataX1(), plot.screenX0(), plot.screenX1(), ProfilePlot::xTickSpacing);
    // ChCoord flips y: data y0 lands on screen y1.
    f.yTicks = PlotAxis::ticks(plot.dataY0(), plot.dataY1(), plot.screenY1(), plot.screenY0(), ProfilePlot::yTickSpacing);
    return f;
}

} // namespace

ProfileFigure ProfilePlot::horizontal(const ProfileState &s, QSize view, ChCoord &plot)
{
    return profile(s, view, plot, true);
}

ProfileFigure ProfilePlot::vertical(const ProfileState &s, QSize view, ChCoord &plot)
{
    return profile(s, view, plot, false);
}

ValueFigure ProfilePlot::values(const ValueViewState &s, QSize view, ChCoord &plot)
{
    ValueFigure f;
    if (!s.imageShown || !s.fileValues || s.fileValues->empty())
        return f;
    const std::vector<double> &vals = *s.fileValues;
    const int n = int(vals.size());
    f.drawn = true;

    auto series = [&](const std::vector<double> &v, const ChCoord &c) {
        QPolygon poly;
        if (v.size() < 2)
            return poly;
        poly.reserve(int(v.size()));
        // A file not visited yet has no value (NaN): the line joins the values that exist.
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i] - v[i] == 0)
                poly << QPoint(px(c.toScreenX(double(i))), px(c.toScreenY(v[i])));
        if (poly.size() < 2)
            return QPolygon();
        // A file list longer than the view is wide: at most four points per column, each column drawn over
        // the same extent (a joint pixel may differ where the painter rounds a slanted segment).
        return reduceRuns(poly, true);
    };

    if (!setValuePlot(plot, view.width(), view.height(), n, vals)) {
        // No file has a value yet: the plot's x scale alone, for the current-file line.
        plot.setScreenRange(0, 0, view.width(), view.height());
        plot.setDataRange(-1, 0, n, 1);
    }
    f.values = series(vals, plot);

    const int keptCount = s.keptLines ? int(s.keptLines->size()) : 0;
    if (s.lineColorBar) {
        s.lineColorBar->newInputZmin(0);
        s.lineColorBar->newInputZmax(paletteTop(keptCount));
    }
    ChCoord own;
    for (int k = 0; k < keptCount; ++k) {
        const std::vector<double> &line = (*s.keptLines)[size_t(k)];
        f.keptColors.push_back(s.lineColorBar ? s.lineColorBar->colorOf(keptCount - k) : QColor(Qt::gray));
        f.keptWidths.push_back(k == s.selectedLine ? 2 : 1);
        if (setValuePlot(own, view.width(), view.height(), n, line))
            f.kept.push_back(series(line, own));
        else
            f.kept.emplace_back();
    }

    const int x = px(plot.toScreenX(s.currentIndex));
    f.currentLine = QLine(x, 0, x, view.height());
    f.view = view;
    f.xTicks = PlotAxis::ticks(plot.dataX0(), plot.dataX1(), plot.screenX0(), plot.screenX1(), xTickSpacing, true);
    if (!f.values.isEmpty())
        f.yTicks = PlotAxis::ticks(plot.dataY0(), plot.dataY1(), plot.screenY1(), plot.screenY0(), yTickSpacing);
    return f;
}

void ProfilePlot::draw(QPainter *p, const ProfileFigure &f)
{
    if (!f.drawn)
        return;
    const ViewClip clip(p);
    const QColor colours[3] = {QColor(0, 0, 0), QColor(255, 0, 0), QColor(0, 0, 255)};
    if (f.inside) {
        for (int k = 0; k < 3; ++k) {
            p->setPen(QPen(colours[k], 1));
            p->drawPolyline(f.curves[k]);
            if (f.tails[k].size() == 2)
                p->drawLine(f.tails[k][0], f.tails[k][1]);
        }
        p->drawLine(f.pointerLine);   // still in E's blue
    }
    p->setPen(QPen(QColor(255, 0, 0), 1));
    p->drawLine(f.halfLine);
    p->setPen(QPen(QColor(0, 0, 255), 1));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter;
    // The axes' numbers keep clear of the extremes' texts as drawn.
    std::vector<QRect> avoid;
    for (const auto &[rect, text] : {std::make_pair(f.labels.max, f.maxText), std::make_pair(f.labels.min, f.minText)}) {
        QFont font(p->font());
        font.setPointSize(drawLabel(p, rect, flags, text));
        const QFontMetrics fm(font);
        avoid.push_back(QRect(rect.x(), rect.center().y() - fm.height() / 2, fm.horizontalAdvance(text), fm.height()));
    }
    drawAxes(p, f.view, f.xTicks, f.yTicks, avoid);
}

void ProfilePlot::drawAxes(QPainter *p, QSize view, const std::vector<AxisTick> &xTicks,
                           const std::vector<AxisTick> &yTicks, std::vector<QRect> avoid)
{
    const QFontMetrics fm(p->font());
    const int h = fm.height(), w = view.width(), vh = view.height();
    const QRect inside(0, 0, w, vh);
    p->setPen(QPen(QColor(96, 96, 96), 1));
    auto place = [&](const QRect &r) {
        if (!inside.contains(r))
            return false;
        for (const QRect &a : avoid)
            if (a.intersects(r))
                return false;
        avoid.push_back(r.adjusted(-2, -1, 2, 1));
        return true;
    };
    for (const AxisTick &t : xTicks) {
        const int x = px(t.pixel);
        const int tw = fm.horizontalAdvance(t.text);
        const QRect r(x - tw / 2, vh - 4 - h, tw, h);
        if (x < 0 || x >= w || !place(r))
            continue;
        p->drawLine(x, vh - 4, x, vh - 1);
        p->drawText(r, Qt::AlignCenter | Qt::TextDontClip, t.text);
    }
    for (const AxisTick &t : yTicks) {
        const int y = px(t.pixel);
        const int tw = fm.horizontalAdvance(t.text);
        const QRect r(w - 6 - tw, y - h / 2, tw, h);
        if (y < 0 || y >= vh || !place(r))
            continue;
        p->drawLine(w - 4, y, w - 1, y);
        p->drawText(r, Qt::AlignRight | Qt::AlignVCenter | Qt::TextDontClip, t.text);
    }
}

int ProfilePlot::labelPointSize(const QRect &rect, const QRect &measured, double normalPointSize)
{
    const int fitted = fitPointSize(rect, measured, normalPointSize, 1, -1);
    const int normal = int(std::ceil(normalPointSize));
    return fitted > normal ? fitted : normal;
}

int ProfilePlot::drawLabel(QPainter *p, const QRect &rect, int flags, const QString &text)
{
    const QFont normal = p->font();
    const double base = normal.pointSizeF() > 0 ? normal.pointSizeF() : 9;
    const QRect measured = p->boundingRect(QRect(rect.bottomLeft(), QSize(1000, 1000)), flags, text);
    QFont f(normal);
    const int size = labelPointSize(rect, measured, base);
    f.setPointSize(size);
    p->setFont(f);
    QRect r = rect;
    const int h = QFontMetrics(f).height();
    if (r.height() < h) {
        const int grow = h - r.height();
        r.adjust(0, -grow / 2, 0, grow - grow / 2);
    }
    p->drawText(r, flags | Qt::TextDontClip, text);
    p->setFont(normal);
    return size;
}

void ProfilePlot::draw(QPainter *p, const ValueFigure &f)
{
    if (!f.drawn)
        return;
    const ViewClip clip(p);
    p->setPen(QPen(QColor(0, 0, 0), 1));
    p->drawPolyline(f.values);
    for (size_t k = 0; k < f.kept.size(); ++k) {
        p->setPen(QPen(f.keptColors[k], f.keptWidths[k]));
        p->drawPolyline(f.kept[k]);
    }
    p->setPen(QPen(QColor(255, 0, 0), 1));
    p->drawLine(f.currentLine);
    drawAxes(p, f.view, f.xTicks, f.yTicks);
}

void ProfilePlot::hDraw(QPainter *p, QSize view, const ProfileState &s, ChCoord &plot)
{
    draw(p, horizontal(s, view, plot));
}

void ProfilePlot::vDraw(QPainter *p, QSize view, const ProfileState &s, ChCoord &plot)
{
    draw(p, vertical(s, view, plot));
}

void ProfilePlot::valDraw(QPainter *p, QSize view, const ValueViewState &s, ChCoord &plot)
{
    draw(p, values(s, view, plot));
}
