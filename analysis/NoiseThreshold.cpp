/*
 * Thins the plane to a finite sample, takes its median, then reuses the same buffer for the
 * deviations and their median.
 */
#include "NoiseThreshold.h"

#include <algorithm>
#include <cmath>

namespace {

// The median of v (the mean of the two middle values for an even count); v is reordered.
double medianOf(std::vector<double> &v)
{
    const size_t n = v.size();
    const size_t mid = n / 2;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(mid), v.end());
    const double upper = v[mid];
    if (n % 2 == 1)
        return upper;
    // nth_element leaves nothing larger before mid, so the largest there is the lower middle
    // value; v must not be empty.
    const double lower = *std::max_element(v.begin(), v.begin() + std::ptrdiff_t(mid));
    return lower + (upper - lower) / 2;
}

} // namespace

double NoiseThreshold::of(const ImgPlane &e, double k)
{
    const size_t count = std::min(e.values.size(), size_t(e.count > 0 ? e.count : 0));
    // Rounded up to stay within MaxSamples: 1.5 times as many values give step 2.
    const size_t step = count > MaxSamples ? (count + MaxSamples - 1) / MaxSamples : 1;
    work.clear();
    work.reserve(count / step + 1);
    // Masked pixels arrive as NaN, which would break nth_element's ordering.
    for (size_t i = 0; i < count; i += step)
        if (std::isfinite(e.values[i]))
            work.push_back(e.values[i]);
    if (work.empty())
        return 0;
    const double median = medianOf(work);
    for (double &v : work)
        v = std::abs(v - median);
    const double mad = medianOf(work);
    return median + k * MadToSigma * mad;
}
