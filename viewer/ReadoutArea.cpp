/*
 * Turns a real-valued rectangle into whole pixels, either as column and row ranges clamped to the
 * image by one shared rule, or as two corners truncated without clamping.
 */
#include "ReadoutArea.h"

#include <algorithm>
#include <cmath>

namespace {

// First and one-past-last index visited from trunc(a) while i < a + len, clamped into 0 .. n.
bool spanInside(double a, double len, int n, double &first, double &end)
{
    const double lim = a + len;
    if (!std::isfinite(a) || !std::isfinite(lim) || n <= 0)
        return false;
    const double f = std::trunc(a);
    // With a = 2.7 and len = 3 the limit 5.7 rounds up to 6, so indices 2 to 5 are visited.
    const double e = std::ceil(lim);
    first = std::clamp(f, 0.0, double(n));
    end = std::clamp(e, 0.0, double(n));
    return end > first;
}

} // namespace

RectD pixelsInsideImage(const RectD &r, int imageW, int imageH)
{
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    if (!spanInside(r.x, r.w, imageW, x0, x1) || !spanInside(r.y, r.h, imageH, y0, y1))
        return RectD{};
    return RectD{x0, y0, x1 - x0, y1 - y0};
}

void cornersOf(const RectD &r, PixelPos &a, PixelPos &b)
{
    a = PixelPos{truncToInt(r.x), truncToInt(r.y)};
    b = PixelPos{truncToInt(r.x + r.w), truncToInt(r.y + r.h)};
}
