#include "DisplayRange.h"

#include "Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Below this many values one thread does the counting: starting the second costs more than it saves.
constexpr size_t SplitAbove = size_t(1) << 20;

// A whole-number range up to this many values is counted value by value.
constexpr double DirectBins = double(1 << 20);

int partsFor(size_t n)
{
    return n >= SplitAbove ? Parallel::threadsFor(2) : 1;
}

FiniteExtent extentOf(const double *v, size_t n)
{
    double mn = 1e300, mx = -1e300;
    int64_t bad = 0;
    size_t i = 0;
#ifdef __SSE2__
    // Two lanes; a non-finite lane (v - v is NaN) takes the start values, which never win a strict
    // comparison, and adds one to its lane's count.
    __m128d lo = _mm_set1_pd(1e300), hi = _mm_set1_pd(-1e300);
    __m128i finiteLanes = _mm_setzero_si128();
    const __m128d startLo = _mm_set1_pd(1e300), startHi = _mm_set1_pd(-1e300);
    for (; i + 2 <= n; i += 2) {
        const __m128d x = _mm_loadu_pd(v + i);
        const __m128d d = _mm_sub_pd(x, x);
        const __m128d ok = _mm_cmpord_pd(d, d);
        const __m128d xl = _mm_or_pd(_mm_and_pd(ok, x), _mm_andnot_pd(ok, startLo));
        const __m128d xh = _mm_or_pd(_mm_and_pd(ok, x), _mm_andnot_pd(ok, startHi));
        lo = _mm_min_pd(xl, lo);
        hi = _mm_max_pd(xh, hi);
        // The compare gives all ones (-1) in a finite lane: subtracting it counts finite lanes.
        finiteLanes = _mm_sub_epi64(finiteLanes, _mm_castpd_si128(ok));
    }
    alignas(16) double l[2], h[2];
    alignas(16) int64_t g[2];
    _mm_store_pd(l, lo);
    _mm_store_pd(h, hi);
    _mm_store_si128(reinterpret_cast<__m128i *>(g), finiteLanes);
    for (int k = 0; k < 2; ++k) {
        mn = l[k] < mn ? l[k] : mn;
        mx = h[k] > mx ? h[k] : mx;
    }
    bad = int64_t(i) - (g[0] + g[1]);
#endif
    for (; i < n; ++i) {
        const double x = v[i];
        if (!(x - x == 0)) {
            ++bad;
            continue;
        }
        if (x < mn)
            mn = x;
        if (x > mx)
            mx = x;
    }
    FiniteExtent e;
    e.nonFinite = bad;
    e.any = int64_t(n) > bad;
    e.min = e.any ? mn : 0;
    e.max = e.any ? mx : 0;
    return e;
}

// A key that sorts as the finite double does.
inline uint64_t keyOf(double x)
{
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return (u >> 63) ? ~u : (u | (uint64_t(1) << 63));
}

// The value of the given rank among the counted values: the bin holding it and the rank left in it.
void locate(const std::vector<uint64_t> &counts, uint64_t rank, size_t &bin, uint64_t &within)
{
    uint64_t seen = 0;
    for (size_t b = 0; b < counts.size(); ++b) {
        if (rank < seen + counts[b]) {
            bin = b;
            within = rank - seen;
            return;
        }
        seen += counts[b];
    }
    bin = counts.size() - 1;
    within = 0;
}

// Whole numbers between base and base + bins - 1, counted value by value on up to two threads.
void countWhole(const double *v, size_t n, double base, size_t bins, std::vector<uint64_t> &counts)
{
    const int parts = partsFor(n);
    std::vector<std::vector<uint32_t>> partial(static_cast<size_t>(parts));
    const size_t chunk = (n + size_t(parts) - 1) / size_t(parts);
    Parallel::ranges(parts, parts, [&](int p0, int p1, int) {
        for (int p = p0; p < p1; ++p) {
            // Two tables per thread, alternating, so that runs of one value (a flat background) do not
            // wait on their own previous increment.
            std::vector<uint32_t> &c = partial[size_t(p)];
            c.assign(2 * bins, 0);
            uint32_t *c0 = c.data(), *c1 = c.data() + bins;
            const size_t i0 = size_t(p) * chunk, i1 = std::min(n, i0 + chunk);
            size_t i = i0;
            for (; i + 2 <= i1; i += 2) {
                const double a = v[i], b = v[i + 1];
                if (a - a == 0)
                    ++c0[size_t(int64_t(a - base))];
                if (b - b == 0)
                    ++c1[size_t(int64_t(b - base))];
            }
            for (; i < i1; ++i)
                if (v[i] - v[i] == 0)
                    ++c0[size_t(int64_t(v[i] - base))];
        }
    });
    counts.assign(bins, 0);
    for (const std::vector<uint32_t> &c : partial)
        for (size_t b = 0; b < bins; ++b)
            counts[b] += uint64_t(c[b]) + c[b + bins];
}

