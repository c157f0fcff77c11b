#include "BoxChain.h"

#include "GroupLabeller.h"
#include "Parallel.h"
#include "Simd.h"
#include "Stream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <type_traits>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <x86intrin.h>
#endif

namespace {

// Two, four or eight doubles at a time, as wide as the processor's registers go.
typedef double V2 __attribute__((vector_size(2 * sizeof(double))));
typedef double V4 __attribute__((vector_size(4 * sizeof(double))));
typedef double V8 __attribute__((vector_size(8 * sizeof(double))));

// 1.5 * 2^52: (t + Round) - Round is t rounded to a whole number, exactly, for |t| < 2^51.
constexpr double Round = 6755399441055744.0;
constexpr double MinStart = BoxFilter::MinStart;
// Nonzero magnitudes below this are left to the steps one by one: the quotients below rely on
// remainders that are exact, which they are far above the smallest normal numbers.
constexpr double Tiny = 0x1p-800;

#define QVOREX_INLINE inline __attribute__((always_inline))

template <typename T>
QVOREX_INLINE void ld(T &v, const double *p)
{
    std::memcpy(&v, p, sizeof v);
}
template <typename T>
QVOREX_INLINE void st(double *p, const T &v)
{
    std::memcpy(p, &v, sizeof v);
}
template <typename T>
QVOREX_INLINE void splat(T &v, double s)
{
    v = s - T{};
}
QVOREX_INLINE void magnitude(const double &v, double &a) { a = std::fabs(v); }
template <typename T>
QVOREX_INLINE void magnitude(const T &v, T &a)
{
    decltype(T{} < T{}) bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= INT64_MAX;
    std::memcpy(&a, &bits, sizeof a);
}
template <typename M>
QVOREX_INLINE void flag(M &acc, bool &, const M &m)
{
    acc |= m;
}
template <typename M>
QVOREX_INLINE void flag(M &, bool &acc, bool m)
{
    acc = acc || m;
}
template <typename M>
QVOREX_INLINE bool any(const M &m, bool s)
{
    long long r = 0;
    for (size_t i = 0; i < sizeof m / sizeof r; ++i)
        r |= m[i];
    return s || r != 0;
}
template <typename T>
QVOREX_INLINE void lower(T &a, const T &b)
{
    a = b < a ? b : a;
}

// dst[0, n) = src[0, n) with stores that bypass the caches (see Stream), as wide as the registers; the
// last argument only picks the width.
template <typename V>
QVOREX_INLINE void streamOut(double *dst, const double *src, int n, const V *)
{
    Stream::copy(dst, src, size_t(n));
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The ends of a row that do not fill a whole vector go out as single values, bypassing the caches as
// well: an ordinary store would first fetch its line from memory, and the streaming stores behind it
// would wait for that.
QVOREX_INLINE void streamOne(double *dst, double v)
{
    long long bits;
    std::memcpy(&bits, &v, sizeof bits);
    _mm_stream_si64(reinterpret_cast<long long *>(dst), bits);
}
__attribute__((target("avx2"))) void streamOut(double *dst, const double *src, int n, const V4 *)
{
    int i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 31) != 0; ++i)
        streamOne(dst + i, src[i]);
    for (; i + 4 <= n; i += 4)
        _mm256_stream_pd(dst + i, _mm256_loadu_pd(src + i));
    for (; i < n; ++i)
        streamOne(dst + i, src[i]);
}
__attribute__((target("avx512f"))) void streamOut(double *dst, const double *src, int n, const V8 *)
{
    int i = 0;
    for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 63) != 0; ++i)
        streamOne(dst + i, src[i]);
    for (; i + 8 <= n; i += 8)
        _mm512_stream_pd(dst + i, _mm512_loadu_pd(src + i));
    for (; i < n; ++i)
        streamOne(dst + i, src[i]);
}
#endif

// f(V{}, i) for i = 0, L, 2L, .. while a whole vector of L remains, then f(0.0, i) one at a time.
template <typename V, typename F>
QVOREX_INLINE void each(int n, F &&f)
{
    constexpr int L = int(sizeof(V) / sizeof(double));
    int i = 0;
    for (; i + L <= n; i += L)
        f(V{}, i);
    for (; i < n; ++i)
        f(0.0, i);
}

// The same over whole vectors only, for rows in the tile's own buffers, which have room for a vector
// beyond their end: what lands there is never read as a result.
template <typename V, typename F>
QVOREX_INLINE void eachPadded(int n, F &&f)
{
    constexpr int L = int(sizeof(V) / sizeof(double));
    for (int i = 0; i < n; i += L)
        f(V{}, i);
}

// A constant as the vector or the scalar that the loop body works on.
template <typename T, typename V>
QVOREX_INLINE const T &pick(const V &v, const double &s)
{
    if constexpr (std::is_same<T, double>::value)
        return s;
    else
        return v;
}

