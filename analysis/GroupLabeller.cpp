#include "GroupLabeller.h"

#include "Parallel.h"
#include "Stream.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int NeighbourDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int NeighbourDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Pixel x of a row is bit x + 64 of the row's words: the first word is the frame on the left.
inline size_t bitPos(int x) { return size_t(x) + 64; }

// Foreground bits of 64 pixels (n of them present) of one F row.
inline uint64_t packForeground(const double *f, int n)
{
    uint64_t word = 0;
    int i = 0;
#if defined(__SSE2__)
    const __m128d zero = _mm_setzero_pd();
    for (; i + 2 <= n; i += 2)
        word |= uint64_t(_mm_movemask_pd(_mm_cmple_pd(_mm_loadu_pd(f + i), zero))) << i;
#endif
    for (; i < n; ++i)
        word |= uint64_t(f[i] <= 0 ? 1 : 0) << i;
    return word;
}

} // namespace

void GroupLabeller::markForeground(const ImgPlane &mask, ImgPlane &labels, int w, int h, int threads)
{
    const int dataWords = (w + 63) / 64;
    rowWords = size_t(dataWords) + 2;
    bits.resize(rowWords * (size_t(h) + 2));
    std::fill_n(bits.begin(), rowWords, 0);
    std::fill_n(bits.begin() + ptrdiff_t((size_t(h) + 1) * rowWords), rowWords, 0);
    double *lab = labels.values.data();
    const bool direct = mask.complete(w, h);
    Parallel::ranges(h, threads, [&](int y0, int y1, int) {
        for (int y = y0; y < y1; ++y) {
            uint64_t *row = bits.data() + (size_t(y) + 1) * rowWords;
            row[0] = 0;
            row[dataWords + 1] = 0;
            for (int j = 0; j < dataWords; ++j) {
                const int x0 = 64 * j, n = std::min(64, w - x0);
                if (direct) {
                    row[j + 1] = packForeground(mask.values.data() + size_t(y) * size_t(w) + size_t(x0), n);
                } else {
                    uint64_t word = 0;
                    for (int i = 0; i < n; ++i)
                        word |= uint64_t(mask.at(x0 + i, y) <= 0 ? 1 : 0) << i;
                    row[j + 1] = word;
                }
            }
            Stream::zero(lab + size_t(y) * size_t(w), size_t(w));
        }
        Stream::fence();
    });
}

// Bits of pixels x - 1, x, x + 1 of image row y (-1 and h being the frame) in the bit image.
inline uint32_t threeBits(const uint64_t *bits, size_t rowWords, int x, int y)
{
    const size_t pos = (size_t(y + 1) * rowWords) * 64 + bitPos(x - 1);
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char *>(bits) + pos / 8, sizeof v);
    return uint32_t(v >> (pos % 8)) & 7u;
}

int GroupLabeller::walk(const ImgPlane &mask, ImgPlane &labels, int w, int h, int threads)
{
    markForeground(mask, labels, w, h, threads);
    spans.clear();
    for (Walk &wk : walks) {
        wk.order.clear();
        wk.starts.clear();
    }
    const BitRows all{bits.data(), 0};
    if (threads < 2 || h < 64) {
        walkRows(walks[0], all, 0, h);
        for (size_t g = 0; g + 1 < walks[0].starts.size(); ++g)
            spans.push_back(Span{0, walks[0].starts[g], walks[0].starts[g + 1]});
        return int(spans.size());
    }

    const int mid = h / 2;
    const size_t rw = rowWords;
    aboveMiddle.assign(bits.begin() + ptrdiff_t(size_t(mid) * rw), bits.begin() + ptrdiff_t(size_t(mid + 1) * rw));
    // Rows mid - 1 (cleared: the frame) to h (the frame below) of the bit image.
    lowerBits.assign(bits.begin() + ptrdiff_t(size_t(mid) * rw), bits.end());
    std::fill_n(lowerBits.begin(), rw, 0);
    const BitRows lower{lowerBits.data(), mid};
    Parallel::ranges(2, 2, [&](int part, int, int) {
        if (part == 0)
            walkRows(walks[0], all, 0, mid);
        else
            walkRows(walks[1], lower, mid, h);
    });

    const Walk &up = walks[0], &down = walks[1];
    for (size_t g = 0; g + 1 < up.starts.size(); ++g)
        spans.push_back(Span{0, up.starts[g], up.starts[g + 1]});
    for (size_t g = 0; g + 1 < down.starts.size(); ++g) {
        // A piece with a foreground pixel above the middle next to it belongs to a group from above.
        bool joined = false;
        for (size_t j = down.starts[g]; j < down.starts[g + 1] && !joined; ++j)
            joined = down.order[j].y == mid && threeBits(aboveMiddle.data(), 0, down.order[j].x, -1) != 0;
        if (!joined)
            spans.push_back(Span{1, down.starts[g], down.starts[g + 1]});
    }
    return int(spans.size());
}

