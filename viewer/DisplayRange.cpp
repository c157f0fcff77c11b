#include "DisplayRange.h"

#include "Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QVOREX_TALLY_AVX2 1
#endif

namespace {

// Below this many values one thread does the counting: handing parts out costs more than it saves. A
// part is never smaller than half of that.
constexpr size_t SplitAbove = size_t(1) << 20;

// A whole-number range up to this many values is counted value by value.
constexpr double DirectBins = double(1 << 20);

int partsFor(size_t n)
{
    if (n < SplitAbove)
        return 1;
    return int(std::max<size_t>(1, std::min(size_t(Parallel::threads()), n / (SplitAbove / 2))));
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
    // Negative: all bits flipped; otherwise the sign bit set.
    return u ^ ((uint64_t(0) - (u >> 63)) | (uint64_t(1) << 63));
}

// The double of a key.
inline double valueOf(uint64_t key)
{
    const uint64_t u = (key >> 63) ? key ^ (uint64_t(1) << 63) : ~key;
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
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

// Whole numbers between base and base + bins - 1, counted value by value in parts on the pool.
void countWhole(const double *v, size_t n, double base, size_t bins, std::vector<uint64_t> &counts)
{
    const int parts = partsFor(n);
    std::vector<std::vector<uint32_t>> partial(static_cast<size_t>(parts));
    const size_t chunk = (n + size_t(parts) - 1) / size_t(parts);
    Parallel::forEach(parts, [&](int p) {
        {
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

// Where the counting pass looks for one wanted rank. The values strictly between a and b are gathered;
// a and b themselves are only counted, so that a value repeated over much of the image (a flat
// background, a masked area) is never gathered. With a == b nothing is.
struct Window
{
    double a = 0;
    double b = 0;
    double share = 1;                 // the sample's share of values from a to b
    // The gathered values are counted into bins of their keys above a's key, bin = offset >> shift.
    uint64_t base = 0;
    int shift = 0;
    size_t bins = 1;

    size_t binOf(double x) const { return size_t((keyOf(x) - base) >> shift); }
};

// Bins for the keys from a's to b's: at most 2^11, so that they stay in the first-level cache.
void binWindow(Window &w)
{
    w.base = keyOf(w.a);
    const uint64_t span = keyOf(w.b) - w.base;
    w.shift = 0;
    while ((span >> w.shift) >= (uint64_t(1) << 11))
        ++w.shift;
    w.bins = size_t(span >> w.shift) + 1;
}

// One thread's part of the pass. Per window the finite values < a, <= a, < b and <= b; -inf, which is
// below every a, is counted apart to be taken off again, and NaN and +inf fall in none. Values strictly
// between the two windows ("middle", most of an image at the usual percentages) are only counted once:
// they are below the upper window's a and b and above the lower window's.
struct Tally
{
    uint64_t c[2][4] = {{0, 0, 0, 0}, {0, 0, 0, 0}};
    uint64_t negInf = 0;
    uint64_t middle = 0;
    std::vector<double> *buf[2] = {nullptr, nullptr};
    size_t kept[2] = {0, 0};
    std::vector<uint32_t> hist[2];    // the gathered values by bin

    // Room for k more gathered values in each buffer.
    void room(size_t k)
    {
        for (int j = 0; j < 2; ++j)
            if (kept[j] + k > buf[j]->size())
                buf[j]->resize(std::max(2 * buf[j]->size(), kept[j] + k + 1024));
    }
};

inline void tallyOne(double x, const Window *w, double lowest, Tally &t)
{
    for (int j = 0; j < 2; ++j) {
        const double a = w[j].a, b = w[j].b;
        t.c[j][0] += x < a;
        t.c[j][1] += x <= a;
        t.c[j][2] += x < b;
        t.c[j][3] += x <= b;
        if (a < x && x < b) {
            t.room(1);
            (*t.buf[j])[t.kept[j]++] = x;
        }
    }
    t.negInf += x < lowest;
}

void tallyPlain(const double *v, size_t i0, size_t i1, const Window *w, double lowest, Tally &t)
{
    const double low = w[0].b, high = w[1].a;
    for (size_t i = i0; i < i1; ++i) {
        const double x = v[i];
        if (low < x && x < high)
            ++t.middle;
        else
            tallyOne(x, w, lowest, t);
    }
}

#ifdef QVOREX_TALLY_AVX2
// For each pattern of four lanes, the 32-bit halves of the chosen lanes moved to the front, and their
// number: gathering without a branch per value.
struct alignas(32) PackTable
{
    int32_t lanes[16][8] = {};
    size_t count[16] = {};
    constexpr PackTable()
    {
        for (int m = 0; m < 16; ++m) {
            int k = 0;
            for (int lane = 0; lane < 4; ++lane)
                if ((m >> lane) & 1) {
                    lanes[m][2 * k] = 2 * lane;
                    lanes[m][2 * k + 1] = 2 * lane + 1;
                    ++k;
                }
            count[m] = size_t(k);
        }
    }
};
constexpr PackTable Pack;

// The lanes of x chosen by the four bits of mask, moved to the front.
__attribute__((target("avx2"))) inline __m256i pack(__m256d x, int mask)
{
    return _mm256_permutevar8x32_epi32(_mm256_castpd_si256(x),
                                       _mm256_load_si256(reinterpret_cast<const __m256i *>(Pack.lanes[mask])));
}

// Four values at a time, a block at a time. The values of a block that are not in the middle (NaN
// among them) are packed into a small buffer without a branch; only those are then compared with the
// window ends, counted by comparison masks (all ones, -1, in a lane where a comparison holds, so
// subtracting counts it), and the ones between a window's ends packed into its buffer the same way.
// At the usual percentages a block's few outside values cost little, and no branch depends on a value.
__attribute__((target("avx2"))) void tallyWide(const double *v, size_t i0, size_t i1, const Window *w,
                                                double lowest, Tally &t)
{
    constexpr size_t Block = 1024;
    alignas(32) double side[Block + 4];
    const __m256d a0 = _mm256_set1_pd(w[0].a), b0 = _mm256_set1_pd(w[0].b);
    const __m256d a1 = _mm256_set1_pd(w[1].a), b1 = _mm256_set1_pd(w[1].b);
    const __m256d low = _mm256_set1_pd(lowest);
    __m256i c[2][4], neg = _mm256_setzero_si256();
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 4; ++k)
            c[j][k] = _mm256_setzero_si256();
    uint64_t middle = 0;
    size_t i = i0;
    while (i1 - i >= 4) {
        const size_t len = std::min(Block, (i1 - i) & ~size_t(3));
        size_t outside = 0;
        for (const size_t end = i + len; i < end; i += 4) {
            const __m256d x = _mm256_loadu_pd(v + i);
            const __m256d mid = _mm256_and_pd(_mm256_cmp_pd(x, b0, _CMP_GT_OQ), _mm256_cmp_pd(x, a1, _CMP_LT_OQ));
            const int rest = _mm256_movemask_pd(mid) ^ 0xF;
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(side + outside), pack(x, rest));
            outside += Pack.count[rest];
        }
        middle += len - outside;
        if (outside == 0)
            continue;
        // NaN fills the last group of four: it falls in no count and no window.
        for (size_t k = outside; k % 4 != 0; ++k)
            side[k] = std::numeric_limits<double>::quiet_NaN();
        t.room(outside + 4);
        double *out0 = t.buf[0]->data(), *out1 = t.buf[1]->data();
        size_t n0 = t.kept[0], n1 = t.kept[1];
        for (size_t k = 0; k < outside; k += 4) {
            const __m256d x = _mm256_load_pd(side + k);
            const __m256d ltA0 = _mm256_cmp_pd(x, a0, _CMP_LT_OQ), leA0 = _mm256_cmp_pd(x, a0, _CMP_LE_OQ);
            const __m256d ltB0 = _mm256_cmp_pd(x, b0, _CMP_LT_OQ), leB0 = _mm256_cmp_pd(x, b0, _CMP_LE_OQ);
            const __m256d ltA1 = _mm256_cmp_pd(x, a1, _CMP_LT_OQ), leA1 = _mm256_cmp_pd(x, a1, _CMP_LE_OQ);
            const __m256d ltB1 = _mm256_cmp_pd(x, b1, _CMP_LT_OQ), leB1 = _mm256_cmp_pd(x, b1, _CMP_LE_OQ);
            c[0][0] = _mm256_sub_epi64(c[0][0], _mm256_castpd_si256(ltA0));
            c[0][1] = _mm256_sub_epi64(c[0][1], _mm256_castpd_si256(leA0));
            c[0][2] = _mm256_sub_epi64(c[0][2], _mm256_castpd_si256(ltB0));
            c[0][3] = _mm256_sub_epi64(c[0][3], _mm256_castpd_si256(leB0));
            c[1][0] = _mm256_sub_epi64(c[1][0], _mm256_castpd_si256(ltA1));
            c[1][1] = _mm256_sub_epi64(c[1][1], _mm256_castpd_si256(leA1));
            c[1][2] = _mm256_sub_epi64(c[1][2], _mm256_castpd_si256(ltB1));
            c[1][3] = _mm256_sub_epi64(c[1][3], _mm256_castpd_si256(leB1));
            neg = _mm256_sub_epi64(neg, _mm256_castpd_si256(_mm256_cmp_pd(x, low, _CMP_LT_OQ)));
            // Strictly between a and b: not <= a, and < b.
            const int m0 = _mm256_movemask_pd(_mm256_andnot_pd(leA0, ltB0));
            const int m1 = _mm256_movemask_pd(_mm256_andnot_pd(leA1, ltB1));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out0 + n0), pack(x, m0));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out1 + n1), pack(x, m1));
            n0 += Pack.count[m0];
            n1 += Pack.count[m1];
        }
        t.kept[0] = n0;
        t.kept[1] = n1;
    }
    alignas(32) uint64_t lanes[4];
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 4; ++k) {
            _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), c[j][k]);
            t.c[j][k] += lanes[0] + lanes[1] + lanes[2] + lanes[3];
        }
    _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), neg);
    t.negInf += lanes[0] + lanes[1] + lanes[2] + lanes[3];
    t.middle += middle;
    tallyPlain(v, i, i1, w, lowest, t);
}