// Any finite values, by the bits of an order-preserving key: counted by the top 16 bits, then the values
// of the bins that hold the two wanted ranks counted by the next 16, and only the values that share the
// top 32 bits with a wanted one are picked out and ordered. Three passes over the values whatever their
// spread, instead of ordering a bin that may hold most of the image.
void pickGeneral(const double *v, size_t n, uint64_t rankLo, uint64_t rankHi, double &lo, double &hi)
{
    std::vector<uint64_t> top(size_t(1) << 16, 0);
    for (size_t i = 0; i < n; ++i)
        if (v[i] - v[i] == 0)
            ++top[size_t(keyOf(v[i]) >> 48)];
    size_t bin[2];
    uint64_t within[2];
    locate(top, rankLo, bin[0], within[0]);
    locate(top, rankHi, bin[1], within[1]);

    std::vector<uint64_t> next[2] = {std::vector<uint64_t>(size_t(1) << 16, 0),
                                     std::vector<uint64_t>(size_t(1) << 16, 0)};
    for (size_t i = 0; i < n; ++i) {
        if (!(v[i] - v[i] == 0))
            continue;
        const uint64_t k = keyOf(v[i]);
        const size_t t = size_t(k >> 48), m = size_t((k >> 32) & 0xffff);
        if (t == bin[0])
            ++next[0][m];
        if (t == bin[1])
            ++next[1][m];
    }
    uint64_t prefix[2];
    for (int j = 0; j < 2; ++j) {
        size_t sub = 0;
        uint64_t rest = 0;
        locate(next[j], within[j], sub, rest);
        prefix[j] = (uint64_t(bin[j]) << 16) | sub;
        within[j] = rest;
    }
    std::vector<double> members[2];
    for (size_t i = 0; i < n; ++i) {
        if (!(v[i] - v[i] == 0))
            continue;
        const uint64_t p = keyOf(v[i]) >> 32;
        for (int j = 0; j < 2; ++j)
            if (p == prefix[j])
                members[j].push_back(v[i]);
    }
    double out[2];
    for (int j = 0; j < 2; ++j) {
        std::vector<double> &m = members[j];
        std::nth_element(m.begin(), m.begin() + std::ptrdiff_t(within[j]), m.end());
        out[j] = m[size_t(within[j])];
    }
    lo = out[0];
    hi = out[1];
}

} // namespace

FiniteExtent DisplayRange::finiteExtent(const double *v, size_t n)
{
    const int parts = partsFor(n);
    if (parts == 1)
        return extentOf(v, n);
    FiniteExtent e[2];
    const size_t mid = n / 2;
    Parallel::ranges(2, 2, [&](int p0, int p1, int) {
        for (int p = p0; p < p1; ++p)
            e[p] = p == 0 ? extentOf(v, mid) : extentOf(v + mid, n - mid);
    });
    FiniteExtent r;
    r.nonFinite = e[0].nonFinite + e[1].nonFinite;
    r.any = e[0].any || e[1].any;
    if (!e[0].any)
        return FiniteExtent{e[1].min, e[1].max, r.nonFinite, r.any};
    if (!e[1].any)
        return FiniteExtent{e[0].min, e[0].max, r.nonFinite, r.any};
    r.min = e[1].min < e[0].min ? e[1].min : e[0].min;
    r.max = e[1].max > e[0].max ? e[1].max : e[0].max;
    return r;
}

bool DisplayRange::percentiles(const double *v, size_t n, const FiniteExtent &extent, bool integers, double loPct,
                               double hiPct, double &lo, double &hi)
{
    const uint64_t m = uint64_t(n) - uint64_t(std::max<int64_t>(extent.nonFinite, 0));
    if (!extent.any || m == 0 || n == 0)
        return false;
    auto clampPct = [](double p) { return std::isfinite(p) ? std::clamp(p, 0.0, 100.0) : 0.0; };
    const double top = double(m - 1);
    const uint64_t rankLo = std::min<uint64_t>(m - 1, uint64_t(std::floor(clampPct(loPct) / 100 * top)));
    const uint64_t rankHi = std::min<uint64_t>(m - 1, uint64_t(std::ceil(clampPct(hiPct) / 100 * top)));

    const double span = extent.max - extent.min;
    if (integers && span + 1 <= DirectBins) {
        std::vector<uint64_t> counts;
        countWhole(v, n, extent.min, size_t(span) + 1, counts);
        size_t bin = 0;
        uint64_t within = 0;
        locate(counts, rankLo, bin, within);
        lo = extent.min + double(bin);
        locate(counts, rankHi, bin, within);
        hi = extent.min + double(bin);
        return true;
    }
    pickGeneral(v, n, rankLo, rankHi, lo, hi);
    return true;
}
