#include "BoxFilter.h"

#include "Parallel.h"
#include "Simd.h"
#include "Stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// 1.5 * 2^52: (t + Round) - Round is t rounded to a whole number, exactly, for |t| < 2^51.
constexpr double Round = 6755399441055744.0;

// A finite value of a split plan: scaled, then its whole part and the rest, both exact.
inline void splitValue(double v, double scale, double &whole, double &rest)
{
    const double t = v * scale;
    whole = (t + Round) - Round;
    rest = t - whole;
}

// A window sum that gives for NaN and infinities what a direct sum of the window gives, whatever
// entered and left the window before: finite values are summed (under a split plan as two exact
// sums), the others only counted (an infinity that left a plain running sum would leave NaN behind for
// the rest of the line). A partial sum enters as its two parts, non-finite ones as the NaN or infinity
// that its whole part then holds.
struct WindowSum
{
    double hi = 0;
    double lo = 0;
    int count = 0;
    int nan = 0;
    int posInf = 0;
    int negInf = 0;

    void special(double v, int d)
    {
        if (std::isnan(v))
            nan += d;
        else if (v > 0)
            posInf += d;
        else
            negInf += d;
    }
    void add(double v, const BoxFilter::SumPlan &p)
    {
        ++count;
        if (!std::isfinite(v)) {
            special(v, 1);
        } else if (!p.split) {
            hi += v;
        } else {
            double h, l;
            splitValue(v, p.scale, h, l);
            hi += h;
            lo += l;
        }
    }
    void remove(double v, const BoxFilter::SumPlan &p)
    {
        --count;
        if (!std::isfinite(v)) {
            special(v, -1);
        } else if (!p.split) {
            hi -= v;
        } else {
            double h, l;
            splitValue(v, p.scale, h, l);
            hi -= h;
            lo -= l;
        }
    }
    void addSum(double h, double l)
    {
        ++count;
        if (!std::isfinite(h)) {
            special(h, 1);
            return;
        }
        hi += h;
        lo += l;
    }
    void removeSum(double h, double l)
    {
        --count;
        if (!std::isfinite(h)) {
            special(h, -1);
            return;
        }
        hi -= h;
        lo -= l;
    }
    bool finite() const { return nan == 0 && posInf == 0 && negInf == 0; }
    double totalHi() const
    {
        if (nan > 0 || (posInf > 0 && negInf > 0))
            return NaN;
        if (posInf > 0)
            return Inf;
        if (negInf > 0)
            return -Inf;
        return hi;
    }
    double totalLo() const { return finite() ? lo : 0.0; }
    // The sum rounded once, back in the plane's units, over the given pixel count.
    double mean(const BoxFilter::SumPlan &p, double pixels) const
    {
        return (totalHi() + totalLo()) * p.unscale / pixels;
    }
};

// The strict comparison of the minimum search folded into one clamp: NaN and everything at or above
// the start value leave the search at the start value.
inline double clampMin(double v) { return v < BoxFilter::MinStart ? v : BoxFilter::MinStart; }

// Half widths beyond the image size clip to the whole image; limiting them keeps the index arithmetic
// (2n + a few rows) inside int. No image that fits in memory is 2^28 pixels wide or high.
int effectiveHalfWidth(int n, const ImgPlane &src) { return std::min({n, std::max(src.width, src.height), 1 << 28}); }

void copyPlane(const ImgPlane &src, ImgPlane &dst)
{
    dst.reshape(src.width, src.height);
    std::copy_n(src.values.begin(), size_t(src.count), dst.values.begin());
}

// Four doubles, one per row of a group of four, and the masks that comparing them gives.
typedef double Lanes __attribute__((vector_size(4 * sizeof(double))));
typedef decltype(Lanes{} < Lanes{}) LaneMask;

constexpr double LargestFinite = std::numeric_limits<double>::max();

inline void magnitude(const Lanes &v, Lanes &a)
{
    LaneMask bits;
    std::memcpy(&bits, &v, sizeof bits);
    const LaneMask noSign = {INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    bits &= noSign;
    std::memcpy(&a, &bits, sizeof a);
}

// The facts of v[0, n): the largest finite magnitude and whether every finite value is whole (values
// of 2^51 and more count as whole or not as it comes: they are too large for a plain plan anyway).
QVOREX_SIMD_FUNCTION(void, surveyValues,
                      (const double *v, size_t n, double &largest, bool &whole),
                      (v, n, largest, whole))
{
    const Lanes top = {LargestFinite, LargestFinite, LargestFinite, LargestFinite};
    const Lanes round = {Round, Round, Round, Round};
    Lanes m = {0, 0, 0, 0};
    LaneMask fraction = {0, 0, 0, 0};
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Lanes x;
        std::memcpy(&x, v + i, sizeof x);
        Lanes a;
        magnitude(x, a);
        const LaneMask finite = a <= top;
        const LaneMask larger = (a > m) & finite;
        LaneMask am, mm;
        std::memcpy(&am, &a, sizeof am);
        std::memcpy(&mm, &m, sizeof mm);
        mm = (am & larger) | (mm & ~larger);
        std::memcpy(&m, &mm, sizeof m);
        fraction |= (((x + round) - round) != x) & finite;
    }
    double most = std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
    bool frac = (fraction[0] | fraction[1] | fraction[2] | fraction[3]) != 0;
    for (; i < n; ++i) {
        const double a = std::fabs(v[i]);
        if (!(a <= LargestFinite))
            continue;
        most = std::max(most, a);
        frac = frac || (v[i] + Round) - Round != v[i];
    }
    largest = most;
    whole = !frac;
}