// Room behind every row of a tile's buffers, for the vectors that run past its end.
constexpr size_t Slack = 48;

struct Job
{
    int w = 0, h = 0, nB = 0, nC = 0, nD = 0;
    const double *a = nullptr;
    double *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr, *f = nullptr;
    uint64_t *bits = nullptr;
    size_t rowWords = 0;
    double factor = 1, th = 0;
    bool fromSmoothed = true, threshold = false;
    BoxFilter::SumPlan planB, planD;
    double largestA = 0;
};

struct Tile
{
    int x0, x1, y0, y1;
};

// Where a tile's rows lie in its thread's memory. Columns: the tile's own [x0, x1) for D, E and F;
// C is needed over [cx0, cx1), B over [bx0, bx1) and A over [ax0, ax1). Rows likewise, the image's
// border clipping every range.
struct Layout
{
    int cx0, cx1, bx0, bx1, ax0, ax1;
    int cr0, cr1, br0, br1;
    int lenAccB;   // B's column sums, column bx0 - nB + i at i (zero outside the image)
    int lenB;      // a B row, column cx0 - nC + i at i (the start value outside the image)
    int lenC;      // a row of C, column cx0 + i at i
    int lenAccD;   // D's column sums and the rows of C's parts, column x0 - nD + i at i
    int lenOut;
    int kC, ringB, ringC;
    size_t rpixB, rpixD;
    size_t accBHi, accBLo, colsB, pixB, ringBRows, minA, minB, raw, pre, cRow, ringCHi, ringCLo, accDHi,
        accDLo, colsD, pixD, outD, outE, outF, total;

    Layout(const Job &j, const Tile &t)
    {
        cx0 = std::max(0, t.x0 - j.nD);
        cx1 = std::min(j.w, t.x1 + j.nD);
        bx0 = std::max(0, cx0 - j.nC);
        bx1 = std::min(j.w, cx1 + j.nC);
        ax0 = std::max(0, bx0 - j.nB);
        ax1 = std::min(j.w, bx1 + j.nB);
        cr0 = std::max(0, t.y0 - j.nD);
        cr1 = std::min(j.h, t.y1 + j.nD);
        br0 = std::max(0, cr0 - j.nC);
        br1 = std::min(j.h, cr1 + j.nC);
        lenAccB = (bx1 - bx0) + 2 * j.nB;
        lenB = (cx1 - cx0) + 2 * j.nC;
        lenC = cx1 - cx0;
        lenAccD = (t.x1 - t.x0) + 2 * j.nD;
        lenOut = t.x1 - t.x0;
        kC = 2 * j.nC + 1;
        ringB = j.nC + j.nD + 2;
        ringC = 2 * j.nD + 2;
        // Every row rounded up to whole cache lines, with a vector's worth of slack.
        auto line = [](int n) { return (size_t(n) + Slack + 7) & ~size_t(7); };
        size_t at = 0;
        auto take = [&](int n, int rows) {
            const size_t here = at;
            at += line(n) * size_t(rows);
            return here;
        };
        rpixB = take(bx1 - bx0, 1);
        rpixD = take(lenOut, 1);
        // The column sums have a zero before their first column (see slideMeans).
        accBHi = take(lenAccB + 8, 1) + 8;
        accBLo = take(lenAccB + 8, 1) + 8;
        colsB = take(bx1 - bx0, 1);
        pixB = take(bx1 - bx0, 1);
        ringBRows = take(lenB, ringB);
        minA = take(lenB, 1);
        minB = take(lenB, 1);
        raw = take(lenC, 2 * kC);
        pre = take(lenC, 1);
        cRow = take(lenC, 1);
        ringCHi = take(lenAccD, ringC);
        ringCLo = take(lenAccD, ringC);
        accDHi = take(lenAccD + 8, 1) + 8;
        accDLo = take(lenAccD + 8, 1) + 8;
        colsD = take(lenOut, 1);
        pixD = take(lenOut, 1);
        outD = take(lenOut, 1);
        outE = take(lenOut, 1);
        outF = take(lenOut, 1);
        total = at;
    }
    size_t rowB() const { return (size_t(lenB) + Slack + 7) & ~size_t(7); }
    size_t rowC() const { return (size_t(lenC) + Slack + 7) & ~size_t(7); }
    size_t rowD() const { return (size_t(lenAccD) + Slack + 7) & ~size_t(7); }
};

// Processor ticks where there is a cheap counter: the steps' shares of the time are ratios of them.
QVOREX_INLINE uint64_t ticksNow()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    return __rdtsc();
#else
    return uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

enum Step { StepB, StepC, StepD, StepE, StepF };


