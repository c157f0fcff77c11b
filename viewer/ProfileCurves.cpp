/*
 * Computes the geometry behind profile and value plots without painting anything. walk turns a
 * region into integer positions, and walkValues samples them once so that the polyline, tail and
 * extremes can read the stored values. These readers may ask for position stop itself, which can
 * equal the image size, so a Sample must answer there too. The plot setters write screen and data
 * ranges into a ChCoord; labelRects reads the screen range back, so the plot must be set up first.
 */
#include "ProfileCurves.h"

#include "ChCoord.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace ProfileCurves {

int truncInt(double v)
{
    if (!(v == v))
        return 0;
    // Both int limits are exact as doubles, so the cast at the end only sees values that fit.
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return int(v);
}

Walk walk(double regionStart, double regionLength, int imageSize)
{
    Walk w;
    // A region far left of the image (only a broken mapping makes one) must not make the walk huge.
    w.start = std::max(truncInt(regionStart), -(1 << 24));
    const double end = regionStart + regionLength;
    // Every position a with a <= end and a < imageSize, counting up from start.
    int stop = w.start;
    // Start 2.5 and length 5 in an image of 10 give start 2, end 7.5 and stop 8, with a tail; an
    // end of 9 or more gives stop 10 and no tail. Taking imageSize directly there also keeps a
    // huge end from overflowing the + 1. If the condition fails, stop stays at start and nothing
    // is walked.
    if (w.start <= end && w.start < imageSize)
        stop = end >= imageSize - 1 ? imageSize : truncInt(std::floor(end)) + 1;
    w.stop = stop;
    w.tail = stop < imageSize;
    return w;
}

std::vector<double> walkValues(const Walk &w, const Sample &v)
{
    std::vector<double> values;
    if (w.stop < w.start)
        return values;
    values.reserve(size_t(w.stop - w.start) + 1);
    for (int a = w.start; a <= w.stop; ++a)
        values.push_back(v(a));
    return values;
}

QPolygonF stepPolyline(const Walk &w, const Sample &v)
{
    QPolygonF poly;
    if (w.stop <= w.start)
        return poly;
    poly.reserve(2 * (w.stop - w.start) + 1);
    double cur = v(w.start);
    poly << QPointF(w.start, cur);
    // Values 5, 7, 6 at positions 0 to 2 with stop 2 give (0,5) (1,5) (1,7) (2,7) (2,6). Carrying
    // next over into cur means each position is sampled once.
    for (int a = w.start; a < w.stop; ++a) {
        const double next = v(a + 1);
        poly << QPointF(a + 1, cur) << QPointF(a + 1, next);
        cur = next;
    }
    return poly;
}

QPolygonF tailSegment(const Walk &w, int imageSize, const Sample &v)
{
    QPolygonF seg;
    if (!w.tail)
        return seg;
    const double t = v(w.stop);
    seg << QPointF(imageSize - 1, t) << QPointF(imageSize, t);
    return seg;
}

QPolygon reduceRuns(const QPolygon &poly, bool byColumn)
{
    const auto key = [byColumn](QPoint p) { return byColumn ? p.x() : p.y(); };
    const auto level = [byColumn](QPoint p) { return byColumn ? p.y() : p.x(); };
    QPolygon out;
    out.reserve(poly.size());
    const int n = poly.size();
    int i = 0;
    while (i < n) {
        // The run [i, j): consecutive points on one column (row); lo and hi its earliest extremes.
        const int k = key(poly[i]);
        int lo = i, hi = i, j = i + 1;
        for (; j < n && key(poly[j]) == k; ++j) {
            if (level(poly[j]) < level(poly[lo]))
                lo = j;
            if (level(poly[j]) > level(poly[hi]))
                hi = j;
        }
        // Kept: the run's ends and extremes, in their order. The painter caps the polyline's first and
        // last segment (a zero-length one shows no cap), so those two segments are kept as they are.
        // A short run keeps all its points that way.
        int keep[6] = {i, lo, hi, j - 1, i == 0 ? 1 : i, j == n ? n - 2 : j - 1};
        // In an inner run at indices 10 to 14 with levels 4, 9, 6, 1, 5, the candidates are 10,
        // 13, 11 and 14 plus repeats; sorting and removing duplicates leaves 10, 11, 13, 14, and
        // point 12 is dropped.
        std::sort(keep, keep + 6);
        int *const end = std::unique(keep, keep + 6);
        // The candidates 1 and n - 2 may lie outside this run, when the first or last run is a
        // single point, or outside the polyline when n is 1. Restricting the output to [i, j)
        // avoids bad indices and points emitted twice.
        for (const int *m = std::lower_bound(keep, end, i); m != end && *m < j; ++m)
            out << poly[*m];
        i = j;
    }
    return out;
}

