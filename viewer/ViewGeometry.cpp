/*
 * Works out which part of a picture is shown, where it lands in the view and which image pixel
 * lies under a view point. placeRegion turns a region into a Placement, applyPlacement loads that
 * into a ChCoord, and pixelUnder reads the mapping back, so the mapping must be set before pixels
 * are looked up. ZoomState holds the region and a stack of earlier ones.
 */
#include "ViewGeometry.h"

#include "ChCoord.h"

#include <algorithm>
#include <climits>
#include <cmath>

int truncToInt(double v)
{
    if (!(v == v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    return int(v);
}

Placement placeRegion(const RectD &region, int viewW, int viewH, bool fitScreen, bool invH, bool invV)
{
    Placement p;
    const double W = viewW;
    const double H = viewH;
    RectD &t = p.target;
    t = RectD{0, 0, W, H};
    if (!fitScreen && region.w != 0 && region.h != 0 && W > 0 && H > 0) {
        const double a = region.h / region.w;
        // A region relatively taller than the view is limited by height, otherwise by width. A 200
        // x 100 region in a 400 x 400 view has a = 0.5 against 1, so it gets height 200 and starts
        // at y = 100.
        if (a > H / W) {
            t.w = H / a;
            t.x = (W - H / a) * 0.5;
        } else {
            t.h = W * a;
            t.y = (H - W * a) * 0.5;
        }
    }

    if (invH) {
        p.sx = -1;
        p.dataX0 = region.x + region.w;
        p.dataX1 = region.x;
        // Under a painter scale of -1 a point x lands on -x, so the rectangle starts at minus the
        // right edge: a target from 100 to 300 is drawn from -300 with width 200.
        p.draw.x = -double(truncToInt(t.x + t.w));
        p.draw.w = double(truncToInt(t.x + t.w)) - double(truncToInt(t.x));
    } else {
        p.sx = 1;
        p.dataX0 = region.x;
        p.dataX1 = region.x + region.w;
        p.draw.x = t.x;
        p.draw.w = t.w;
    }
    if (invV) {
        p.sy = -1;
        p.dataY0 = region.y + region.h;
        p.dataY1 = region.y;
        p.draw.y = -double(truncToInt(t.y + t.h));
        p.draw.h = double(truncToInt(t.y + t.h)) - double(truncToInt(t.y));
    } else {
        p.sy = 1;
        p.dataY0 = region.y;
        p.dataY1 = region.y + region.h;
        p.draw.y = t.y;
        p.draw.h = t.h;
    }
    return p;
}

void applyPlacement(const Placement &p, ChCoord &coord)
{
    const RectD &t = p.target;
    coord.setScreenRange(t.x, t.y + t.h, t.x + t.w, t.y);
    coord.setDataRange(p.dataX0, p.dataY0, p.dataX1, p.dataY1);
}

PixelPos pixelUnder(const ChCoord &coord, int vx, int vy)
{
    return PixelPos{truncToInt(coord.toDataX(vx)), truncToInt(coord.toDataY(vy))};
}

void ZoomState::initIfNeeded(int pictureW, int pictureH)
{
    if (regionValid)
        return;
    shownRegion = RectD{0, 0, double(pictureW), double(pictureH)};
    regionValid = pictureW != 0 && pictureH != 0;
}

bool ZoomState::zoomIn(PixelPos a, PixelPos b)
{
    if (a.x == b.x || a.y == b.y)
        return false;
    // Pushed only after the check above, so an ignored drag leaves no step to undo.
    zoomHistory.push_back(shownRegion);
    // Plain differences: the far pixel's own column and row are not added.
    shownRegion = RectD{double(std::min(a.x, b.x)), double(std::min(a.y, b.y)),
                        std::fabs(double(b.x) - double(a.x)), std::fabs(double(b.y) - double(a.y))};
    return true;
}

void ZoomState::zoomOut(int pictureW, int pictureH)
{
    if (!zoomHistory.empty()) {
        shownRegion = zoomHistory.back();
        zoomHistory.pop_back();
        return;
    }
    shownRegion = RectD{0, 0, double(pictureW), double(pictureH)};
    if (pictureW == 0 || pictureH == 0)
        regionValid = false;
}