// x[j] becomes x[0] + .. + x[j], lane by lane.
template <typename T>
QVOREX_INLINE void prefixSum(T &x)
{
    const T z = {};
    if constexpr (sizeof(T) == 2 * sizeof(double)) {
        x += __builtin_shufflevector(z, x, 0, 2);
    } else if constexpr (sizeof(T) == 4 * sizeof(double)) {
        x += __builtin_shufflevector(z, x, 0, 4, 5, 6);
        x += __builtin_shufflevector(z, x, 0, 1, 4, 5);
    } else {
        x += __builtin_shufflevector(z, x, 0, 8, 9, 10, 11, 12, 13, 14);
        x += __builtin_shufflevector(z, x, 0, 1, 8, 9, 10, 11, 12, 13);
        x += __builtin_shufflevector(z, x, 0, 1, 2, 3, 8, 9, 10, 11);
    }
}

template <typename T>
QVOREX_INLINE void lastLane(T &c, const T &x)
{
    if constexpr (sizeof(T) == 2 * sizeof(double))
        c = __builtin_shufflevector(x, x, 1, 1);
    else if constexpr (sizeof(T) == 4 * sizeof(double))
        c = __builtin_shufflevector(x, x, 3, 3, 3, 3);
    else
        c = __builtin_shufflevector(x, x, 7, 7, 7, 7, 7, 7, 7, 7);
}

// q = s / p, correctly rounded, with r the rounded reciprocal of p. For vectors of four or eight (run
// only where the processor fuses a multiply and an add): a multiplication by the reciprocal and one
// correction from the exact remainder, which gives the correctly rounded quotient (the remainders here
// are far from underflowing) much faster than a division. The fused operations are written out, as
// the library is built never to fuse a x b + c by itself.
template <typename T>
QVOREX_INLINE void quotient(T &q, const T &s, const T &p, const T &r)
{
    // clang checks the register constraints before inlining into the fused-operation variants, where
    // this function has no wide registers yet: it divides instead, with the same correctly rounded result.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
    if constexpr (sizeof(T) == 4 * sizeof(double) || sizeof(T) == 8 * sizeof(double)) {
        const T q0 = s * r;
        T rem = s;
        asm("vfnmadd231pd %2, %1, %0" : "+v"(rem) : "v"(q0), "v"(p));
        q = q0;
        asm("vfmadd231pd %2, %1, %0" : "+v"(q) : "v"(rem), "v"(r));
        return;
    }
#endif
    (void)r;
    q = s / p;
}

// The means of a row from its column sums (hi, and lo under a split plan, see BoxFilter):
// out[i] = (sum of hi[i .. i + k) + sum of lo[i .. i + k)) / p[i] x u, r the reciprocals of p. The
// window sums are running sums: each vector of sums is the last sum before it plus the prefix sums of
// what enters and leaves the window (hi[-1] and lo[-1] must be 0). Every partial sum is the difference
// of two window sums, exact as they are, so the sums are the exact window sums. The row is walked in
// four parts at once, each from its own first sum, so that the parts do not wait for each other. Rows
// have room for the vectors past their end.
template <typename V>
QVOREX_INLINE void slideMeans(const double *hi, const double *lo, double *out, int n, int k, const double *p,
                              const double *r, double u)
{
    constexpr int L = int(sizeof(V) / sizeof(double)), Parts = 4;
    const int part = ((n + Parts - 1) / Parts + L - 1) / L * L;
    V carryHi[Parts], carryLo[Parts], uu;
    splat(uu, u);
    for (int s = 0; s < Parts; ++s) {
        double ch = 0, cl = 0;
        for (int q = 0; q < k; ++q) {
            ch += hi[s * part - 1 + q];
            cl += lo ? lo[s * part - 1 + q] : 0.0;
        }
        splat(carryHi[s], ch);
        splat(carryLo[s], cl);
    }
    auto run = [&](auto split) __attribute__((always_inline)) {
        for (int v = 0; v < part; v += L)
            for (int s = 0; s < Parts; ++s) {
                const int i = s * part + v;
                V enter, leave, pp, rr, q;
                ld(enter, hi + i + k - 1);
                ld(leave, hi + i - 1);
                V x = enter - leave;
                prefixSum(x);
                x += carryHi[s];
                lastLane(carryHi[s], x);
                if constexpr (decltype(split)::value) {
                    ld(enter, lo + i + k - 1);
                    ld(leave, lo + i - 1);
                    V y = enter - leave;
                    prefixSum(y);
                    y += carryLo[s];
                    lastLane(carryLo[s], y);
                    x += y;
                }
                ld(pp, p + i);
                ld(rr, r + i);
                quotient(q, x, pp, rr);
                if constexpr (decltype(split)::value)
                    q *= uu;
                st(out + i, q);
            }
    };
    if (lo)
        run(std::true_type());
    else
        run(std::false_type());
}