bool haveWide()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

void tally(const double *v, size_t i0, size_t i1, const Window *w, double lowest, bool wide, Tally &t)
{
#ifdef QVOREX_TALLY_AVX2
    if (wide && haveWide()) {
        tallyWide(v, i0, i1, w, lowest, t);
        return;
    }
#endif
    (void)wide;
    tallyPlain(v, i0, i1, w, lowest, t);
}

// The finite values at one position in each of `count` equal stretches of the image. The position
// within a stretch is pseudo-random but fixed, so that an image always gives the same sample and a
// pattern that repeats along the rows cannot line up with it.
void sampleOf(const double *v, size_t n, size_t count, std::vector<double> &s)
{
    s.clear();
    s.reserve(count);
    uint64_t state = 0x9e3779b97f4a7c15ull;
    for (size_t k = 0; k < count; ++k) {
        const size_t from = size_t(uint64_t(k) * n / count), to = size_t(uint64_t(k + 1) * n / count);
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double x = v[from + size_t((state >> 33) % uint64_t(to - from))];
        if (x - x == 0)
            s.push_back(x);
    }
}

// Order statistic positions of the sample that a window takes its ends from: four standard deviations
// of where the sample's order statistic at share q falls, and a few values more, on either side, so
// that the wanted value practically always lies in the window. Outside the sample the image's extremes
// stand in.
void windowEnds(size_t count, double q, double &ia, double &ib)
{
    const double c = double(count);
    const double p = q * (c - 1);
    const double d = 4 * std::sqrt(c * q * (1 - q)) + 3;
    ia = std::floor(p - d);
    ib = std::ceil(p + d);
}