// The extent of the buffer that rowSums4 works in, for rows of w values and half width n.
size_t rowSumsBuffer(int w, int n)
{
    const size_t span = 4 * (size_t(w) + 2 * size_t(std::min(n, w)) + 2);
    return 2 * span + 8 * size_t(w);
}

// Four vectors of four, as rows, become four vectors of four as columns (and back).
inline void transpose(Lanes &a, Lanes &b, Lanes &c, Lanes &d)
{
    const Lanes t0 = __builtin_shufflevector(a, b, 0, 4, 2, 6), t1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const Lanes t2 = __builtin_shufflevector(c, d, 0, 4, 2, 6), t3 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    c = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

inline void load(Lanes &v, const double *p) { std::memcpy(&v, p, sizeof v); }
inline void store(double *p, const Lanes &v) { std::memcpy(p, &v, sizeof v); }

// A value checked against the facts that its plan was made from (its magnitude, and under a plain
// plan that it is whole), and its parts.
inline void takeValue(double v, const BoxFilter::SumPlan &plan, const BoxFilter::Facts &facts, bool &bad,
                      double &whole, double &rest)
{
    const double a = std::fabs(v);
    if (!(a <= LargestFinite)) {
        whole = rest = v;
        return;
    }
    if (plan.split) {
        bad = bad || a > facts.largest;
        splitValue(v, plan.scale, whole, rest);
    } else {
        bad = bad || a > facts.largest || (v + Round) - Round != v;
        whole = v;
        rest = 0;
    }
}

// Row sums over the clipped window for four rows at once. The rows are laid side by side (lane r of
// every group of four is row r, four columns at a time turned in registers) with zeros for the n + 1
// columns beyond each end, so that one running sum of four lanes does all four rows, their clipped
// ends included. Each half of the row has its own running sum (and under a split plan each part), so
// that the sums do not wait on each other. On the way in every value is checked against the facts the
// plan was made from. A row whose sum ends non-finite met NaN or an infinity on the way (those never
// leave a running sum again): its `finite` flag is cleared, and the row is to be redone.
QVOREX_SIMD_FUNCTION(void, rowSums4,
                      (const double *const *in, double *const *outHi, double *const *outLo, uint8_t *finite,
                       int w, int n, const BoxFilter::SumPlan &plan, const BoxFilter::Facts &facts,
                       bool &broken, double *buf),
                      (in, outHi, outLo, finite, w, n, plan, facts, broken, buf))
{
    n = std::min(n, w);
    const bool split = plan.split;
    const size_t pad = 4 * (size_t(n) + 1), span = 4 * size_t(w) + 2 * pad;
    double *parts[2] = {buf, buf + span};
    double *sums[2] = {buf + 2 * span, buf + 2 * span + 4 * size_t(w)};
    const int count = split ? 2 : 1;
    for (int k = 0; k < count; ++k)
        for (size_t i = 0; i < pad; ++i)
            parts[k][i] = parts[k][span - 1 - i] = 0;
    double *hi = parts[0] + pad, *lo = parts[1] + pad;

    const Lanes top = {LargestFinite, LargestFinite, LargestFinite, LargestFinite};
    const Lanes limit = {facts.largest, facts.largest, facts.largest, facts.largest};
    const Lanes round = {Round, Round, Round, Round};
    const Lanes scale = {plan.scale, plan.scale, plan.scale, plan.scale};
    LaneMask bad = {0, 0, 0, 0};
    const int w4 = w & ~3;
    // Four columns of the four rows, turned so that each vector holds one column of the four rows:
    // checked, and under a split plan split (both elementwise, so after the turn as well as before).
    auto take = [&](Lanes &v, Lanes &rest) __attribute__((always_inline)) {
        Lanes a;
        magnitude(v, a);
        const LaneMask finite = a <= top;
        if (split) {
            bad |= (a > limit) & finite;
            const Lanes t = v * scale;
            v = (t + round) - round;
            rest = t - v;
        } else {
            bad |= ((a > limit) | (((v + round) - round) != v)) & finite;
        }
    };
    for (int x = 0; x < w4; x += 4) {
        Lanes c0, c1, c2, c3, l0, l1, l2, l3;
        load(c0, in[0] + x);
        load(c1, in[1] + x);
        load(c2, in[2] + x);
        load(c3, in[3] + x);
        transpose(c0, c1, c2, c3);
        take(c0, l0);
        take(c1, l1);
        take(c2, l2);
        take(c3, l3);
        store(hi + 4 * x, c0);
        store(hi + 4 * x + 4, c1);
        store(hi + 4 * x + 8, c2);
        store(hi + 4 * x + 12, c3);
        if (split) {
            store(lo + 4 * x, l0);
            store(lo + 4 * x + 4, l1);
            store(lo + 4 * x + 8, l2);
            store(lo + 4 * x + 12, l3);
        }
    }
    bool wrong = (bad[0] | bad[1] | bad[2] | bad[3]) != 0;
    for (int x = w4; x < w; ++x)
        for (int r = 0; r < 4; ++r)
            takeValue(in[r][x], plan, facts, wrong, hi[4 * x + r], lo[4 * x + r]);
    if (wrong)
        broken = true;

    // The running sums: before column x0 the window holds columns x0 - n - 1 .. x0 + n - 1. Each sum
    // is its own variable, so that it stays in a register.
    const int half = w / 2;
    auto windowBefore = [&](const double *v, int x0, Lanes &acc) __attribute__((always_inline)) {
        acc = Lanes{0, 0, 0, 0};
        for (int x = x0 - n - 1; x <= x0 + n - 1; ++x) {
            Lanes e;
            load(e, v + 4 * x);
            acc += e;
        }
    };
    auto step = [&](const double *v, double *sum, int at, Lanes &acc) __attribute__((always_inline)) {
        Lanes e, l;
        load(e, v + 4 * (at + n));
        load(l, v + 4 * (at - n - 1));
        acc += e - l;
        store(sum + 4 * at, acc);
    };
    Lanes h0, h1, l0 = {0, 0, 0, 0}, l1 = {0, 0, 0, 0};
    windowBefore(hi, 0, h0);
    windowBefore(hi, half, h1);
    if (split) {
        windowBefore(lo, 0, l0);
        windowBefore(lo, half, l1);
        for (int x = 0; x < half; ++x) {
            step(hi, sums[0], x, h0);
            step(hi, sums[0], x + half, h1);
            step(lo, sums[1], x, l0);
            step(lo, sums[1], x + half, l1);
        }
    } else {
        for (int x = 0; x < half; ++x) {
            step(hi, sums[0], x, h0);
            step(hi, sums[0], x + half, h1);
        }
    }
    // An odd last column belongs to the second half.
    for (int x = 2 * half; x < w; ++x) {
        step(hi, sums[0], x, h1);
        if (split)
            step(lo, sums[1], x, l1);
    }
    const Lanes last[2][2] = {{h0, h1}, {l0, l1}};
    for (int k = 0; k < count; ++k) {
        // A non-finite value poisons the running sum of its half from where it enters.
        for (int r = 0; r < 4; ++r)
            finite[r] = uint8_t(finite[r] && std::isfinite(last[k][0][r]) && std::isfinite(last[k][1][r]));
        double *const *out = k == 0 ? outHi : outLo;
        const double *t = sums[k];
        for (int x = 0; x < w4; x += 4) {
            Lanes c0, c1, c2, c3;
            load(c0, t + 4 * x);
            load(c1, t + 4 * x + 4);
            load(c2, t + 4 * x + 8);
            load(c3, t + 4 * x + 12);
            transpose(c0, c1, c2, c3);
            store(out[0] + x, c0);
            store(out[1] + x, c1);
            store(out[2] + x, c2);
            store(out[3] + x, c3);
        }
        for (int x = w4; x < w; ++x)
            for (int r = 0; r < 4; ++r)
                out[r][x] = t[4 * x + r];
    }
}

// The row sums of one row with NaN or infinities, as a direct sum of each window gives them.
void redoRow(const double *in, double *outHi, double *outLo, int w, int n, const BoxFilter::SumPlan &p)
{
    WindowSum ws;
    for (int x = 0; x < std::min(n, w); ++x)
        ws.add(in[x], p);
    for (int x = 0; x < w; ++x) {
        if (x - n - 1 >= 0)
            ws.remove(in[x - n - 1], p);
        if (x + n < w)
            ws.add(in[x + n], p);
        outHi[x] = ws.totalHi();
        if (outLo)
            outLo[x] = ws.totalLo();
    }
}

// One band [y0, y1) of output rows of the box mean. The row sums of the window's rows live in a ring;
// the column sums of the window are updated by the row that enters and the one that leaves, and
// recomputed directly wherever the window holds a row with NaN or infinities (where a running sum
// would not give the direct sum's result) and, for a plane that its plan cannot sum exactly (values
// beyond 1e300), every AnchorRows rows, so that rounding cannot build up. Under a split plan every sum
// is kept as its two parts, and the mean adds them once at the end.
QVOREX_SIMD_FUNCTION(void, meanBand,
                      (const double *src, double *dst, int w, int h, int n, int y0, int y1,
                       BoxFilter::Band &b, const BoxFilter::SumPlan &plan, const BoxFilter::Facts &facts),
                      (src, dst, w, h, n, y0, y1, b, plan, facts))
{
    const bool split = plan.split;
    const int AnchorRows = plan.exact ? h + 1 : 64;
    const int ringRows = std::min(2 * n + 5, h);
    double *ring = b.rows.data();
    double *ringLo = split ? b.rowsLo.data() : nullptr;
    double *acc = b.acc.data();
    double *accLo = split ? b.accLo.data() : nullptr;
    double *pixels = b.pixels.data();
    double *outRow = b.line.data();
    uint8_t *finite = b.finite.data();
    auto slot = [&](int row) { return ring + size_t(row % ringRows) * size_t(w); };
    auto slotLo = [&](int row) { return ringLo + size_t(row % ringRows) * size_t(w); };

    int next = std::max(0, y0 - n);          // first row whose sums are not in the ring yet
    const int rowEnd = std::min(h, y1 + n);
    // Rows go through rowSums4 four at a time; a short last group repeats its first row into spare
    // outputs.
    double *spare = b.parts.data() + rowSumsBuffer(w, n);
    double *zeros = spare + 8 * size_t(w);
    std::fill_n(zeros, w, 0.0);
    auto ensure = [&](int row) {
        while (next <= row) {
            const int count = std::min(4, rowEnd - next);
            const double *in[4];
            double *out[4], *outLo[4];
            uint8_t fin[4] = {1, 1, 1, 1};
            for (int r = 0; r < 4; ++r) {
                in[r] = src + size_t(next + (r < count ? r : 0)) * size_t(w);
                out[r] = r < count ? slot(next + r) : spare + size_t(r) * size_t(w);
                outLo[r] = !split ? nullptr : r < count ? slotLo(next + r) : spare + size_t(4 + r) * size_t(w);
            }
            rowSums4(in, out, outLo, fin, w, n, plan, facts, b.broken, b.parts.data());
            for (int r = 0; r < count; ++r) {
                if (!fin[r])
                    redoRow(in[r], out[r], outLo[r], w, n, plan);
                finite[(next + r) % ringRows] = fin[r];
            }
            next += count;
        }
    };

    int scaledCount = -1;
    int sinceAnchor = AnchorRows;            // no valid column sums yet
    for (int y = y0; y < y1; ++y) {
        const int lo = std::max(0, y - n), hi = std::min(h - 1, y + n);
        ensure(hi);
        const int rowsIn = hi - lo + 1;
        if (rowsIn != scaledCount) {
            // Window pixel count = columns in the row window x rows in the column window. The mean
            // divides by it: a multiplication by its rounded reciprocal would not give what the
            // direct level gives, not even for a constant image.
            for (int x = 0; x < w; ++x)
                pixels[x] = double(std::min(w - 1, x + n) - std::max(0, x - n) + 1) * rowsIn;
            scaledCount = rowsIn;
        }
        bool allFinite = true;
        for (int r = lo; r <= hi; ++r)
            allFinite = allFinite && finite[r % ringRows];
        double *out = outRow;
        if (!allFinite || sinceAnchor >= AnchorRows) {
            // Without NaN and infinities the sums become the new running sums; with them, the
            // direct sums give this row only, NaN and infinities as a direct sum does.
            double *sum = allFinite ? acc : out;
            double *sumLo = split ? (allFinite ? accLo : b.line.data() + w) : nullptr;
            const double *first = slot(lo);
            for (int x = 0; x < w; ++x)
                sum[x] = first[x];
            for (int r = lo + 1; r <= hi; ++r) {
                const double *row = slot(r);
                for (int x = 0; x < w; ++x)
                    sum[x] += row[x];
            }
            if (split) {
                const double *firstLo = slotLo(lo);
                for (int x = 0; x < w; ++x)
                    sumLo[x] = firstLo[x];
                for (int r = lo + 1; r <= hi; ++r) {
                    const double *row = slotLo(r);
                    for (int x = 0; x < w; ++x)
                        sumLo[x] += row[x];
                }
            }
            sinceAnchor = allFinite ? 0 : AnchorRows;
            if (!allFinite) {
                if (split)
                    for (int x = 0; x < w; ++x)
                        out[x] = (out[x] + sumLo[x]) * plan.unscale / pixels[x];
                else
                    for (int x = 0; x < w; ++x)
                        out[x] /= pixels[x];
                Stream::copy(dst + size_t(y) * size_t(w), out, size_t(w));
                continue;
            }
        } else {
            // The row that enters and the one that leaves (a missing one as a row of zeros), and
            // the mean, in one pass.
            const double *enter = y + n < h ? slot(y + n) : zeros;
            const double *leave = y - n - 1 >= 0 ? slot(y - n - 1) : zeros;
            const int w4 = w & ~3;
            if (split) {
                const double *enterLo = y + n < h ? slotLo(y + n) : zeros;
                const double *leaveLo = y - n - 1 >= 0 ? slotLo(y - n - 1) : zeros;
                const double unscale = plan.unscale;
                const Lanes u = {unscale, unscale, unscale, unscale};
                for (int x = 0; x < w4; x += 4) {
                    Lanes a, al, e, l, el, ll, p;
                    load(a, acc + x);
                    load(al, accLo + x);
                    load(e, enter + x);
                    load(l, leave + x);
                    load(el, enterLo + x);
                    load(ll, leaveLo + x);
                    load(p, pixels + x);
                    a += e - l;
                    al += el - ll;
                    store(acc + x, a);
                    store(accLo + x, al);
                    const Lanes m = (a + al) * u / p;
                    store(out + x, m);
                }
                for (int x = w4; x < w; ++x) {
                    acc[x] += enter[x] - leave[x];
                    accLo[x] += enterLo[x] - leaveLo[x];
                    out[x] = (acc[x] + accLo[x]) * unscale / pixels[x];
                }
            } else {
                for (int x = 0; x < w4; x += 4) {
                    Lanes a, e, l, p;
                    load(a, acc + x);
                    load(e, enter + x);
                    load(l, leave + x);
                    load(p, pixels + x);
                    a += e - l;
                    store(acc + x, a);
                    const Lanes m = a / p;
                    store(out + x, m);
                }
                for (int x = w4; x < w; ++x) {
                    acc[x] += enter[x] - leave[x];
                    out[x] = acc[x] / pixels[x];
                }
            }
            ++sinceAnchor;
            Stream::copy(dst + size_t(y) * size_t(w), out, size_t(w));
            continue;
        }
        if (split)
            for (int x = 0; x < w; ++x)
                out[x] = (acc[x] + accLo[x]) * plan.unscale / pixels[x];
        else
            for (int x = 0; x < w; ++x)
                out[x] = acc[x] / pixels[x];
        Stream::copy(dst + size_t(y) * size_t(w), out, size_t(w));
    }
    Stream::fence();
}

// Minimum over the clipped window of one padded line by doubling spans: a[i] becomes the minimum of
// a[i .. i + span - 1] for span = 1, 2, 4, .. p (the largest power of two <= 2n + 1), and the
// window of 2n + 1 is the minimum of two such spans that overlap. The line is clamped first, so the
// minimum of plain doubles gives what the strict search from the start value gives.
inline void doublingMin(double *&a, double *&b, int padded, int k)
{
    int span = 1;
    while (2 * span <= k) {
        for (int i = 0; i + span < padded; ++i)
            b[i] = std::min(a[i], a[i + span]);
        std::swap(a, b);
        span *= 2;
    }
}

// Rows of the rings of the vertical minimum for a window of 2n + 1 rows: ring j < levels holds
// 2^j + 1 rows, the last ring 2n + 2 - 2^levels.
struct MinRings
{
    int levels = 0;
    int off = 0;                             // window - 2^levels: the overlap of the two last spans
    int size[32] = {};
    size_t start[32] = {};
    size_t values = 0;

    MinRings(int n, int w)
    {
        const int k = 2 * n + 1;
        while ((2 << levels) <= k)
            ++levels;
        off = k - (1 << levels);
        for (int j = 0; j <= levels; ++j) {
            size[j] = j < levels ? (1 << j) + 1 : off + 1;
            start[j] = values;
            values += size_t(size[j]) * size_t(w);
        }
    }
};

// One band [y0, y1) of output rows of the box minimum, nh and nv the half widths along rows and
// columns. Row minima go into the first of a chain of rings; ring j holds minima over 2^j consecutive
// rows, each made from two rows of ring j - 1, and the output row is the minimum of two overlapping
// rows of the last ring. Rows above and below the image take part as rows of the start value.
QVOREX_SIMD_FUNCTION(void, minBand,
                      (const double *src, double *dst, int w, int h, int nh, int nv, int y0, int y1,
                       BoxFilter::Band &b),
                      (src, dst, w, h, nh, nv, y0, y1, b))
{
    const MinRings rings(nv, w);
    const int k = 2 * nv + 1;
    const int levels = rings.levels;
    const int off = rings.off;
    double *ringRows = b.rows.data();
    auto row = [&](int j, int index) {
        return ringRows + rings.start[j] + size_t(index % rings.size[j]) * size_t(w);
    };
    const int kh = 2 * nh + 1;
    int hLevels = 0;
    while ((2 << hLevels) <= kh)
        ++hLevels;
    const int hOff = kh - (1 << hLevels);
    const int padded = w + 2 * nh;
    double *la = b.line.data();
    double *lb = la + padded;
    double *outRow = lb + padded;

    // Padded row u is image row u - nv; the output row y covers padded rows y .. y + k - 1.
    for (int u = y0; u < y1 + k - 1; ++u) {
        double *r0 = row(0, u);
        const int y = u - nv;
        if (y < 0 || y >= h) {
            std::fill_n(r0, w, BoxFilter::MinStart);
        } else {
            const double *in = src + size_t(y) * size_t(w);
            double *a = la, *bb = lb;
            std::fill_n(a, nh, BoxFilter::MinStart);
            for (int x = 0; x < w; ++x)
                a[nh + x] = clampMin(in[x]);
            std::fill_n(a + nh + w, nh, BoxFilter::MinStart);
            doublingMin(a, bb, padded, kh);
            for (int x = 0; x < w; ++x)
                r0[x] = std::min(a[x], a[x + hOff]);
        }
        for (int j = 1; j <= levels; ++j) {
            const int i = u - ((1 << j) - 1);
            if (i < y0)
                break;
            const double *lo = row(j - 1, i), *hi = row(j - 1, i + (1 << (j - 1)));
            double *out = row(j, i);
            for (int x = 0; x < w; ++x)
                out[x] = std::min(lo[x], hi[x]);
        }
        const int yo = u - k + 1;
        if (yo >= y0) {
            const double *lo = row(levels, yo), *hi = row(levels, yo + off);
            for (int x = 0; x < w; ++x)
                outRow[x] = std::min(lo[x], hi[x]);
            Stream::copy(dst + size_t(yo) * size_t(w), outRow, size_t(w));
        }
    }
    Stream::fence();
}

} // namespace

