#ifndef QVOREX_DISPLAYRANGE_H
#define QVOREX_DISPLAYRANGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The extent of an image's finite values: NaN and infinities say nothing about the range to show and
// are only counted. With no finite value, min and max are 0.
struct FiniteExtent
{
    double min = 0;
    double max = 0;
    int64_t nonFinite = 0;
    bool any = false;          // at least one finite value
};

// How the colour bar's range follows each new image, and the two measures it takes of the values. An
// object keeps the buffers of its percentile search between images, so that after the first image of a
// size a search allocates nothing.
class DisplayRange
{
public:
    enum Mode { MinMax = 0, Percentile = 1, Hold = 2 };

    // Smallest and largest finite value (strict comparisons, so the earliest of equal ones) and the
    // number of NaN and infinities.
    static FiniteExtent finiteExtent(const double *v, size_t n);

    // The lower and upper percentile of the finite values: with the finite values sorted into s[0..m-1],
    // lo = s[floor(loPct / 100 (m - 1))] and hi = s[ceil(hiPct / 100 (m - 1))], the percentages clamped
    // into 0..100 (so 0 and 100 give the extremes). The two values are first estimated from `sampleSize`
    // values spread over the image, and one pass then counts the values around the two estimates and
    // gathers the few between. An image of less than four times the sample, a sample size of 0 and a
    // missed estimate (the counts show it) take an exact search instead: with `integers` the caller
    // promises whole numbers between extent.min and extent.max, which are then counted value by value;
    // other values are searched by their bits. The result never depends on the sample. Returns false
    // when there is no finite value.
    bool percentiles(const double *v, size_t n, const FiniteExtent &extent, bool integers, double loPct,
                     double hiPct, double &lo, double &hi, size_t sampleSize = DefaultSample);

    static constexpr size_t DefaultSample = size_t(1) << 14;

    // Whether the counting pass may use 256-bit registers where the processor has them (the default);
    // without, it takes the plain form that other processors get. The results are the same.
    void setWideRegisters(bool allowed) { wide = allowed; }

private:
    bool wide = true;
    std::vector<double> sample;
    std::vector<std::array<std::vector<double>, 2>> kept;   // values gathered around each estimate, per part
};

#endif
