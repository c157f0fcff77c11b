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

// A window sum that gives for NaN and infinities what a direct sum of the window gives, whatever
// entered and left the window before: finite values are summed, the others only counted (an infinity
// that left a plain running sum would leave NaN behind for the rest of the line).
struct WindowSum
{
    double sum = 0;
    int count = 0;
    int nan = 0;
    int posInf = 0;
    int negInf = 0;

    void add(double v)
    {
        ++count;
        if (std::isfinite(v))
            sum += v;
        else if (std::isnan(v))
            ++nan;
        else if (v > 0)
            ++posInf;
        else
            ++negInf;
    }
    void remove(double v)
    {
        --count;
        if (std::isfinite(v))
            sum -= v;
        else if (std::isnan(v))
            --nan;
        else if (v > 0)
            --posInf;
        else
            --negInf;
    }
    double total() const
    {
        if (nan > 0 || (posInf > 0 && negInf > 0))
            return NaN;
        if (posInf > 0)
            return Inf;
        if (negInf > 0)
            return -Inf;
        return sum;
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

// Row sums over the clipped window for Rows rows at once: independent running sums keep the
// processor busy while each one waits for its previous addition. A sum that ends non-finite met NaN or
// an infinity on the way (those never leave a running sum again); such a row is redone exactly.
template <int Rows>
void rowSums(const double *const *in, double *const *out, uint8_t *finite, int w, int n)
{
    double s[Rows];
    for (int r = 0; r < Rows; ++r)
        s[r] = 0;
    const int head = std::min(n, w);
    for (int x = 0; x < head; ++x)
        for (int r = 0; r < Rows; ++r)
            s[r] += in[r][x];
    // Before the output at x: column x + n enters (if inside), column x - n - 1 leaves (if inside).
    const int firstLeave = std::min(w, n + 1);
    const int lastEnter = std::max(firstLeave, w - n);
    for (int x = 0; x < firstLeave; ++x)
        for (int r = 0; r < Rows; ++r) {
            if (x + n < w)
                s[r] += in[r][x + n];
            out[r][x] = s[r];
        }
    for (int x = firstLeave; x < lastEnter; ++x)
        for (int r = 0; r < Rows; ++r) {
            s[r] += in[r][x + n] - in[r][x - n - 1];
            out[r][x] = s[r];
        }
    for (int x = lastEnter; x < w; ++x)
        for (int r = 0; r < Rows; ++r) {
            s[r] -= in[r][x - n - 1];
            out[r][x] = s[r];
        }
    for (int r = 0; r < Rows; ++r) {
        if (std::isfinite(s[r])) {
            finite[r] = 1;
            continue;
        }
        finite[r] = 0;
        WindowSum ws;
        for (int x = 0; x < head; ++x)
            ws.add(in[r][x]);
        for (int x = 0; x < w; ++x) {
            if (x - n - 1 >= 0)
                ws.remove(in[r][x - n - 1]);
            if (x + n < w)
                ws.add(in[r][x + n]);
            out[r][x] = ws.total();
        }
    }
}

// One band [y0, y1) of output rows of the box mean. The row sums of the window's rows live in a ring;
// the column sums of the window are updated by the row that enters and the one that leaves, and
// recomputed directly every AnchorRows rows (so rounding cannot build up) and wherever the window
// holds a row with NaN or infinities (where a running sum would not give the direct sum's result).
QVOREX_VECTOR_CLONES
void meanBand(const double *src, double *dst, int w, int h, int n, int y0, int y1, BoxFilter::Band &b)
{
    constexpr int Batch = 8;
    constexpr int AnchorRows = 64;
    const int ringRows = std::min(2 * n + Batch + 1, h);
    double *ring = b.rows.data();
    double *acc = b.acc.data();
    double *pixels = b.pixels.data();
    double *outRow = b.line.data();
    uint8_t *finite = b.finite.data();
    auto slot = [&](int row) { return ring + size_t(row % ringRows) * size_t(w); };

    int next = std::max(0, y0 - n);          // first row whose sums are not in the ring yet
    const int rowEnd = std::min(h, y1 + n);
    auto ensure = [&](int row) {
        while (next <= row) {
            const int count = std::min(Batch, rowEnd - next);
            const double *in[Batch];
            double *out[Batch];
            uint8_t fin[Batch];
            for (int r = 0; r < count; ++r) {
                in[r] = src + size_t(next + r) * size_t(w);
                out[r] = slot(next + r);
            }
            if (count == Batch) {
                rowSums<Batch>(in, out, fin, w, n);
            } else {
                for (int r = 0; r < count; ++r)
                    rowSums<1>(in + r, out + r, fin + r, w, n);
            }
            for (int r = 0; r < count; ++r)
                finite[(next + r) % ringRows] = fin[r];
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
            double *sum = allFinite ? acc : out;
            const double *first = slot(lo);
            for (int x = 0; x < w; ++x)
                sum[x] = first[x];
            for (int r = lo + 1; r <= hi; ++r) {
                const double *row = slot(r);
                for (int x = 0; x < w; ++x)
                    sum[x] += row[x];
            }
            sinceAnchor = allFinite ? 0 : AnchorRows;
            if (!allFinite) {
                for (int x = 0; x < w; ++x)
                    out[x] /= pixels[x];
                Stream::copy(dst + size_t(y) * size_t(w), out, size_t(w));
                continue;
            }
        } else {
            const double *enter = y + n < h ? slot(y + n) : nullptr;
            const double *leave = y - n - 1 >= 0 ? slot(y - n - 1) : nullptr;
            if (enter && leave)
                for (int x = 0; x < w; ++x)
                    acc[x] += enter[x] - leave[x];
            else if (enter)
                for (int x = 0; x < w; ++x)
                    acc[x] += enter[x];
            else if (leave)
                for (int x = 0; x < w; ++x)
                    acc[x] -= leave[x];
            ++sinceAnchor;
        }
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
QVOREX_VECTOR_CLONES
void minBand(const double *src, double *dst, int w, int h, int nh, int nv, int y0, int y1, BoxFilter::Band &b)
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

void BoxFilter::mean(const ImgPlane &src, ImgPlane &dst, int n, int level)
{
    if (&src == &dst) {
        mean(src, aliasOut, n, level);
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
    if (level <= 0)
        meanDirect(src, dst, n);
    else if (level == 1)
        meanTwoPass(src, dst, n);
    else if (level == 2)
        meanRunning(src, dst, n);
    else
        meanStream(src, dst, n, Parallel::threadsFor(2));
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
        minStream(src, dst, n, level >= 3 ? Parallel::threadsFor(2) : 1);
}

void BoxFilter::meanDirect(const ImgPlane &src, ImgPlane &dst, int n)
{
    const int w = src.width, h = src.height;
    const double *s = src.values.data();
    double *d = dst.values.data();
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - n), y1 = std::min(h - 1, y + n);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - n), x1 = std::min(w - 1, x + n);
            double sum = 0;
            for (int yy = y0; yy <= y1; ++yy)
                for (int xx = x0; xx <= x1; ++xx)
                    sum += s[size_t(yy) * w + xx];
            d[size_t(y) * w + x] = sum / double((y1 - y0 + 1) * (x1 - x0 + 1));
        }
    }
}

// The two-pass levels keep sums, not means, between the passes and divide once by the window's pixel
// count: a mean of row means rounds twice, and would not give what the direct level gives even where
// every sum is exact (whole numbers).
void BoxFilter::meanTwoPass(const ImgPlane &src, ImgPlane &dst, int n)
{
    const int w = src.width, h = src.height;
    tmp.reshape(w, h);
    const double *s = src.values.data();
    double *t = tmp.values.data();
    double *d = dst.values.data();
    for (int y = 0; y < h; ++y) {
        const double *row = s + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - n), x1 = std::min(w - 1, x + n);
            double sum = 0;
            for (int xx = x0; xx <= x1; ++xx)
                sum += row[xx];
            t[size_t(y) * w + x] = sum;
        }
    }
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - n), y1 = std::min(h - 1, y + n);
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - n), x1 = std::min(w - 1, x + n);
            double sum = 0;
            for (int yy = y0; yy <= y1; ++yy)
                sum += t[size_t(yy) * w + x];
            d[size_t(y) * w + x] = sum / double((y1 - y0 + 1) * (x1 - x0 + 1));
        }
    }
}