void BoxFilter::mean(const ImgPlane &src, ImgPlane &dst, int n, int level, Facts *srcFacts)
{
    if (&src == &dst) {
        mean(src, aliasOut, n, level, srcFacts);
        copyPlane(aliasOut, dst);
        return;
    }
    dst.reshape(src.width, src.height);
    if (src.count == 0)
        return;
    if (!src.complete(src.width, src.height)) {
        // An image refused for its data size: nothing to filter.
        std::fill(dst.values.begin(), dst.values.end(), 0.0);
        return;
    }
    if (n == 0) {
        copyPlane(src, dst);
        return;
    }
    if (n < 0) {
        // An empty window: 0 / 0.
        std::fill_n(dst.values.begin(), size_t(dst.count), NaN);
        return;
    }
    n = effectiveHalfWidth(n, src);
    const int threads = level >= 3 ? Parallel::threads() : 1;
    // The fast level takes known facts and checks them on its way; the others read the source first.
    Facts facts = srcFacts && srcFacts->known && level >= 3 ? *srcFacts : survey(src, threads);
    if (srcFacts)
        *srcFacts = facts;
    const SumPlan plan = planFor(facts, src, n);
    if (level <= 0) {
        meanDirect(src, dst, n, plan);
    } else if (level == 1) {
        meanTwoPass(src, dst, n, plan);
    } else if (level == 2) {
        meanRunning(src, dst, n, plan);
    } else if (!meanStream(src, dst, n, threads, plan, facts)) {
        facts = survey(src, threads);
        if (srcFacts)
            *srcFacts = facts;
        meanStream(src, dst, n, threads, planFor(facts, src, n), facts);
    }
}

