/*
 * Sums an image over a ring band or a disk and takes off the level of the pixels bordering it. The
 * two public entry points only turn a fitted object and a width into limits on squared distance;
 * one shared pass over the pixels then sorts them into band and border. The border values go
 * through a clipped mean built on the median. Scratch vectors and the level are members
 * overwritten by each integral, so the level must be read before the next one.
 */
#include "BorderSum.h"

#include <algorithm>
#include <cmath>

double BorderSum::median(std::vector<double> &v)
{
    if (v.empty())
        return 0;
    const size_t n = v.size();
    const size_t mid = n / 2;
    // Leaves nothing larger than v[mid] in front of it, which the even case below relies on to
    // find the other middle value.
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    const double m = v[mid];
    bool whole = true;
    for (double x : v)
        if (x != std::floor(x)) {
            whole = false;
            break;
        }
    if (!whole) {
        if (n % 2 == 1)
            return m;
        const double lower = *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(mid));
        return lower + (m - lower) / 2;
    }
    size_t below = 0, equal = 0;
    for (double x : v) {
        below += x < m;
        equal += x == m;
    }
    // For 1, 2, 2, 2: m = 2, below = 1, equal = 3, giving 1.5 + (2 - 1) / 3 = 1.83. Since m comes
    // from v, equal is at least 1.
    return m - 0.5 + (0.5 * double(n) - double(below)) / double(equal);
}

double BorderSum::clippedMean(std::vector<double> &v)
{
    if (v.empty())
        return 0;
    const double m = median(v);
    dev.resize(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        dev[i] = std::abs(v[i] - m);
    // The floor of 0.5 keeps the window at least 1.5 either side when most values coincide and the
    // MAD is 0.
    const double half = 3 * std::max(1.4826 * median(dev), 0.5);
    double sum = 0, count = 0;
    for (double x : v)
        if (std::abs(x - m) <= half) {
            sum += x;
            count += 1;
        }
    return count > 0 ? sum / count : m;
}

double BorderSum::integrate(const ImgPlane &a, double cx, double cy, double inner2, double outer2, double inA,
                            double inB, double outA, double outB, const float *excluded)
{
    // Reset first, so that an early return leaves a border of 0 and not the previous integral's.
    level = 0;
    const int w = a.width, h = a.height;
    if (!a.complete(w, h) || w <= 0 || h <= 0 || !std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(outB)
        || !std::isfinite(outer2))
        return 0;
    const double reach = std::sqrt(std::max({outer2, outB, inB, 0.0})) + 1;
    const double fx0 = std::floor(cx - reach), fx1 = std::ceil(cx + reach);
    const double fy0 = std::floor(cy - reach), fy1 = std::ceil(cy + reach);
    // Clamped while still doubles, as converting an out-of-range double to int is undefined; a box
    // wholly off the image gives an empty loop.
    const int x0 = fx0 < 0 ? 0 : fx0 >= w ? w : int(fx0), x1 = fx1 < 0 ? -1 : fx1 >= w ? w - 1 : int(fx1);
    const int y0 = fy0 < 0 ? 0 : fy0 >= h ? h : int(fy0), y1 = fy1 < 0 ? -1 : fy1 >= h ? h - 1 : int(fy1);
    work.clear();
    outer.clear();
    double sum = 0, count = 0;
    for (int y = y0; y <= y1; ++y) {
        const double dy = y - cy;
        const double *row = a.values.data() + size_t(y) * size_t(a.width);
        const float *out = excluded ? excluded + size_t(y) * size_t(a.width) : nullptr;
        for (int x = x0; x <= x1; ++x) {
            if (out && out[x] != 0)
                continue;
            const double dx = x - cx;
            const double d2 = dx * dx + dy * dy;
            const double v = row[x];
            if (d2 > inner2 && d2 < outer2) {
                sum += v;
                count += 1;
            } else if (d2 > inA && d2 <= inB && std::isfinite(v)) {
                work.push_back(v);
            } else if (d2 >= outA && d2 < outB && std::isfinite(v)) {
                outer.push_back(v);
            }
        }
    }
    // Each annulus by its own median and the two averaged: the outer one has more pixels and would
    // otherwise pull b towards the background on its side of a sloping background.
    if (work.empty() || outer.empty())
        level = clippedMean(work.empty() ? outer : work);
    else
        level = (clippedMean(work) + clippedMean(outer)) / 2;
    // Only pixels counted in the band are charged the level, so masked or off-image ones add
    // nothing.
    return sum - count * level;
}

double BorderSum::ring(const ImgPlane &a, const ObjectFit &r, double t, const float *excluded)
{
    // With r = 100 and t = 20 the band is 90 to 110, its border 80 to 90 and 110 to 120.
    const double in = r.r - t / 2, out = r.r + t / 2;
    const double in2 = in * in, out2 = out * out;
    // The inner annulus ends at the centre when the band reaches it.
    const double ia = r.r - t > 0 ? (r.r - t) * (r.r - t) : -1;
    const double inB = in > 0 ? in2 : -1;
    return integrate(a, r.x, r.y, in2, out2, ia, inB, out2, (r.r + t) * (r.r + t), excluded);
}

double BorderSum::spot(const ImgPlane &a, const ObjectFit &s, double t, const float *excluded)
{
    const double out = s.r + t;
    // The -1 as inner limit lets in the centre pixel at distance 0; the equal pair after it means
    // no inner annulus.
    return integrate(a, s.x, s.y, -1, out * out, -1, -1, out * out, (s.r + 2 * t) * (s.r + 2 * t), excluded);
}
