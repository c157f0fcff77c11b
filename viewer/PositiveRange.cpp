/*
 * Finds the extremes and percentiles of an array's positive finite values, skipping all others in
 * a single pass.
 */
#include "PositiveRange.h"

#include <cmath>

FiniteExtent PositiveRange::positiveExtent(const double *v, size_t n)
{
    FiniteExtent e;
    double mn = 1e300, mx = -1e300;
    for (size_t i = 0; i < n; ++i) {
        const double x = v[i];
        // NaN fails x > 0, and infinity fails the second test because inf - inf is NaN, so only
        // positive finite values get through.
        if (!(x > 0) || !(x - x == 0))
            continue;
        if (x < mn)
            mn = x;
        if (x > mx)
            mx = x;
        e.any = true;
    }
    if (e.any) {
        e.min = mn;
        e.max = mx;
    }
    return e;
}

bool PositiveRange::percentiles(DisplayRange &range, const double *v, size_t n, bool integers, double loPct,
                                double hiPct, double &lo, double &hi)
{
    // clear() keeps the capacity, so later images of similar size need no new allocation.
    positives.clear();
    double mn = 1e300, mx = -1e300;
    for (size_t i = 0; i < n; ++i) {
        const double x = v[i];
        if (!(x > 0) || !(x - x == 0))
            continue;
        positives.push_back(x);
        if (x < mn)
            mn = x;
        if (x > mx)
            mx = x;
    }
    if (positives.empty())
        return false;
    const FiniteExtent e{mn, mx, 0, true};
    return range.percentiles(positives.data(), positives.size(), e, integers, loPct, hiPct, lo, hi);
}