BoxFilter::Facts BoxFilter::survey(const ImgPlane &src, int threads)
{
    const size_t count = std::min(size_t(src.count), src.values.size());
    // A part per 2^18 values at most: fewer parts than threads for a small plane.
    const int parts = int(std::max<size_t>(1, std::min(size_t(std::max(threads, 1)), count >> 18)));
    std::vector<double> largest(size_t(parts), 0.0);
    std::vector<char> whole(size_t(parts), 1);
    Parallel::forEach(parts, [&](int p) {
        const size_t i0 = count * size_t(p) / size_t(parts), i1 = count * size_t(p + 1) / size_t(parts);
        bool w = true;
        surveyValues(src.values.data() + i0, i1 - i0, largest[size_t(p)], w);
        whole[size_t(p)] = w;
    });
    Facts f;
    f.known = true;
    f.largest = *std::max_element(largest.begin(), largest.end());
    f.whole = std::all_of(whole.begin(), whole.end(), [](char c) { return c != 0; });
    return f;
}

BoxFilter::SumPlan BoxFilter::planFor(const Facts &facts, const ImgPlane &src, int n)
{
    // A window and the value entering it before another leaves.
    const double pixels = double(std::min(2 * n + 1, src.width)) * double(std::min(2 * n + 1, src.height)) + 1;
    SumPlan plan;
    const double bound = pixels * facts.largest;
    if (facts.whole && bound < 0x1p52)
        return plan;
    if (!(bound < 1e300)) {
        plan.exact = false;
        return plan;
    }
    // Scaled, every value is below 2^51 / pixels: the whole parts and their sums stay exact.
    int e = 0;
    std::frexp(bound, &e);
    const int k = std::clamp(51 - e, -1000, 1000);
    plan.split = true;
    plan.scale = std::ldexp(1.0, k);
    plan.unscale = std::ldexp(1.0, -k);
    return plan;
}