// Minimum over windows of k values of a line of n: out[i] = min(p[i .. i + k)) for i <= n - k, by
// spans that double (two doublings per pass where they fit: 4, 16, ..) up to the largest power of two
// within k, and two overlapping spans at the end. The values are clamped to the start value of the
// minimum search on the way in, so that plain minima give what the strict search gives. With `pre`,
// pre[i] also takes the minimum with out[i].
template <typename V>
QVOREX_INLINE void lineMin(const double *p, double *out, int n, int k, double *sa, double *sb, double *pre)
{
    V startV;
    splat(startV, MinStart);
    int span = 1;
    const double *from = p;
    while (2 * span <= k) {
        const bool twice = 4 * span <= k;
        const int next = twice ? 4 * span : 2 * span;
        const bool first = span == 1;
        const int s = span;
        eachPadded<V>(n - next + 1, [&](auto z, int i) __attribute__((always_inline)) {
            using T = decltype(z);
            T a, b;
            ld(a, from + i);
            ld(b, from + i + s);
            lower(a, b);
            if (twice) {
                ld(b, from + i + 2 * s);
                lower(a, b);
                ld(b, from + i + 3 * s);
                lower(a, b);
            }
            if (first)
                lower(a, pick<T>(startV, MinStart));
            st(sa + i, a);
        });
        from = sa;
        std::swap(sa, sb);
        span = next;
    }
    const int off = k - span;
    eachPadded<V>(n - k + 1, [&](auto z, int i) __attribute__((always_inline)) {
        using T = decltype(z);
        T a, b;
        ld(a, from + i);
        ld(b, from + i + off);
        lower(a, b);
        st(out + i, a);
        if (pre) {
            ld(b, pre + i);
            lower(b, a);
            st(pre + i, b);
        }
    });
}

