#include "BoxFilter.h"

#include "Parallel.h"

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
    double mean() const { return total() / count; }
};

// The strict comparison of the minimum search folded into one clamp: NaN and everything at or above
// the start value leave the search at the start value.
inline double clampMin(double v) { return v < BoxFilter::MinStart ? v : BoxFilter::MinStart; }

// Half widths beyond the image size clip to the whole image; limiting them keeps the index arithmetic
// inside int.
int effectiveHalfWidth(int n, const ImgPlane &src) { return std::min(n, std::max(src.width, src.height)); }

void copyPlane(const ImgPlane &src, ImgPlane &dst)
{
    dst.reshape(src.width, src.height);
    std::copy_n(src.values.begin(), size_t(src.count), dst.values.begin());
}

// out[i * os] = min over in[j * is], j in [i - n, i + n] clipped to [0, len), by taking minima over
// doubling spans of the clamped line padded with the start value: log2(2n + 1) + 1 steps per value.
// a and b hold len + 2n values each.
void logStepMinLine(const double *in, ptrdiff_t is, double *out, ptrdiff_t os, int len, int n, double *a,
                    double *b)
{
    const int k = 2 * n + 1;
    const int padded = len + 2 * n;
    std::fill_n(a, n, BoxFilter::MinStart);
    for (int i = 0; i < len; ++i)
        a[n + i] = clampMin(in[i * is]);
    std::fill_n(a + n + len, n, BoxFilter::MinStart);
    int span = 1;
    while (2 * span <= k) {
        for (int i = 0; i + span < padded; ++i)
            b[i] = std::min(a[i], a[i + span]);
        std::swap(a, b);
        span *= 2;
    }
    const int off = k - span;
    for (int i = 0; i < len; ++i)
        out[i * os] = std::min(a[i], a[i + off]);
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
    if (src.count == 0 || !src.complete(src.width, src.height))
        return;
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
        meanFast(src, dst, n);
}

void BoxFilter::min(const ImgPlane &src, ImgPlane &dst, int n, int level)
{
    if (&src == &dst) {
        min(src, aliasOut, n, level);
        copyPlane(aliasOut, dst);
        return;
    }
    dst.reshape(src.width, src.height);
    if (src.count == 0 || !src.complete(src.width, src.height))
        return;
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
        minLogStep(src, dst, n, level >= 3 ? Parallel::threadsFor(2) : 1);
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
            t[size_t(y) * w + x] = sum / double(x1 - x0 + 1);
        }
    }
    for (int y = 0; y < h; ++y) {
        const int y0 = std::max(0, y - n), y1 = std::min(h - 1, y + n);
        for (int x = 0; x < w; ++x) {
            double sum = 0;
            for (int yy = y0; yy <= y1; ++yy)
                sum += t[size_t(yy) * w + x];
            d[size_t(y) * w + x] = sum / double(y1 - y0 + 1);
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
            out[x] = ws.mean();
            if (x - n >= 0)
                ws.remove(row[x - n]);
        }
    }
    // Columns of the temporary plane the same way over rows, all columns side by side so that every
    // step walks along rows in memory order.
    std::vector<WindowSum> cols(static_cast<size_t>(w));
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
            out[x] = ws.mean();
            if (drop)
                ws.remove(drop[x]);
        }
    }
}

void BoxFilter::meanFast(const ImgPlane &src, ImgPlane &dst, int n)
{
    meanRunning(src, dst, n);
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

void BoxFilter::minLogStep(const ImgPlane &src, ImgPlane &dst, int n, int threads)
{
    const int w = src.width, h = src.height;
    tmp.reshape(w, h);
    const size_t bufLen = size_t(std::max(w, h)) + 2 * size_t(n);
    scratch.resize(size_t(threads));
    for (auto &buf : scratch)
        if (buf.size() < 3 * bufLen)
            buf.resize(3 * bufLen);
    const double *s = src.values.data();
    double *t = tmp.values.data();
    double *d = dst.values.data();
    Parallel::ranges(h, threads, [&](int y0, int y1, int part) {
        double *a = scratch[size_t(part)].data();
        for (int y = y0; y < y1; ++y)
            logStepMinLine(s + size_t(y) * w, 1, t + size_t(y) * w, 1, w, n, a, a + bufLen);
    });
    Parallel::ranges(w, threads, [&](int x0, int x1, int part) {
        double *a = scratch[size_t(part)].data();
        double *col = a + 2 * bufLen;
        for (int x = x0; x < x1; ++x) {
            logStepMinLine(t + x, w, col, 1, h, n, a, a + bufLen);
            for (int y = 0; y < h; ++y)
                d[size_t(y) * w + x] = col[y];
        }
    });
}
