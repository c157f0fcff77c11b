#include "ImageHistogram.h"

#include "Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Work is split into blocks of this many values, and into at most MostParts parts: the split depends
// on the image's size only.
constexpr size_t Block = size_t(1) << 16;
constexpr int MostParts = 64;

inline bool counted(double v, bool logarithmic)
{
    // v - v is 0 for finite values only.
    return v - v == 0 && (!logarithmic || v > 0);
}

// log2 near enough for a first guess of a bin (within a few millionths of an octave): the binary
// exponent, and the mantissa's logarithm interpolated in a table of 256 steps. The guess is corrected
// against the edges, so its error never shows in the counts.
const double *log2Steps()
{
    static const std::vector<double> t = [] {
        std::vector<double> out(257);
        for (int j = 0; j <= 256; ++j)
            out[size_t(j)] = std::log2(1.0 + j / 256.0);
        return out;
    }();
    return t.data();
}

inline double approxLog2(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int exponent = int((bits >> 52) & 0x7ff);
    if (exponent == 0 || exponent == 0x7ff)
        return std::log2(v); // subnormal (or not finite, never counted)
    const double *t = log2Steps();
    const size_t j = size_t((bits >> 44) & 0xff);
    const double f = double(bits & ((uint64_t(1) << 44) - 1)) * 0x1p-44;
    return double(exponent - 1023) + t[j] + (t[j + 1] - t[j]) * f;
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

inline int ImageHistogram::guess(double v) const
{
    const double place = log ? ((fineLog ? std::log2(v) : approxLog2(v)) - low) * perBin : (v - low) * perBin;
    const int last = int(edgeValues.size()) - 2;
    if (!(place >= 0))
        return 0;
    if (place >= last)
        return last;
    return int(place);
}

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
        // Four lanes, so that each comparison waits on its own lane only.
        double lo[4], hi[4];
        int64_t out[4] = {0, 0, 0, 0};
        for (int l = 0; l < 4; ++l) {
            lo[l] = std::numeric_limits<double>::infinity();
            hi[l] = -std::numeric_limits<double>::infinity();
        }
        size_t i = b;
        for (; i + 4 <= e; i += 4)
            for (int l = 0; l < 4; ++l) {
                const double d = v[i + size_t(l)];
                const bool ok = counted(d, logarithmic);
                out[l] += !ok;
                lo[l] = ok && d < lo[l] ? d : lo[l];
                hi[l] = ok && d > hi[l] ? d : hi[l];
            }
        for (; i < e; ++i) {
            const double d = v[i];
            const bool ok = counted(d, logarithmic);
            out[0] += !ok;
            lo[0] = ok && d < lo[0] ? d : lo[0];
            hi[0] = ok && d > hi[0] ? d : hi[0];
        }
        Extent x;
        for (int l = 0; l < 4; ++l) {
            x.lo = std::min(x.lo, lo[l]);
            x.hi = std::max(x.hi, hi[l]);
            x.out += out[l];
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

    // Neighbouring pixels often fall in one bin: four interleaved counts per bin, so that one count is
    // not waited for by the next.
    if (logarithmic)
        h.fineLog = h.perBin > 4096; // bins finer than the approximation: the exact logarithm
    std::vector<std::vector<int64_t>> partCounts(MostParts);
    inParts(n, [&](size_t b, size_t e, int part) {
        std::vector<int64_t> c(size_t(bins) * 4, 0);
        const double *edge = h.edgeValues.data();
        const int last = bins - 1;
        for (size_t i = b; i < e; ++i) {
            const double d = v[i];
            if (!counted(d, logarithmic))
                continue;
            int k = h.guess(d);
            while (k > 0 && d < edge[k])
                --k;
            while (k < last && d >= edge[k + 1])
                ++k;
            ++c[size_t(k) * 4 + (i & 3)];
        }
        partCounts[size_t(part)] = std::move(c);
    });
    h.binCounts.assign(size_t(bins), 0);
    for (const std::vector<int64_t> &c : partCounts)
        for (size_t k = 0; k < c.size(); ++k)
            h.binCounts[k / 4] += c[k];
    return h;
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