void BoxFilter::min(const ImgPlane &src, ImgPlane &dst, int n, int level)
{
    if (&src == &dst) {
        min(src, aliasOut, n, level);
        copyPlane(aliasOut, dst);
        return;
    }
    dst.reshape(src.width, src.height);
    if (src.count == 0)
        return;
    if (!src.complete(src.width, src.height)) {
        // An image refused for its data size: nothing to filter.
        std::fill(dst.values.begin(), dst.values.end(), 0.0);
        return;
    }
    if (n == 0) {
        copyPlane(src, dst);
        return;
    }
    if (n < 0) {
        // An empty window: the search never leaves its start value.
        std::fill_n(dst.values.begin(), size_t(dst.count), MinStart);
        return;
    }
    n = effectiveHalfWidth(n, src);
    if (level <= 0)
        minDirect(src, dst, n);
    else if (level == 1)
        minTwoPass(src, dst, n);
    else
        minStream(src, dst, n, level >= 3 ? Parallel::threads() : 1);
}

void BoxFilter::meanDirect(const ImgPlane &src, ImgPlane &dst, int n, const SumPlan &plan)
{
    const int w = src.width, h = src.height;
    const double *s = src.values.data();
    double *d = dst.values.data();
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - n), y1 = std::min(h - 1, y + n);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - n), x1 = std::min(w - 1, x + n);
            WindowSum sum;
            for (int yy = y0; yy <= y1; ++yy)
                for (int xx = x0; xx <= x1; ++xx)
                    sum.add(s[size_t(yy) * w + xx], plan);
            d[size_t(y) * w + x] = sum.mean(plan, double((y1 - y0 + 1) * (x1 - x0 + 1)));
        }
    }
}