// One tile, walked down row by row: B rows are made as C needs them and C rows as D needs them, and
// the tile's own part of each row of B to F is streamed out as it is made. False when A did not fit
// the facts its plan was made from (or another tile found so).
template <typename V>
QVOREX_INLINE bool chainTileBody(const Job &j, const Tile &t, double *mem, uint64_t *ticks, std::atomic<bool> &broken)
{
    typedef decltype(V{} < V{}) VM;
    const V *const width = nullptr;
    const Layout L(j, t);
    const int w = j.w, h = j.h, nB = j.nB, nC = j.nC, nD = j.nD;
    const int kB = 2 * nB + 1, kC = L.kC, kD = 2 * nD + 1;
    double *accBHi = mem + L.accBHi, *accBLo = mem + L.accBLo;
    double *colsB = mem + L.colsB, *pixB = mem + L.pixB, *rpixB = mem + L.rpixB;
    double *ringB = mem + L.ringBRows;
    double *minA = mem + L.minA, *minB = mem + L.minB;
    double *raw = mem + L.raw, *pre = mem + L.pre, *cRow = mem + L.cRow;
    double *ringCHi = mem + L.ringCHi, *ringCLo = mem + L.ringCLo;
    double *accDHi = mem + L.accDHi, *accDLo = mem + L.accDLo;
    double *colsD = mem + L.colsD, *pixD = mem + L.pixD, *rpixD = mem + L.rpixD;
    double *outD = mem + L.outD, *outE = mem + L.outE, *outF = mem + L.outF;
    const int nOut = L.lenOut;
    const bool splitB = j.planB.split;
    const size_t rowB = L.rowB(), rowC = L.rowC(), rowD = L.rowD();

    std::fill_n(accBHi - 8, L.lenAccB + 8, 0.0);
    std::fill_n(accBLo - 8, L.lenAccB + 8, 0.0);
    std::fill_n(accDHi - 8, L.lenAccD + 8, 0.0);
    std::fill_n(accDLo - 8, L.lenAccD + 8, 0.0);
    std::fill_n(ringB, rowB * size_t(L.ringB), MinStart);
    for (int i = 0; i < L.bx1 - L.bx0; ++i) {
        const int x = L.bx0 + i;
        colsB[i] = double(std::min(w - 1, x + nB) - std::max(0, x - nB) + 1);
    }
    for (int i = 0; i < nOut; ++i) {
        const int x = t.x0 + i;
        colsD[i] = double(std::min(w - 1, x + nD) - std::max(0, x - nD) + 1);
    }

    uint64_t last = ticksNow();
    int current = StepB;
    auto mark = [&](int step) __attribute__((always_inline)) {
        const uint64_t now = ticksNow();
        ticks[current] += now - last;
        last = now;
        current = step;
    };

    // ---- B: column sums of A over the window's rows, then sums of those along the row.
    const double scaleB = j.planB.scale, unscaleB = j.planB.unscale, largestA = j.largestA;
    const int accOffA = L.ax0 - (L.bx0 - nB);     // column ax0 in the column sums
    const int nA = L.ax1 - L.ax0, nBc = L.bx1 - L.bx0;
    const int bInRing = L.bx0 - (L.cx0 - nC);     // column bx0 in a B row
    const int ownInRing = t.x0 - (L.cx0 - nC);    // column x0 in a B row
    int bLo = std::max(0, L.br0 - nB), bHi = bLo - 1;   // rows of A in the column sums
    int nextB = L.br0, bRowsIn = -1;
    auto slotB = [&](int r) __attribute__((always_inline)) { return ringB + size_t(r % L.ringB) * rowB; };
    // Adds row `in` of A (checked against the facts of A) and takes off row `out`; either may be null.
    // The row a few rows below `in` is fetched into the cache meanwhile.
    auto columnsB = [&](const double *in, const double *out, const double *ahead) __attribute__((always_inline)) {
        VM badV = {};
        bool badS = false;
        V rndV, scV, limV, tinyV, zeroV;
        splat(rndV, Round);
        splat(scV, scaleB);
        splat(limV, largestA);
        splat(tinyV, Tiny);
        splat(zeroV, 0.0);
        const double zeroS = 0.0, roundS = Round, tinyS = Tiny;
        each<V>(nA, [&](auto z, int i) __attribute__((always_inline)) {
            using T = decltype(z);
            double *ph = accBHi + accOffA + i, *pl = accBLo + accOffA + i;
            const T &rnd = pick<T>(rndV, roundS), &sc = pick<T>(scV, scaleB);
            const T &lim = pick<T>(limV, largestA), &tiny = pick<T>(tinyV, tinyS), &zero = pick<T>(zeroV, zeroS);
            T hi, lo = zero;
            ld(hi, ph);
            if (splitB)
                ld(lo, pl);
            if (in) {
                if (ahead && (i & 7) == 0)
                    __builtin_prefetch(ahead + i);
                T v, a;
                ld(v, in + i);
                magnitude(v, a);
                flag(badV, badS, (a <= lim) == 0);
                if (splitB) {
                    const T s = v * sc;
                    const T whole = (s + rnd) - rnd;
                    hi += whole;
                    lo += s - whole;
                    flag(badV, badS, (a < tiny) & (a != zero));
                } else {
                    hi += v;
                    flag(badV, badS, ((v + rnd) - rnd) != v);
                }
            }
            if (out) {
                T v;
                ld(v, out + i);
                if (splitB) {
                    const T s = v * sc;
                    const T whole = (s + rnd) - rnd;
                    hi -= whole;
                    lo -= s - whole;
                } else {
                    hi -= v;
                }
            }
            st(ph, hi);
            if (splitB)
                st(pl, lo);
        });
        return !any(badV, badS);
    };
    auto produceB = [&](int r) __attribute__((always_inline)) {
        if (broken.load(std::memory_order_relaxed))
            return false;
        const int tLo = std::max(0, r - nB), tHi = std::min(h - 1, r + nB);
        while (bHi < tHi || bLo < tLo) {
            const double *in = bHi < tHi ? j.a + size_t(bHi + 1) * size_t(w) + size_t(L.ax0) : nullptr;
            const double *out = bLo < tLo ? j.a + size_t(bLo) * size_t(w) + size_t(L.ax0) : nullptr;
            const double *ahead = in && bHi + 7 < h ? in + size_t(6) * size_t(w) : nullptr;
            if (!columnsB(in, out, ahead)) {
                broken.store(true, std::memory_order_relaxed);
                return false;
            }
            bHi += in ? 1 : 0;
            bLo += out ? 1 : 0;
        }
        const int rowsIn = tHi - tLo + 1;
        if (rowsIn != bRowsIn) {
            for (int i = 0; i < nBc; ++i) {
                pixB[i] = colsB[i] * double(rowsIn);
                rpixB[i] = 1.0 / pixB[i];
            }
            bRowsIn = rowsIn;
        }
        // Vectors run past the row's end into the start values beyond the image: those are put back.
        double *row = slotB(r);
        slideMeans<V>(accBHi, splitB ? accBLo : nullptr, row + bInRing, nBc, kB, pixB, rpixB, unscaleB);
        std::fill(row + bInRing + nBc, row + L.lenB, MinStart);
        if (r >= t.y0 && r < t.y1)
            streamOut(j.b + size_t(r) * size_t(w) + size_t(t.x0), slotB(r) + ownInRing, nOut, width);
        return true;
    };

    // ---- C: minima along each B row, then down the columns over blocks of kC rows: the minimum of a
    // window of kC rows is that of the suffix of the block where it starts and the prefix of the next.
    const double scaleD = j.planD.scale, unscaleD = j.planD.unscale;
    const int rowFirst = L.cr0 - nC;              // the B row where the first window starts
    const int cInAcc = L.cx0 - (t.x0 - nD);       // column cx0 in D's column sums
    const int nC2 = L.lenC;
    int feedRow = rowFirst, cNext = L.cr0;
    auto slotCHi = [&](int r) __attribute__((always_inline)) { return ringCHi + size_t(r % L.ringC) * rowD; };
    auto slotCLo = [&](int r) __attribute__((always_inline)) { return ringCLo + size_t(r % L.ringC) * rowD; };
    auto rawRow = [&](int q) __attribute__((always_inline)) { return raw + size_t(q % (2 * kC)) * rowC; };
    // C row c, the minimum of the suffix `top` and the prefix so far, with its two parts for D's sums
    // (see BoxFilter) made on the way; the tile's own part streamed out.
    V scV, rndV;
    splat(scV, scaleD);
    splat(rndV, Round);
    auto emitC = [&](int c, const double *top) __attribute__((always_inline)) {
        double *hi = slotCHi(c) + cInAcc, *lo = slotCLo(c) + cInAcc;
        const double roundS = Round;
        eachPadded<V>(nC2, [&](auto z, int i) __attribute__((always_inline)) {
            using T = decltype(z);
            const T &sc = pick<T>(scV, scaleD), &rnd = pick<T>(rndV, roundS);
            T v, b;
            ld(v, top + i);
            ld(b, pre + i);
            lower(v, b);
            st(cRow + i, v);
            const T s = v * sc;
            const T whole = (s + rnd) - rnd;
            st(hi + i, whole);
            st(lo + i, s - whole);
        });
        if (c >= t.y0 && c < t.y1)
            streamOut(j.c + size_t(c) * size_t(w) + size_t(t.x0), cRow + (t.x0 - L.cx0), nOut, width);
    };
    auto feed = [&]() __attribute__((always_inline)) {
        const int r = feedRow++;
        const int q = r - rowFirst, pos = q % kC;
        double *slot = rawRow(q);
        if (r >= 0 && r < h) {
            while (nextB <= r) {
                mark(StepB);
                if (!produceB(nextB++))
                    return false;
            }
            mark(StepC);
            lineMin<V>(slotB(r), slot, L.lenB, kC, minA, minB, pos == 0 ? nullptr : pre);
            if (pos == 0)
                std::copy_n(slot, nC2, pre);
        } else {
            // Rows beyond the image take no part: the minimum so far stays.
            mark(StepC);
            std::fill_n(slot, nC2, MinStart);
            if (pos == 0)
                std::fill_n(pre, nC2, MinStart);
        }
        if (pos == kC - 1) {
            for (int qq = q - 1; qq > q - kC; --qq) {
                double *row = rawRow(qq);
                const double *below = rawRow(qq + 1);
                eachPadded<V>(nC2, [&](auto z, int i) __attribute__((always_inline)) {
                    using T = decltype(z);
                    T a, b;
                    ld(a, row + i);
                    ld(b, below + i);
                    lower(a, b);
                    st(row + i, a);
                });
            }
        }
        if (q >= kC - 1)
            emitC(cNext++, rawRow(q - kC + 1));
        return true;
    };

    // ---- D, E and F, one output row at a time.
    int dLo = L.cr0, dHi = L.cr0 - 1, dRowsIn = -1;
    for (int d = t.y0; d < t.y1; ++d) {
        const int tLo = std::max(0, d - nD), tHi = std::min(h - 1, d + nD);
        while (cNext <= tHi)
            if (!feed()) {
                Stream::fence();
                return false;
            }
        mark(StepD);
        while (dHi < tHi || dLo < tLo) {
            const double *inHi = dHi < tHi ? slotCHi(dHi + 1) + cInAcc : nullptr;
            const double *inLo = dHi < tHi ? slotCLo(dHi + 1) + cInAcc : nullptr;
            const double *outHi = dLo < tLo ? slotCHi(dLo) + cInAcc : nullptr;
            const double *outLo = dLo < tLo ? slotCLo(dLo) + cInAcc : nullptr;
            double *ah = accDHi + cInAcc, *al = accDLo + cInAcc;
            each<V>(nC2, [&](auto z, int i) __attribute__((always_inline)) {
                using T = decltype(z);
                T hi, lo, v;
                ld(hi, ah + i);
                ld(lo, al + i);
                if (inHi) {
                    ld(v, inHi + i);
                    hi += v;
                    ld(v, inLo + i);
                    lo += v;
                }
                if (outHi) {
                    ld(v, outHi + i);
                    hi -= v;
                    ld(v, outLo + i);
                    lo -= v;
                }
                st(ah + i, hi);
                st(al + i, lo);
            });
            dHi += inHi ? 1 : 0;
            dLo += outHi ? 1 : 0;
        }
        const int rowsIn = tHi - tLo + 1;
        if (rowsIn != dRowsIn) {
            for (int i = 0; i < nOut; ++i) {
                pixD[i] = colsD[i] * double(rowsIn);
                rpixD[i] = 1.0 / pixD[i];
            }
            dRowsIn = rowsIn;
        }
        slideMeans<V>(accDHi, accDLo, outD, nOut, kD, pixD, rpixD, unscaleD);
        streamOut(j.d + size_t(d) * size_t(w) + size_t(t.x0), outD, nOut, width);
        mark(StepE);
        const double *x = j.fromSmoothed ? slotB(d) + ownInRing : j.a + size_t(d) * size_t(w) + size_t(t.x0);
        V factorV;
        splat(factorV, j.factor);
        auto subtract = [&](auto z, int i) __attribute__((always_inline)) {
            using T = decltype(z);
            const T &a = pick<T>(factorV, j.factor);
            T xv, dv;
            ld(xv, x + i);
            ld(dv, outD + i);
            st(outE + i, xv - a * dv);
        };
        // A row of A has no room beyond its end.
        if (j.fromSmoothed)
            eachPadded<V>(nOut, subtract);
        else
            each<V>(nOut, subtract);
        streamOut(j.e + size_t(d) * size_t(w) + size_t(t.x0), outE, nOut, width);
        if (j.threshold) {
            mark(StepF);
            V thV, oneV, zeroV;
            splat(thV, j.th);
            splat(oneV, 1.0);
            splat(zeroV, 0.0);
            const double oneS = 1.0, zeroS = 0.0;
            eachPadded<V>(nOut, [&](auto z, int i) __attribute__((always_inline)) {
                using T = decltype(z);
                const T &th = pick<T>(thV, j.th), &one = pick<T>(oneV, oneS), &zero = pick<T>(zeroV, zeroS);
                T ev;
                ld(ev, outE + i);
                st(outF + i, th > ev ? one : zero);
            });
            streamOut(j.f + size_t(d) * size_t(w) + size_t(t.x0), outF, nOut, width);
            GroupLabeller::packForeground(outF, nOut, j.bits + size_t(d) * j.rowWords + size_t(t.x0 / 64));
        }
    }
    Stream::fence();
    mark(current);
    return true;
}

