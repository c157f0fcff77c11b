#include "ImageHistogram.h"

#include "Parallel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Work is split into blocks of this many values, and into at most MostParts parts: the split depends
// on the image's size only.
constexpr size_t Block = size_t(1) << 16;
constexpr int MostParts = 64;

bool counted(double v, bool logarithmic)
{
    return std::isfinite(v) && (!logarithmic || v > 0);
}

template <typename F>
void inParts(size_t n, F &&fn)
{
    const size_t blocks = (n + Block - 1) / Block;
    const int parts = int(std::min<size_t>(blocks, MostParts));
    Parallel::ranges(int(blocks), parts, [&](int b, int e, int k) {
        fn(size_t(b) * Block, std::min(size_t(e) * Block, n), k);
    });
}

} // namespace

ImageHistogram ImageHistogram::of(const double *v, size_t n, int bins, bool logarithmic)
{
    ImageHistogram h;
    h.log = logarithmic;
    bins = std::max(bins, 1);
    if (!v || n == 0)
        return h;

    // The ends: smallest and largest value counted, and how many are left out.
    struct Extent
    {
        double lo = std::numeric_limits<double>::infinity();
        double hi = -std::numeric_limits<double>::infinity();
        int64_t out = 0;
    };
    std::vector<Extent> parts(MostParts);
    inParts(n, [&](size_t b, size_t e, int k) {
        Extent x;
        for (size_t i = b; i < e; ++i) {
            const double d = v[i];
            if (!counted(d, logarithmic)) {
                ++x.out;
                continue;
            }
            x.lo = std::min(x.lo, d);
            x.hi = std::max(x.hi, d);
        }
        parts[size_t(k)] = x;
    });
    Extent all;
    for (const Extent &x : parts) {
        all.lo = std::min(all.lo, x.lo);
        all.hi = std::max(all.hi, x.hi);
        all.out += x.out;
    }
    h.notCounted = all.out;
    if (!(all.lo <= all.hi))
        return h; // nothing to count

    // One value only: a bin around it.
    double lo = all.lo, hi = all.hi;
    if (lo == hi) {
        lo = logarithmic ? lo / 2 : lo - 0.5;
        hi = logarithmic ? hi * 2 : hi + 0.5;
    }
    h.edgeValues.resize(size_t(bins) + 1);
    if (logarithmic) {
        h.low = std::log2(lo);
        const double span = std::log2(hi) - h.low;
        h.perBin = bins / span;
        for (int k = 0; k <= bins; ++k)
            h.edgeValues[size_t(k)] = std::exp2(h.low + span * k / bins);
    } else {
        // Halves first, so that the span of values far apart stays finite.
        const double half = hi / 2 - lo / 2;
        h.low = lo;
        h.perBin = bins / half / 2;
        for (int k = 0; k <= bins; ++k)
            h.edgeValues[size_t(k)] = lo + 2 * (half * k / bins);
    }
    // The ends exactly, and never a step back between neighbours, however the edges were rounded.
    h.edgeValues.front() = lo;
    h.edgeValues.back() = hi;
    for (size_t k = 1; k < h.edgeValues.size(); ++k)
        h.edgeValues[k] = std::min(std::max(h.edgeValues[k], h.edgeValues[k - 1]), hi);

    std::vector<std::vector<int64_t>> partCounts(MostParts);
    inParts(n, [&](size_t b, size_t e, int k) {
        std::vector<int64_t> c(size_t(bins), 0);
        for (size_t i = b; i < e; ++i) {
            const int bin = h.binOf(v[i]);
            if (bin >= 0)
                ++c[size_t(bin)];
        }
        partCounts[size_t(k)] = std::move(c);
    });
    h.binCounts.assign(size_t(bins), 0);
    for (const std::vector<int64_t> &c : partCounts)
        for (size_t k = 0; k < c.size(); ++k)
            h.binCounts[k] += c[k];
    return h;
}

int ImageHistogram::guess(double v) const
{
    const double place = log ? (std::log2(v) - low) * perBin : (v - low) * perBin;
    const int last = int(edgeValues.size()) - 2;
    if (!(place >= 0))
        return 0;
    if (place >= last)
        return last;
    return int(place);
}

int ImageHistogram::binOf(double v) const
{
    if (edgeValues.size() < 2 || !counted(v, log) || v < edgeValues.front() || v > edgeValues.back())
        return -1;
    const int last = int(edgeValues.size()) - 2;
    int k = guess(v);
    while (k > 0 && v < edgeValues[size_t(k)])
        --k;
    while (k < last && v >= edgeValues[size_t(k) + 1])
        ++k;
    return k;
}

int64_t ImageHistogram::largestCount() const
{
    int64_t m = 0;
    for (int64_t c : binCounts)
        m = std::max(m, c);
    return m;
}