// The two ranks from an estimate on a sample and one counting pass over the image in parts on the pool, which gathers only the values inside each rank's window: one read of the image, against
// three for the search by bits. False when the sample is too thin or a wanted value lay outside its
// window (the counts show it); the caller then searches by bits.
bool pickSampled(const double *v, size_t n, uint64_t m, const FiniteExtent &e, const uint64_t rank[2],
                 size_t sampleSize, bool wide, std::vector<double> &s, std::vector<std::array<std::vector<double>, 2>> &kept,
                 double out[2])
{
    sampleOf(v, n, sampleSize, s);
    if (s.size() < 2)
        return false;
    double ends[4];
    for (int j = 0; j < 2; ++j)
        windowEnds(s.size(), m > 1 ? double(rank[j]) / double(m - 1) : 0.0, ends[2 * j], ends[2 * j + 1]);
    // Only the ends are needed, not the sorted sample: select them in increasing order.
    const double top = double(s.size() - 1);
    size_t at[4];
    int used = 0;
    for (double end : ends) {
        if (!(end > 0 && end < top))
            continue;
        int k = used++;
        for (; k > 0 && at[k - 1] > size_t(end); --k)
            at[k] = at[k - 1];
        at[k] = size_t(end);
    }
    size_t from = 0;
    for (int k = 0; k < used; ++k) {
        if (at[k] < from)
            continue;
        std::nth_element(s.begin() + std::ptrdiff_t(from), s.begin() + std::ptrdiff_t(at[k]), s.end());
        from = at[k] + 1;
    }
    Window w[2];
    for (int j = 0; j < 2; ++j) {
        const double ia = ends[2 * j], ib = ends[2 * j + 1];
        w[j].a = ia <= 0 ? e.min : s[size_t(ia)];
        w[j].b = ib >= top ? e.max : s[size_t(ib)];
        w[j].share = std::min(1.0, (std::min(ib, top) - std::max(ia, 0.0) + 1) / double(s.size()));
        if (!(w[j].a <= w[j].b))
            return false;
        binWindow(w[j]);
    }

    const int parts = partsFor(n);
    const size_t chunk = (n + size_t(parts) - 1) / size_t(parts);
    std::vector<Tally> t(static_cast<size_t>(parts));
    if (kept.size() < size_t(parts))
        kept.resize(size_t(parts));
    Parallel::forEach(parts, [&](int p) {
        {
            Tally &mine = t[size_t(p)];
            const size_t i0 = size_t(p) * chunk, i1 = std::min(n, i0 + chunk);
            for (int j = 0; j < 2; ++j) {
                mine.buf[j] = &kept[size_t(p)][size_t(j)];
                const size_t expect = size_t(double(i1 - i0) * std::min(1.0, 1.25 * w[j].share)) + 1024;
                if (mine.buf[j]->size() < expect)
                    mine.buf[j]->resize(expect);
            }
            tally(v, i0, i1, w, e.min, wide, mine);
            // Binned while they are still in this core's cache.
            for (int j = 0; j < 2; ++j) {
                mine.hist[j].assign(w[j].bins, 0);
                const double *x = mine.buf[j]->data();
                for (size_t k = 0; k < mine.kept[j]; ++k)
                    ++mine.hist[j][w[j].binOf(x[k])];
            }
        }
    });

    // The sample has served; its buffer takes the values to order.
    uint64_t negInf = 0, middle = 0;
    for (const Tally &x : t) {
        negInf += x.negInf;
        middle += x.middle;
    }
    for (int j = 0; j < 2; ++j) {
        uint64_t c[4];
        uint64_t keptCount = 0;
        for (int k = 0; k < 4; ++k) {
            c[k] = (j == 1 ? middle : 0) - negInf;
            for (const Tally &x : t)
                c[k] += x.c[j][k];
        }
        for (const Tally &x : t)
            keptCount += x.kept[j];
        const uint64_t r = rank[j];
        if (r < c[0] || r >= c[3])
            return false;
        if (r < c[1]) {
            out[j] = w[j].a;
            continue;
        }
        if (r >= c[2]) {
            out[j] = w[j].b;
            continue;
        }
        if (keptCount != c[2] - c[1])
            return false;
        // The bin that holds the wanted value, then only that bin's values ordered.
        std::vector<uint64_t> counts(w[j].bins);
        for (size_t b = 0; b < counts.size(); ++b)
            for (const Tally &x : t)
                counts[b] += x.hist[j][b];
        size_t bin = 0;
        uint64_t within = 0;
        locate(counts, r - c[1], bin, within);
        // A bin of one value (a value repeated between a and b, as whole numbers are) needs no ordering.
        uint64_t least = ~uint64_t(0), most = 0;
        for (int p = 0; p < parts; ++p) {
            const double *x = kept[size_t(p)][size_t(j)].data();
            for (size_t k = 0; k < t[size_t(p)].kept[j]; ++k)
                if (w[j].binOf(x[k]) == bin) {
                    least = std::min(least, keyOf(x[k]));
                    most = std::max(most, keyOf(x[k]));
                }
        }
        if (least == most) {
            out[j] = valueOf(least);
            continue;
        }
        s.clear();
        for (int p = 0; p < parts; ++p) {
            const double *x = kept[size_t(p)][size_t(j)].data();
            for (size_t k = 0; k < t[size_t(p)].kept[j]; ++k)
                if (w[j].binOf(x[k]) == bin)
                    s.push_back(x[k]);
        }
        if (within >= s.size())
            return false;
        std::nth_element(s.begin(), s.begin() + std::ptrdiff_t(within), s.end());
        out[j] = s[size_t(within)];
    }
    return true;
}

} // namespace