typedef bool (*TileFn)(const Job &, const Tile &, double *, uint64_t *, std::atomic<bool> &);

bool chainTileBase(const Job &j, const Tile &t, double *mem, uint64_t *ticks, std::atomic<bool> &broken)
{
    return chainTileBody<V2>(j, t, mem, ticks, broken);
}
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
__attribute__((target("avx2,fma"))) bool chainTileAvx2(const Job &j, const Tile &t, double *mem, uint64_t *ticks,
                                                      std::atomic<bool> &broken)
{
    return chainTileBody<V4>(j, t, mem, ticks, broken);
}
__attribute__((target("avx512f,avx512dq,avx512vl,avx512bw,avx2,fma"))) bool
chainTileAvx512(const Job &j, const Tile &t, double *mem, uint64_t *ticks, std::atomic<bool> &broken)
{
    return chainTileBody<V8>(j, t, mem, ticks, broken);
}
#endif

std::atomic<int> laneLimit{0};

// The widest form the processor runs (an ordinary test at run time, see Simd), within the limit.
int lanesFor(int limit)
{
    int lanes = 2;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (Simd::widest())
        lanes = 8;
    else if (Simd::wide() && Simd::fused())
        lanes = 4;
#endif
    return limit >= 2 ? std::min(lanes, limit >= 8 ? 8 : limit >= 4 ? 4 : 2) : lanes;
}