Extremes extremes(const Walk &w, const Sample &v)
{
    Extremes e;
    for (int a = w.start; a < w.stop; ++a)
        e.include(v(a));
    if (w.tail)
        e.include(v(w.stop));
    return e;
}

Extremes extremes(const std::vector<double> &values)
{
    Extremes e;
    for (double x : values)
        e.include(x);
    // An empty or all-NaN list leaves min at 1e300 above max at -1e300, the state valueRange tests
    // for.
    return e;
}

double halfLevel(HalfSource s, HalfBetween b, double imageMin, double imageMax, const Extremes &profile)
{
    double lo = imageMin, hi = imageMax;
    if (s == HalfSource::Profile) {
        lo = profile.min;
        hi = profile.max;
    }
    // Extremes 10 and 50 give 30 for MinMax and 25 otherwise.
    return b == HalfBetween::MinMax ? (lo + hi) / 2 : hi / 2;
}

void setHorizontalPlot(ChCoord &plot, const QRectF &t, int viewHeight, const QRectF &r, double imageMin,
                       double imageMax, bool invH)
{
    double x0 = r.x(), x1 = r.x() + r.width();
    if (invH)
        std::swap(x0, x1);
    plot.setScreenRange(t.x(), 0, t.x() + t.width(), viewHeight);
    // The margin of 1 at both ends keeps the value span at 2 for an image whose minimum equals its
    // maximum.
    plot.setDataRange(x0, imageMin - 1, x1, imageMax + 1);
}

void setVerticalPlot(ChCoord &plot, const QRectF &t, int viewWidth, const QRectF &r, double imageMin,
                     double imageMax, bool invV)
{
    // Rows are passed bottom first: a region from 100 with height 50 gives y0 = 150 and y1 = 100,
    // and invV exchanges them.
    double y0 = r.y() + r.height(), y1 = r.y();
    if (invV)
        std::swap(y0, y1);
    plot.setScreenRange(0, t.y(), viewWidth, t.y() + t.height());
    plot.setDataRange(imageMin - 1, y0, imageMax + 1, y1);
}

LabelRects labelRects(const ChCoord &plot)
{
    // A screen range of 500 x 300 from the origin with labelRows 5 gives margin 10 and row height
    // 50. Both rectangles are then 480 wide and 45 high, with tops at 25 and 225.
    const int dx = truncInt(plot.screenX1() - plot.screenX0());
    const int m = dx / 50;
    const int rows = plot.labelRows + 1;
    const int rh = rows != 0 ? truncInt(plot.screenY1() - plot.screenY0()) / rows : 0;
    const int x = truncInt(plot.screenX0()) + m;
    const int h = truncInt(rh * 0.9);
    const int half = truncInt(rh * 0.5);
    LabelRects l;
    l.max = QRect(x, truncInt(plot.screenY0()) + half, dx - 2 * m, h);
    l.min = QRect(x, truncInt(plot.screenY1()) - half - rh, dx - 2 * m, h);
    return l;
}

bool valueRange(const std::vector<double> &values, double &y0, double &y1)
{
    if (values.empty())
        return false;
    const Extremes e = extremes(values);
    // Only values that exist count (files not visited yet are NaN): none at all, no scale.
    if (!(e.min <= e.max))
        return false;
    const double span = e.max - e.min;
    if (span == 0) {
        y0 = e.min - 1;
        y1 = e.max + 1;
    } else {
        // Both ends move by the same amount, so the span is unchanged: values from 10 to 30 give
        // the range 11 to 31.
        y0 = e.min + 0.05 * span;
        y1 = e.max + 0.05 * span;
    }
    return true;
}

bool setValuePlot(ChCoord &plot, int viewWidth, int viewHeight, int n, const std::vector<double> &values)
{
    double y0 = 0, y1 = 0;
    if (!valueRange(values, y0, y1))
        return false;
    plot.setScreenRange(0, 0, viewWidth, viewHeight);
    // One index of room is left on either side: four entries, 0 to 3, are plotted over -1 to 4.
    // When valueRange fails, the function has already returned and plot is untouched.
    plot.setDataRange(-1, y0, n, y1);
    return true;
}

int paletteTop(int keptCount)
{
    return keptCount < 2 ? 2 : keptCount;
}

int keepLine(std::vector<std::vector<double>> &kept, const std::vector<double> &values)
{
    kept.push_back(values);
    return int(kept.size()) - 1;
}

bool removeLine(std::vector<std::vector<double>> &kept, int index, int &newMax)
{
    // The sign is tested first because a negative index would turn into a huge size_t.
    if (index < 0 || size_t(index) >= kept.size())
        return false;
    kept.erase(kept.begin() + index);
    newMax = int(kept.size()) - 1;
    return true;
}

} // namespace ProfileCurves
