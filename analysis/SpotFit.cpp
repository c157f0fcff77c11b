#include "SpotFit.h"

#include <algorithm>
#include <cmath>

namespace {

bool usable(const ImgPlane &a, const ImgPlane &d, int x, int y, double &v)
{
    if (!a.inside(x, y))
        return false;
    v = a.at(x, y) - d.at(x, y);
    return std::isfinite(v);
}

} // namespace

SpotFit::Result SpotFit::fit(const std::vector<Point3> &pts, const ImgPlane &a, const ImgPlane &d)
{
    Result res;
    if (pts.empty())
        return res;
    size_t peakAt = 0;
    double peakV = -1e300;
    for (size_t i = 0; i < pts.size(); ++i) {
        const double v = a.at(int(pts[i].x), int(pts[i].y)) - d.at(int(pts[i].x), int(pts[i].y));
        if (v > peakV) {
            peakV = v;
            peakAt = i;
        }
    }
    const Point3 peak = pts[peakAt];
    const int px = int(peak.x), py = int(peak.y);

    // Mean of A - D per whole pixel of distance from the peak.
    const int R = MaxRadius;
    sums.assign(size_t(R + 4), 0.0);
    counts.assign(size_t(R + 4), 0.0);
    for (int y = py - R - 3; y <= py + R + 3; ++y)
        for (int x = px - R - 3; x <= px + R + 3; ++x) {
            double v;
            if (!usable(a, d, x, y, v))
                continue;
            const int k = int(std::lround(std::hypot(x - px, y - py)));
            if (k < R + 4) {
                sums[size_t(k)] += v;
                counts[size_t(k)] += 1;
            }
        }
    auto mean = [&](int k) { return counts[size_t(k)] > 0 ? sums[size_t(k)] / counts[size_t(k)] : 0.0; };
    int edge = 1;
    while (edge < R && counts[size_t(edge)] > 0 && mean(edge) < mean(edge - 1) && mean(edge) > 0)
        ++edge;
    // The spot reaches a pixel past the first distance at which it no longer falls.
    const double reach = edge + 1.0;

    // The level just outside the spot, which the background estimate D may have missed.
    ring.clear();
    for (int y = py - int(reach) - 4; y <= py + int(reach) + 4; ++y)
        for (int x = px - int(reach) - 4; x <= px + int(reach) + 4; ++x) {
            double v;
            const double dist = std::hypot(x - px, y - py);
            if (dist >= reach && dist < reach + 3 && usable(a, d, x, y, v))
                ring.push_back(v);
        }
    double level = 0;
    if (!ring.empty()) {
        std::nth_element(ring.begin(), ring.begin() + std::ptrdiff_t(ring.size() / 2), ring.end());
        level = ring[ring.size() / 2];
    }

    double cx = px, cy = py;
    for (int it = 0; it < 4; ++it) {
        double sw = 0, sxw = 0, syw = 0;
        const int x0 = int(std::floor(cx - reach)), x1 = int(std::ceil(cx + reach));
        const int y0 = int(std::floor(cy - reach)), y1 = int(std::ceil(cy + reach));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double v;
                if (std::hypot(x - cx, y - cy) < reach && usable(a, d, x, y, v)) {
                    v -= level;
                    sw += v;
                    sxw += v * x;
                    syw += v * y;
                }
            }
        if (!(sw > 0))
            return res;
        const double nx = sxw / sw, ny = syw / sw;
        // A centroid that leaves the spot is noise, not the spot.
        if (!(std::hypot(nx - px, ny - py) < reach))
            return res;
        cx = nx;
        cy = ny;
    }

    byDistance.clear();
    double total = 0;
    const int x0 = int(std::floor(cx - reach)), x1 = int(std::ceil(cx + reach));
    const int y0 = int(std::floor(cy - reach)), y1 = int(std::ceil(cy + reach));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            double v;
            const double dist = std::hypot(x - cx, y - cy);
            if (dist < reach && usable(a, d, x, y, v)) {
                byDistance.emplace_back(dist, v - level);
                total += v - level;
            }
        }
    if (!(total > 0))
        return res;
    std::sort(byDistance.begin(), byDistance.end());
    double run = 0, radius = 0;
    for (const auto &p : byDistance) {
        run += p.second;
        radius = p.first;
        if (run >= Share * total)
            break;
    }
    res.found = true;
    res.spot = ObjectFit{cx, cy, peak.z, radius};
    res.peak = peak;
    return res;
}