void GroupLabeller::visitGroup(Walk &wk, BitRows rows, int x0, int y0)
{
    const size_t rw = rowWords;
    // Neighbours below in the order (x+1), x, (x-1): the row's three bits reversed.
    static constexpr uint32_t Reverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    auto three = [&](int x, int y) { return threeBits(rows.words, rw, x, y - rows.shift); };
    auto pendingAt = [&](int x, int y) {
        const uint32_t above = three(x, y - 1), here = three(x, y), below = three(x, y + 1);
        return (here >> 2) | Reverse3[below] << 1 | (here & 1u) << 4 | above << 5;
    };
    auto word = [&](int x, int y) -> uint64_t & { return rows.words[size_t(y + 1 - rows.shift) * rw + bitPos(x) / 64]; };
    auto visit = [&](int x, int y) {
        word(x, y) &= ~(uint64_t(1) << (bitPos(x) % 64));
        wk.order.push_back(Pixel{x, y});
        wk.stack.push_back(Frame{x, y, pendingAt(x, y)});
    };

    wk.starts.push_back(wk.order.size());
    visit(x0, y0);
    while (!wk.stack.empty()) {
        Frame &f = wk.stack.back();
        bool entered = false;
        while (f.pending) {
            const int k = __builtin_ctz(f.pending);
            f.pending &= f.pending - 1;
            const int nx = f.x + NeighbourDx[k], ny = f.y + NeighbourDy[k];
            // Looked at again: a deeper part of the walk may have taken it since.
            if (word(nx, ny) >> (bitPos(nx) % 64) & 1) {
                visit(nx, ny);   // may move the stack: f is not used after this
                entered = true;
                break;
            }
        }
        if (!entered)
            wk.stack.pop_back();
    }
}

void GroupLabeller::walkRows(Walk &wk, BitRows rows, int top, int bottom)
{
    const int dataWords = int(rowWords) - 2;
    for (int y0 = top; y0 < bottom; ++y0) {
        const uint64_t *row = rows.words + size_t(y0 + 1 - rows.shift) * rowWords + 1;
        for (int j = 0; j < dataWords; ++j) {
            // Every set bit below the lowest one was visited already, so the lowest set bit is the
            // next start in raster order; the walk clears bits of this word as well.
            for (uint64_t left = row[j]; left != 0; left = row[j])
                visitGroup(wk, rows, 64 * j + __builtin_ctzll(left), y0);
        }
    }
    wk.starts.push_back(wk.order.size());
}

void GroupLabeller::fill(const ImgPlane &smoothed, ImgPlane &labels, int w, int h, int threads,
                         std::vector<std::vector<Point3>> &groups)
{
    double *lab = labels.values.data();
    const double *bv = smoothed.complete(w, h) ? smoothed.values.data() : nullptr;
    const int groupCount = int(spans.size());
    Parallel::ranges(groupCount, threads, [&](int k0, int k1, int) {
        // The label and B lines of the pixel Ahead places further on, across group ends, are fetched
        // while this one is written.
        constexpr int Ahead = 24;
        int ka = k0;
        size_t ja = ka < k1 ? spans[size_t(ka)].begin : 0;
        auto advance = [&]() {
            if (ka >= k1)
                return;
            if (++ja >= spans[size_t(ka)].end && ++ka < k1)
                ja = spans[size_t(ka)].begin;
        };
        for (int i = 0; i < Ahead; ++i)
            advance();
        for (int k = k0; k < k1; ++k) {
            const Span &sp = spans[size_t(k)];
            const Pixel *px = walks[sp.walk].order.data();
            const double label = double(k + 1);
            std::vector<Point3> &list = groups[size_t(k)];
            list.clear();
            list.reserve(sp.end - sp.begin);
            for (size_t j = sp.begin; j < sp.end; ++j) {
                if (ka < k1) {
                    const Pixel &pa = walks[spans[size_t(ka)].walk].order[ja];
                    const size_t ia = size_t(pa.y) * size_t(w) + size_t(pa.x);
                    __builtin_prefetch(lab + ia, 1);
                    if (bv)
                        __builtin_prefetch(bv + ia, 0);
                    advance();
                }
                const int x = px[j].x, y = px[j].y;
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                lab[i] = label;
                list.push_back(Point3{double(x), double(y), bv ? bv[i] : smoothed.at(x, y)});
            }
        }
    });
}