FiniteExtent DisplayRange::finiteExtent(const double *v, size_t n)
{
    const int parts = partsFor(n);
    if (parts == 1)
        return extentOf(v, n);
    std::vector<FiniteExtent> e(static_cast<size_t>(parts));
    Parallel::forEach(parts, [&](int p) {
        const size_t i0 = n * size_t(p) / size_t(parts), i1 = n * size_t(p + 1) / size_t(parts);
        e[size_t(p)] = extentOf(v + i0, i1 - i0);
    });
    // Merged in order, an earlier part winning on equal values, as one pass would have it.
    FiniteExtent r{0, 0, 0, false};
    for (const FiniteExtent &x : e) {
        r.nonFinite += x.nonFinite;
        if (!x.any)
            continue;
        if (!r.any) {
            r.min = x.min;
            r.max = x.max;
            r.any = true;
            continue;
        }
        r.min = x.min < r.min ? x.min : r.min;
        r.max = x.max > r.max ? x.max : r.max;
    }
    return r;
}

bool DisplayRange::percentiles(const double *v, size_t n, const FiniteExtent &extent, bool integers, double loPct,
                               double hiPct, double &lo, double &hi, size_t sampleSize)
{
    const uint64_t m = uint64_t(n) - uint64_t(std::max<int64_t>(extent.nonFinite, 0));
    if (!extent.any || m == 0 || n == 0)
        return false;
    auto clampPct = [](double p) { return std::isfinite(p) ? std::clamp(p, 0.0, 100.0) : 0.0; };
    const double top = double(m - 1);
    const uint64_t rankLo = std::min<uint64_t>(m - 1, uint64_t(std::floor(clampPct(loPct) / 100 * top)));
    const uint64_t rankHi = std::min<uint64_t>(m - 1, uint64_t(std::ceil(clampPct(hiPct) / 100 * top)));

    // The sample should be a small part of the image; below that the other searches are quick anyway.
    const uint64_t rank[2] = {rankLo, rankHi};
    double out[2];
    if (sampleSize > 0 && n / 4 >= sampleSize && pickSampled(v, n, m, extent, rank, sampleSize, wide, sample, kept, out)) {
        lo = out[0];
        hi = out[1];
        return true;
    }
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
