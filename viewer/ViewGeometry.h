#ifndef QVOREX_VIEWGEOMETRY_H
#define QVOREX_VIEWGEOMETRY_H

#include <vector>

class ChCoord;

// An axis-aligned rectangle of doubles: x, y of the top-left corner, width and height.
struct RectD
{
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;

    bool operator==(const RectD &o) const { return x == o.x && y == o.y && w == o.w && h == o.h; }
    bool operator!=(const RectD &o) const { return !(*this == o); }
};

// An image pixel (column, row).
struct PixelPos
{
    int x = 0;
    int y = 0;

    bool operator==(const PixelPos &o) const { return x == o.x && y == o.y; }
    bool operator!=(const PixelPos &o) const { return !(*this == o); }
};

// Truncation toward zero into an int that stays defined for every double: NaN gives 0 and values
// beyond the int range are clamped. Mouse conversions through a degenerate mapping give NaN or
// infinities, and those must not become undefined behaviour.
int truncToInt(double v);

// Where and how the shown region of the picture lands in the main view.
struct Placement
{
    RectD target;          // the view rectangle the region fills, before mirroring (targetRect)
    double sx = 1;         // painter scale factors: -1 mirrors that axis
    double sy = 1;
    RectD draw;            // drawing rectangle in the scaled painter's coordinates
    double dataX0 = 0;     // data x at the target's left edge (its right edge when mirrored)
    double dataX1 = 0;
    double dataY0 = 0;     // data y at the target's top edge (its bottom edge when mirrored)
    double dataY1 = 0;
};

// Places region (image pixels) into a view of viewW x viewH pixels: stretched over the whole view with
// fitScreen, otherwise centred with its aspect ratio kept; mirrored edges land on whole pixels.
Placement placeRegion(const RectD &region, int viewW, int viewH, bool fitScreen, bool invH, bool invV);

// Sets the main-view mapping for a placement: screen (tx, ty + th)-(tx + tw, ty) against the data ranges.
void applyPlacement(const Placement &p, ChCoord &coord);

// The image pixel under a view point, truncating toward zero.
PixelPos pixelUnder(const ChCoord &coord, int vx, int vy);

// The shown region and its zoom history.
class ZoomState
{
public:
    RectD shownRegion;
    bool regionValid = false;
    std::vector<RectD> zoomHistory;   // newest last

    // The first rendering of a non-empty picture shows all of it; later ones keep the region.
    void initIfNeeded(int pictureW, int pictureH);

    // Zooms into the rectangle spanned by two whole pixels. A drag of zero width or height would make the
    // mapping divide by zero: it is ignored and false returned.
    bool zoomIn(PixelPos a, PixelPos b);

    // Undoes one zoom step; with no history the whole picture is shown. With an empty picture the region
    // is marked unset, so the next rendering of an image sets it.
    void zoomOut(int pictureW, int pictureH);
};

#endif