TileFn chainTile()
{
    switch (lanesFor(laneLimit.load())) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    case 8: return chainTileAvx512;
    case 4: return chainTileAvx2;
#endif
    default: return chainTileBase;
    }
}

// Splits the image into strips of columns (whole words of F's bits wide) times bands of rows, as many
// tiles as a multiple of the thread count, so that every thread gets the same share: the least work
// per thread counting what the tiles' margins add, with strips narrow enough for a tile's rows to
// stay in the core's cache.
std::vector<Tile> tilesFor(int w, int h, int margin, int threads)
{
    constexpr int StripMax = 512;
    double best = 0;
    int bestS = 1, bestR = 1;
    for (int m = 1; m <= 8; ++m) {
        const int items = threads * m;
        for (int s = 1; s <= items; ++s) {
            if (items % s != 0)
                continue;
            const int r = items / s;
            const int cw = ((w + s - 1) / s + 63) / 64 * 64;
            if (s > 1 && int64_t(cw) * (s - 1) >= w)
                continue;
            if (r > 1 && h / r < 8)
                continue;
            const double rh = double(h) / r;
            double cost = double(m) * (cw + 2.0 * margin) * (rh + 2.0 * margin);
            if (cw > StripMax)
                cost *= 1.5;
            if (best == 0 || cost < best) {
                best = cost;
                bestS = s;
                bestR = r;
            }
        }
    }
    const int cw = ((w + bestS - 1) / bestS + 63) / 64 * 64;
    std::vector<Tile> tiles;
    for (int r = 0; r < bestR; ++r)
        for (int s = 0; s < bestS; ++s) {
            Tile t;
            t.x0 = std::min(w, s * cw);
            t.x1 = std::min(w, (s + 1) * cw);
            t.y0 = int(int64_t(h) * r / bestR);
            t.y1 = int(int64_t(h) * (r + 1) / bestR);
            if (t.x1 > t.x0 && t.y1 > t.y0)
                tiles.push_back(t);
        }
    return tiles;
}

} // namespace

