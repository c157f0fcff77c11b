#include "ViewNavigation.h"

#include <algorithm>
#include <cmath>

namespace {

// One axis: the start and length of a span of `len` within [0, n], moved as little as needed.
void keepInside(double &start, double len, int n)
{
    if (len >= n) {
        start = 0;
        return;
    }
    start = std::clamp(start, 0.0, double(n) - len);
}

} // namespace

namespace ViewNavigation {

RectD zoomAbout(const RectD &region, double factor, double px, double py, int imageW, int imageH)
{
    if (!(factor > 0) || !std::isfinite(factor) || imageW <= 0 || imageH <= 0 || region.w <= 0 || region.h <= 0)
        return region;
    double w = region.w / factor, h = region.h / factor;
    // Never smaller than a few pixels, never larger than the image; the aspect ratio stays.
    const double grow = std::max({MinSide / w, MinSide / h, 1.0});
    w *= grow;
    h *= grow;
    const double shrink = std::min({double(imageW) / w, double(imageH) / h, 1.0});
    w *= shrink;
    h *= shrink;
    const double fx = (px - region.x) / region.w, fy = (py - region.y) / region.h;
    RectD r{px - fx * w, py - fy * h, w, h};
    keepInside(r.x, r.w, imageW);
    keepInside(r.y, r.h, imageH);
    return r;
}

RectD panBy(const RectD &region, double dx, double dy, int imageW, int imageH)
{
    if (!std::isfinite(dx) || !std::isfinite(dy) || imageW <= 0 || imageH <= 0)
        return region;
    RectD r = region;
    // A region that reaches beyond the image on an axis (an earlier image's zoom) does not move on it.
    if (r.w < imageW) {
        r.x += dx;
        keepInside(r.x, r.w, imageW);
    }
    if (r.h < imageH) {
        r.y += dy;
        keepInside(r.y, r.h, imageH);
    }
    return r;
}

} // namespace ViewNavigation
