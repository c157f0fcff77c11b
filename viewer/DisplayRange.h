#ifndef QVOREX_DISPLAYRANGE_H
#define QVOREX_DISPLAYRANGE_H

#include <cstddef>
#include <cstdint>

// The extent of an image's finite values: NaN and infinities say nothing about the range to show and
// are only counted. With no finite value, min and max are 0.
struct FiniteExtent
{
    double min = 0;
    double max = 0;
    int64_t nonFinite = 0;
    bool any = false;          // at least one finite value
};

// How the colour bar's range follows each new image, and the two measures it takes of the values.
class DisplayRange
{
public:
    enum Mode { MinMax = 0, Percentile = 1, Hold = 2 };

    // Smallest and largest finite value (strict comparisons, so the earliest of equal ones) and the
    // number of NaN and infinities.
    static FiniteExtent finiteExtent(const double *v, size_t n);

    // The lower and upper percentile of the finite values: with the finite values sorted into s[0..m-1],
    // lo = s[floor(loPct / 100 (m - 1))] and hi = s[ceil(hiPct / 100 (m - 1))], the percentages clamped
    // into 0..100 (so 0 and 100 give the extremes). With `integers` the caller promises whole numbers
    // between extent.min and extent.max, which are then counted in one pass. Returns false when there is
    // no finite value.
    static bool percentiles(const double *v, size_t n, const FiniteExtent &extent, bool integers, double loPct,
                            double hiPct, double &lo, double &hi);
};

#endif
