#ifndef QVOREX_POSITIVERANGE_H
#define QVOREX_POSITIVERANGE_H

#include "DisplayRange.h"

#include <cstddef>
#include <vector>

// The range of the positive pixels, as the logarithmic scale takes it: zeros (gaps between detector
// modules, masked pixels) and negative values have no logarithm and say nothing about what to show.
// The object keeps its buffer between images.
class PositiveRange
{
public:
    // Smallest and largest positive finite value; `any` false (and both 0) when there is none.
    static FiniteExtent positiveExtent(const double *v, size_t n);

    // The percentiles of the positive finite values, by DisplayRange's rule. False when there is none.
    bool percentiles(DisplayRange &range, const double *v, size_t n, bool integers, double loPct, double hiPct,
                     double &lo, double &hi);

private:
    std::vector<double> positives;
};

#endif
