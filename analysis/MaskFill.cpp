#include "MaskFill.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr uint16_t NoEnd = std::numeric_limits<uint16_t>::max();   // a run with no unmasked end

// Values of a masked run of `len` pixels between the ends `before` and `after` (either may be
// missing): pixel k of the run.
double along(bool hasBefore, double before, bool hasAfter, double after, int k, int len)
{
    if (hasBefore && hasAfter)
        return before + (after - before) * double(k + 1) / double(len + 1);
    return hasBefore ? before : after;
}

} // namespace

void MaskFill::fill(double *a, int w, int h, const float *excluded)
{
    if (w <= 0 || h <= 0)
        return;
    const size_t n = size_t(w) * size_t(h);
    rowRun.assign(n, 0);
    bool unreached = false;
    for (int y = 0; y < h; ++y) {
        const size_t row = size_t(y) * size_t(w);
        for (int x = 0; x < w;) {
            if (excluded[row + size_t(x)] == 0) {
                ++x;
                continue;
            }
            int x1 = x;
            while (x1 < w && excluded[row + size_t(x1)] != 0)
                ++x1;
            const bool hasBefore = x > 0, hasAfter = x1 < w;
            const int len = x1 - x;
            const uint16_t mark = !hasBefore && !hasAfter ? NoEnd : uint16_t(std::min(len, int(NoEnd) - 1));
            for (int k = 0; k < len; ++k) {
                rowRun[row + size_t(x + k)] = mark;
                if (mark != NoEnd)
                    a[row + size_t(x + k)] = along(hasBefore, hasBefore ? a[row + size_t(x) - 1] : 0, hasAfter,
                                                   hasAfter ? a[row + size_t(x1)] : 0, k, len);
            }
            x = x1;
        }
    }
    // Columns, read row by row: a run is filled when it ends. Its ends are unmasked pixels, which the
    // row pass left as they were.
    columnStart.assign(size_t(w), -1);
    columnKept.assign(size_t(w), 0);
    auto close = [&](int x, int y0, int y1) {
        const bool hasBefore = y0 > 0, hasAfter = y1 < h;
        const int len = y1 - y0;
        const double before = hasBefore ? a[size_t(y0 - 1) * size_t(w) + size_t(x)] : 0;
        const double after = hasAfter ? a[size_t(y1) * size_t(w) + size_t(x)] : 0;
        for (int k = 0; k < len; ++k) {
            const size_t i = size_t(y0 + k) * size_t(w) + size_t(x);
            if (!hasBefore && !hasAfter) {
                unreached = unreached || rowRun[i] == NoEnd;
                continue;
            }
            if (len < int(rowRun[i]))
                a[i] = along(hasBefore, before, hasAfter, after, k, len);
        }
    };
    for (int y = 0; y < h; ++y) {
        const size_t row = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const bool masked = excluded[row + size_t(x)] != 0;
            int &start = columnStart[size_t(x)];
            columnKept[size_t(x)] |= char(!masked);
            if (masked && start < 0)
                start = y;
            else if (!masked && start >= 0) {
                close(x, start, y);
                start = -1;
            }
        }
    }
    for (int x = 0; x < w; ++x)
        if (columnStart[size_t(x)] >= 0)
            close(x, columnStart[size_t(x)], h);
    if (!unreached)
        return;
    // Only when whole rows and whole columns cross: their crossings take the image's typical value.
    const double typical = keptMedian(a, n, excluded);
    for (size_t i = 0; i < n; ++i)
        if (excluded[i] != 0 && rowRun[i] == NoEnd && !columnKept[i % size_t(w)])
            a[i] = typical;
}

double MaskFill::keptMedian(const double *a, size_t n, const float *excluded)
{
    work.clear();
    for (size_t i = 0; i < n; ++i)
        if (excluded[i] == 0 && std::isfinite(a[i]))
            work.push_back(a[i]);
    if (work.empty())
        return 0;
    const auto mid = work.begin() + std::ptrdiff_t(work.size() / 2);
    std::nth_element(work.begin(), mid, work.end());
    return *mid;
}