int BoxChain::useLanes(int lanes)
{
    laneLimit.store(lanes);
    return lanesFor(lanes);
}

bool BoxChain::takes(const Steps &s)
{
    auto small = [](int n) { return n >= 1 && n <= 64; };
    return small(s.smooth) && small(s.areaMin) && small(s.smooth2);
}

bool BoxChain::run(const Planes &p, const Steps &s, BoxFilter::Facts &factsA, int threads, double ms[5])
{
    const ImgPlane &a = *p.a;
    const int w = a.width, h = a.height;
    if (!takes(s) || w <= 0 || h <= 0 || !a.complete(w, h) || (s.threshold && !p.bits))
        return false;
    const auto start = std::chrono::steady_clock::now();
    threads = std::max(1, threads);
    if (!factsA.known)
        factsA = BoxFilter::survey(a, threads);
    Job j;
    j.w = w;
    j.h = h;
    j.nB = s.smooth;
    j.nC = s.areaMin;
    j.nD = s.smooth2;
    j.planB = BoxFilter::planFor(factsA, a, s.smooth);
    // C lies within A's values; the steps one by one plan D from that bound with room for rounding.
    BoxFilter::Facts factsC;
    factsC.known = true;
    factsC.largest = 2 * factsA.largest;
    factsC.whole = false;
    j.planD = BoxFilter::planFor(factsC, a, s.smooth2);
    if (!j.planB.exact || !j.planD.exact || !j.planD.split || !(factsA.largest < BoxFilter::MinStart))
        return false;
    j.largestA = factsA.largest;
    j.factor = s.factor;
    j.fromSmoothed = s.fromSmoothed;
    j.threshold = s.threshold;
    j.th = s.th;
    j.bits = p.bits;
    j.rowWords = p.rowWords;
    ImgPlane *out[5] = {p.b, p.c, p.d, p.e, p.f};
    for (int k = 0; k < (s.threshold ? 5 : 4); ++k)
        out[k]->reshape(w, h);
    j.a = a.values.data();
    j.b = p.b->values.data();
    j.c = p.c->values.data();
    j.d = p.d->values.data();
    j.e = p.e->values.data();
    j.f = s.threshold ? p.f->values.data() : nullptr;

    // On four cores and more, twice as many tiles as threads, handed out one at a time: a thread that
    // the machine holds back takes fewer of them. Each running tile borrows one of the per-thread sets
    // of rows; at most `slots` tiles run at once (the pool runs no more than that many parts).
    const std::vector<Tile> tiles =
        tilesFor(w, h, s.smooth + s.areaMin + s.smooth2, threads >= 4 ? 2 * threads : threads);
    size_t need = 0;
    for (const Tile &t : tiles)
        need = std::max(need, Layout(j, t).total);
    const int slots = std::min(int(tiles.size()), std::max(threads, Parallel::threads()));
    works.resize(std::max(works.size(), size_t(slots)));
    std::vector<int> idle;
    for (int k = 0; k < slots; ++k) {
        Work &wk = works[size_t(k)];
        if (wk.mem.size() < need)
            wk.mem.resize(need);
        std::fill_n(wk.ticks, 5, 0);
        idle.push_back(k);
    }
    std::atomic<bool> broken{false};
    std::mutex idleLock;
    const TileFn tile = chainTile();
    if (threads >= 4) {
        Parallel::forEach(int(tiles.size()), [&](int i) {
            int k;
            {
                std::lock_guard<std::mutex> hold(idleLock);
                k = idle.back();
                idle.pop_back();
            }
            Work &wk = works[size_t(k)];
            tile(j, tiles[size_t(i)], wk.mem.data(), wk.ticks, broken);
            std::lock_guard<std::mutex> hold(idleLock);
            idle.push_back(k);
        });
    } else {
        // On few cores each thread walks its own run of neighbouring strips.
        Parallel::ranges(int(tiles.size()), std::min(threads, slots), [&](int t0, int t1, int part) {
            Work &wk = works[size_t(part)];
            for (int i = t0; i < t1; ++i)
                if (!tile(j, tiles[size_t(i)], wk.mem.data(), wk.ticks, broken))
                    return;
        });
    }
    const int parts = slots;
    if (broken.load())
        return false;
    const double elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    uint64_t step[5] = {0, 0, 0, 0, 0}, all = 0;
    for (int k = 0; k < parts; ++k)
        for (int i = 0; i < 5; ++i) {
            step[i] += works[size_t(k)].ticks[i];
            all += works[size_t(k)].ticks[i];
        }
    for (int i = 0; i < 5; ++i)
        ms[i] = all > 0 ? elapsed * double(step[i]) / double(all) : 0.0;
    return true;
}