// The two-pass levels keep sums, not means, between the passes (both parts under a split plan) and
// divide once by the window's pixel count: a mean of row means rounds twice.
void BoxFilter::meanTwoPass(const ImgPlane &src, ImgPlane &dst, int n, const SumPlan &plan)
{
    const int w = src.width, h = src.height;
    tmp.reshape(w, h);
    tmpLo.reshape(w, h);
    const double *s = src.values.data();
    double *t = tmp.values.data();
    double *tl = tmpLo.values.data();
    double *d = dst.values.data();
    for (int y = 0; y < h; ++y) {
        const double *row = s + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - n), x1 = std::min(w - 1, x + n);
            WindowSum sum;
            for (int xx = x0; xx <= x1; ++xx)
                sum.add(row[xx], plan);
            t[size_t(y) * w + x] = sum.totalHi();
            tl[size_t(y) * w + x] = sum.totalLo();
        }
    }
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - n), y1 = std::min(h - 1, y + n);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - n), x1 = std::min(w - 1, x + n);
            WindowSum sum;
            for (int yy = y0; yy <= y1; ++yy)
                sum.addSum(t[size_t(yy) * w + x], tl[size_t(yy) * w + x]);
            d[size_t(y) * w + x] = sum.mean(plan, double((y1 - y0 + 1) * (x1 - x0 + 1)));
        }
    }
}

