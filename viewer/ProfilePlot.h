#ifndef QVOREX_PROFILEPLOT_H
#define QVOREX_PROFILEPLOT_H

#include "PlotAxis.h"
#include "ProfileCurves.h"

#include <QColor>
#include <QLine>
#include <QPolygon>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class ChCoord;
class QPainter;
class cBar;
struct ImgPlane;

// What the profile painters read of the viewer.
struct ProfileState
{
    bool imageShown = false;
    const ImgPlane *smoothed2 = nullptr;     // D
    const ImgPlane *subtracted = nullptr;    // E
    QRectF shownRegion;                      // image pixels (x, y, w, h)
    QRectF targetRect;                       // main-view pixels
    const ChCoord *mainCoord = nullptr;      // the main view's mapping of its last paint
    int pointerX = 0;                        // the main view's pointer, view pixels
    int pointerY = 0;
    double imageMin = 0;
    double imageMax = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    std::function<double(int, int)> displayedValue;
    ProfileCurves::HalfSource halfSource = ProfileCurves::HalfSource::FullImage;
    ProfileCurves::HalfBetween halfBetween = ProfileCurves::HalfBetween::MinMax;
    bool invH = false;
    bool invV = false;
};

// What the value view reads of the viewer.
struct ValueViewState
{
    bool imageShown = false;
    const std::vector<double> *fileValues = nullptr;
    const std::vector<std::vector<double>> *keptLines = nullptr;
    int currentIndex = 0;
    int selectedLine = 0;                    // the value of "SelectALine"
    cBar *lineColorBar = nullptr;            // palette; its input range is set on every paint
};

// One profile as drawn, in view pixels: the curves of the displayed value, D and E (each a step
// polyline and its tail), the pointer line, the half line and the two texts.
struct ProfileFigure
{
    bool drawn = false;         // an image is shown
    bool inside = false;        // the pointer's row (column) lies in the image: curves are drawn
    int line = 0;               // that row (column)
    ProfileCurves::Extremes extremes;
    double halfLevel = 0;
    QPolygon curves[3];         // displayed value, D, E
    QPolygon tails[3];
    QLine pointerLine;
    QLine halfLine;
    ProfileCurves::LabelRects labels;
    QString maxText;
    QString minText;
    QSize view;                     // the plot's window, where the axes' numbers go
    std::vector<AxisTick> xTicks;   // numbered along the bottom edge
    std::vector<AxisTick> yTicks;   // numbered along the right edge
};

// The value view as drawn, in view pixels.
struct ValueFigure
{
    bool drawn = false;
    QPolygon values;                // the current file list's series
    std::vector<QPolygon> kept;     // the kept lines, oldest first
    std::vector<QColor> keptColors;
    std::vector<int> keptWidths;
    QLine currentLine;              // the red line at the current file
    QSize view;
    std::vector<AxisTick> xTicks;   // file numbers, along the bottom edge
    std::vector<AxisTick> yTicks;   // values, along the right edge
};

// The painters of the horizontal and vertical profiles and of the value view. Each first computes the
// figure (so tests can check it without pixels), then draws it.
class ProfilePlot
{
public:
    // plot receives the profile's mapping (the plot's own ChCoord).
    static ProfileFigure horizontal(const ProfileState &s, QSize view, ChCoord &plot);
    static ProfileFigure vertical(const ProfileState &s, QSize view, ChCoord &plot);
    static ValueFigure values(const ValueViewState &s, QSize view, ChCoord &plot);

    static void hDraw(QPainter *p, QSize view, const ProfileState &s, ChCoord &plot);
    static void vDraw(QPainter *p, QSize view, const ProfileState &s, ChCoord &plot);
    static void valDraw(QPainter *p, QSize view, const ValueViewState &s, ChCoord &plot);

    static void draw(QPainter *p, const ProfileFigure &f);
    // A plot label: fitted into its rectangle like fitText, but never smaller than the normal font (the
    // view's), so that a small plot does not shrink its numbers out of sight. Returns the point size
    // used; the label's rectangle grows about its middle to the text's height where it is lower.
    static int drawLabel(QPainter *p, const QRect &rect, int flags, const QString &text);
    static int labelPointSize(const QRect &rect, const QRect &measured, double normalPointSize);
    static void draw(QPainter *p, const ValueFigure &f);
    // The numbered ticks of a figure, each number inside the view and clear of the others and of the
    // rectangles in `avoid` (a tick whose number would not fit is left out).
    static void drawAxes(QPainter *p, QSize view, const std::vector<AxisTick> &xTicks,
                         const std::vector<AxisTick> &yTicks, std::vector<QRect> avoid = {});

    // Least distance of neighbouring ticks, in pixels: along x a number's width, along y its height.
    static constexpr double xTickSpacing = 64;
    static constexpr double yTickSpacing = 24;
};

#endif
