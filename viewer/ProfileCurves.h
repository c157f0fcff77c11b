#ifndef QVOREX_PROFILECURVES_H
#define QVOREX_PROFILECURVES_H

#include <QPolygon>
#include <QPolygonF>
#include <QRect>
#include <QRectF>

#include <functional>
#include <vector>

class ChCoord;

// The numbers behind the profile plots and the value view: which columns (or rows) a profile walks,
// its step curve, its extremes, the half-line level, the plot ranges and the text rectangles. The
// painters in ProfilePlot only map and draw what these return.
namespace ProfileCurves {

// Truncation toward zero that stays defined for every double (NaN gives 0, beyond int is clamped).
int truncInt(double v);

// The positions a profile visits: start, start + 1, ... stop - 1, the walk running from
// trunc(regionStart) while the position is <= regionStart + regionLength and < imageSize. When it stops
// at the region's end inside the image, the stopping position is the tail: its value enters the extremes
// and is drawn from imageSize - 1 to imageSize.
struct Walk
{
    int start = 0;
    int stop = 0;      // one past the last walked position
    bool tail = false; // stop < imageSize: the stopping position is drawn as the tail
};
Walk walk(double regionStart, double regionLength, int imageSize);

using Sample = std::function<double(int)>;

// The values the steps, the tail and the extremes of a walk read: v(start) .. v(stop), the last one the
// far end of the last step and the tail's value (a walk of nothing may still have a tail).
std::vector<double> walkValues(const Walk &w, const Sample &v);

// The steps of the walked positions as one polyline of (position, value) points: for each position a a
// segment at v(a) from a to a + 1, then one at a + 1 from v(a) to v(a + 1).
QPolygonF stepPolyline(const Walk &w, const Sample &v);
// The tail segment (imageSize - 1, v(stop)) - (imageSize, v(stop)); empty unless w.tail.
QPolygonF tailSegment(const Walk &w, int imageSize, const Sample &v);

// Reduces a polyline in view pixels whose points advance along one axis (x when byColumn, else y), as a
// profile or value curve mapped to the screen does. A run of consecutive points on one column (row)
// covers, along it, exactly the span between its lowest and highest point, and it is entered and left
// through its first and last point; so the run is replaced by its first, lowest, highest and last point,
// in their order. The polyline's first and last segments stay as they are (the painter caps those), so a
// step curve draws the same pixels. A curve with many samples per pixel then costs the painter at most
// four points per column, however long it is; runs of up to four points are kept whole, so a curve with
// fewer samples than pixels keeps every point.
QPolygon reduceRuns(const QPolygon &poly, bool byColumn);

// Smallest and largest value, starting from 1e300 and -1e300, strict comparisons.
struct Extremes
{
    double min = 1e300;
    double max = -1e300;
    void include(double v)
    {
        if (v < min)
            min = v;
        if (v > max)
            max = v;
    }
};
// Extremes of the walked values and of the tail.
Extremes extremes(const Walk &w, const Sample &v);
Extremes extremes(const std::vector<double> &values);

// Where the half line's extremes come from ("Half Line") and what it lies between ("between").
enum class HalfSource { FullImage, ShownRegion, Profile };
enum class HalfBetween { MinMax, ZeroMax };
// The level: between the image's extremes for the first two sources (both use the whole image), between
// the profile's for "In profile"; halfway between min and max, or half the max.
double halfLevel(HalfSource s, HalfBetween b, double imageMin, double imageMax, const Extremes &profile);

// The horizontal profile's plot: columns under the main view's columns (screen tx .. tx + tw, data
// region x .. x + w, exchanged with invH), values imageMin - 1 .. imageMax + 1 upward over the view height.
void setHorizontalPlot(ChCoord &plot, const QRectF &targetRect, int viewHeight, const QRectF &shownRegion,
                       double imageMin, double imageMax, bool invH);
// The vertical profile's plot: rows beside the main view's rows, values left to right.
void setVerticalPlot(ChCoord &plot, const QRectF &targetRect, int viewWidth, const QRectF &shownRegion,
                     double imageMin, double imageMax, bool invV);

// The rectangles of the maximum (near the top) and minimum (near the bottom) texts of a plot, from its
// screen range and labelRows.
struct LabelRects
{
    QRect max;
    QRect min;
};
LabelRects labelRects(const ChCoord &plot);

// The value view's vertical range for a series: its extremes shifted upward by 5 % of their span. A flat
// series (span 0) would make the mapping divide by zero: it is centred in a range of +-1 instead.
// Returns false for an empty series, which has no range.
bool valueRange(const std::vector<double> &values, double &y0, double &y1);
// The value view's plot for a series drawn over a file list of n entries (x from -1 to n).
bool setValuePlot(ChCoord &plot, int viewWidth, int viewHeight, int n, const std::vector<double> &values);

// The palette's upper input limit for the kept lines: their number, at least 2.
int paletteTop(int keptCount);

// "Keep Line": appends a copy of the values; returns the new maximum of the selection (count - 1).
int keepLine(std::vector<std::vector<double>> &kept, const std::vector<double> &values);
// "Remove": removes the line at index if there is one and sets newMax to count - 1 (-1 when none is
// left); an index naming no line changes nothing and returns false.
bool removeLine(std::vector<std::vector<double>> &kept, int index, int &newMax);

} // namespace ProfileCurves

#endif