void BoxFilter::meanRunning(const ImgPlane &src, ImgPlane &dst, int n, const SumPlan &plan)
{
    const int w = src.width, h = src.height;
    tmp.reshape(w, h);
    tmpLo.reshape(w, h);
    const double *s = src.values.data();
    double *t = tmp.values.data();
    double *tl = tmpLo.values.data();
    double *d = dst.values.data();
    // Rows: the sum starts with columns 0 .. n - 1, each step adds column x + n and drops x - n.
    for (int y = 0; y < h; ++y) {
        const double *row = s + size_t(y) * w;
        double *out = t + size_t(y) * w;
        double *outLo = tl + size_t(y) * w;
        WindowSum ws;
        for (int x = 0; x < n && x < w; ++x)
            ws.add(row[x], plan);
        for (int x = 0; x < w; ++x) {
            if (x + n < w)
                ws.add(row[x + n], plan);
            out[x] = ws.totalHi();
            outLo[x] = ws.totalLo();
            if (x - n >= 0)
                ws.remove(row[x - n], plan);
        }
    }
    // Columns of the temporary plane the same way over rows, all columns side by side so that every
    // step walks along rows in memory order.
    std::vector<WindowSum> cols(static_cast<size_t>(w));
    std::vector<int> across(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        across[size_t(x)] = std::min(w - 1, x + n) - std::max(0, x - n) + 1;
    for (int y = 0; y < n && y < h; ++y)
        for (int x = 0; x < w; ++x)
            cols[size_t(x)].addSum(t[size_t(y) * w + x], tl[size_t(y) * w + x]);
    for (int y = 0; y < h; ++y) {
        const size_t add = size_t(y + n) * w, drop = size_t(y - n) * w;
        double *out = d + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            WindowSum &ws = cols[size_t(x)];
            if (y + n < h)
                ws.addSum(t[add + x], tl[add + x]);
            out[x] = ws.mean(plan, double(ws.count * across[size_t(x)]));
            if (y - n >= 0)
                ws.removeSum(t[drop + x], tl[drop + x]);
        }
    }
}