void BoxFilter::meanRunning(const ImgPlane &src, ImgPlane &dst, int n)
{
    const int w = src.width, h = src.height;
    tmp.reshape(w, h);
    const double *s = src.values.data();
    double *t = tmp.values.data();
    double *d = dst.values.data();
    // Rows: the sum starts with columns 0 .. n - 1, each step adds column x + n and drops x - n.
    for (int y = 0; y < h; ++y) {
        const double *row = s + size_t(y) * w;
        double *out = t + size_t(y) * w;
        WindowSum ws;
        for (int x = 0; x < n && x < w; ++x)
            ws.add(row[x]);
        for (int x = 0; x < w; ++x) {
            if (x + n < w)
                ws.add(row[x + n]);
            out[x] = ws.total();
            if (x - n >= 0)
                ws.remove(row[x - n]);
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
            cols[size_t(x)].add(t[size_t(y) * w + x]);
    for (int y = 0; y < h; ++y) {
        const double *add = y + n < h ? t + size_t(y + n) * w : nullptr;
        const double *drop = y - n >= 0 ? t + size_t(y - n) * w : nullptr;
        double *out = d + size_t(y) * w;
        for (int x = 0; x < w; ++x) {
            WindowSum &ws = cols[size_t(x)];
            if (add)
                ws.add(add[x]);
            out[x] = ws.total() / double(ws.count * across[size_t(x)]);
            if (drop)
                ws.remove(drop[x]);
        }
    }
}

void BoxFilter::meanStream(const ImgPlane &src, ImgPlane &dst, int n, int threads)
{
    const int w = src.width, h = src.height;
    if (h < 2 * threads)
        threads = 1;
    bands.resize(std::max(bands.size(), size_t(threads)));
    const size_t ringRows = size_t(std::min(2 * n + 9, h));
    for (int t = 0; t < threads; ++t) {
        Band &b = bands[size_t(t)];
        if (b.rows.size() < ringRows * size_t(w))
            b.rows.resize(ringRows * size_t(w));
        if (b.acc.size() < size_t(w)) {
            b.acc.resize(size_t(w));
            b.pixels.resize(size_t(w));
        }
        if (b.line.size() < size_t(w))
            b.line.resize(size_t(w));
        if (b.finite.size() < ringRows)
            b.finite.resize(ringRows);
    }
    Parallel::ranges(h, threads, [&](int y0, int y1, int part) {
        meanBand(src.values.data(), dst.values.data(), w, h, n, y0, y1, bands[size_t(part)]);
    });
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
    if (h < 2 * threads)
        threads = 1;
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