bool BoxFilter::meanStream(const ImgPlane &src, ImgPlane &dst, int n, int threads, const SumPlan &plan,
                           const Facts &facts)
{
    const int w = src.width, h = src.height;
    // Two rows per band at least.
    threads = std::max(1, std::min(threads, h / 2));
    bands.resize(std::max(bands.size(), size_t(threads)));
    const size_t ringRows = size_t(std::min(2 * n + 5, h));
    const size_t lines = plan.split ? 2 : 1;
    for (int t = 0; t < threads; ++t) {
        Band &b = bands[size_t(t)];
        if (b.rows.size() < ringRows * size_t(w))
            b.rows.resize(ringRows * size_t(w));
        if (b.acc.size() < size_t(w)) {
            b.acc.resize(size_t(w));
            b.pixels.resize(size_t(w));
        }
        if (b.line.size() < lines * size_t(w))
            b.line.resize(lines * size_t(w));
        if (b.finite.size() < ringRows)
            b.finite.resize(ringRows);
        // rowSums4's buffer, eight spare rows, and a row of zeros.
        const size_t parts = rowSumsBuffer(w, n) + 9 * size_t(w);
        if (b.parts.size() < parts)
            b.parts.resize(parts);
        if (plan.split) {
            if (b.rowsLo.size() < ringRows * size_t(w))
                b.rowsLo.resize(ringRows * size_t(w));
            if (b.accLo.size() < size_t(w))
                b.accLo.resize(size_t(w));
        }
    }
    Parallel::ranges(h, threads, [&](int y0, int y1, int part) {
        Band &b = bands[size_t(part)];
        b.broken = false;
        meanBand(src.values.data(), dst.values.data(), w, h, n, y0, y1, b, plan, facts);
    });
    for (int t = 0; t < threads; ++t)
        if (bands[size_t(t)].broken)
            return false;
    return true;
}

void BoxFilter::minDirect(const ImgPlane &src, ImgPlane &dst, int n)
{
    const int w = src.width, h = src.height;
    const double *s = src.values.data();
    double *d = dst.values.data();
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - n), y1 = std::min(h - 1, y + n);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - n), x1 = std::min(w - 1, x + n);
            double m = MinStart;
            for (int yy = y0; yy <= y1; ++yy)
                for (int xx = x0; xx <= x1; ++xx) {
                    const double v = s[size_t(yy) * w + xx];
                    if (v < m)
                        m = v;
                }
            d[size_t(y) * w + x] = m;
        }
    }
}

void BoxFilter::minTwoPass(const ImgPlane &src, ImgPlane &dst, int n)
{
    const int w = src.width, h = src.height;
    tmp.reshape(w, h);
    const double *s = src.values.data();
    double *t = tmp.values.data();
    double *d = dst.values.data();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - n), x1 = std::min(w - 1, x + n);
            double m = MinStart;
            for (int xx = x0; xx <= x1; ++xx) {
                const double v = s[size_t(y) * w + xx];
                if (v < m)
                    m = v;
            }
            t[size_t(y) * w + x] = m;
        }
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - n), y1 = std::min(h - 1, y + n);
        for (int x = 0; x < w; ++x) {
            double m = MinStart;
            for (int yy = y0; yy <= y1; ++yy) {
                const double v = t[size_t(yy) * w + x];
                if (v < m)
                    m = v;
            }
            d[size_t(y) * w + x] = m;
        }
    }
}

void BoxFilter::minStream(const ImgPlane &src, ImgPlane &dst, int n, int threads)
{
    const int w = src.width, h = src.height;
    // Two rows per band at least.
    threads = std::max(1, std::min(threads, h / 2));
    bands.resize(std::max(bands.size(), size_t(threads)));
    // A window reaching past every row (column) gives what one just reaching the far side gives.
    const int nh = std::min(n, w - 1), nv = std::min(n, h - 1);
    const size_t ringValues = MinRings(nv, w).values;
    const size_t lineValues = 2 * (size_t(w) + 2 * size_t(nh)) + size_t(w);
    for (int t = 0; t < threads; ++t) {
        Band &b = bands[size_t(t)];
        if (b.rows.size() < ringValues)
            b.rows.resize(ringValues);
        if (b.line.size() < lineValues)
            b.line.resize(lineValues);
    }
    Parallel::ranges(h, threads, [&](int y0, int y1, int part) {
        minBand(src.values.data(), dst.values.data(), w, h, nh, nv, y0, y1, bands[size_t(part)]);
    });
}
