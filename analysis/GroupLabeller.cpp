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

int GroupLabeller::walk(const ImgPlane &mask, ImgPlane &labels, int w, int h, int threads)
{
    markForeground(mask, labels, w, h, threads);
    walkBits(h);
    return int(starts.size()) - 1;
}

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

void GroupLabeller::walkBits(int h)
{
    uint64_t *b = bits.data();
    const size_t rw = rowWords;
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(b);
    // Bits of pixels x - 1, x, x + 1 of image row y (which may be -1 or h: the frame).
    auto three = [&](int x, int y) {
        const size_t pos = (size_t(y + 1) * rw) * 64 + bitPos(x - 1);
        uint64_t v;
        std::memcpy(&v, bytes + pos / 8, sizeof v);
        return uint32_t(v >> (pos % 8)) & 7u;
    };
    // Neighbours below in the order (x+1), x, (x-1): the row's three bits reversed.
    static constexpr uint32_t Reverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    auto pendingAt = [&](int x, int y) {
        const uint32_t above = three(x, y - 1), here = three(x, y), below = three(x, y + 1);
        return (here >> 2) | Reverse3[below] << 1 | (here & 1u) << 4 | above << 5;
    };
    auto word = [&](int x, int y) -> uint64_t & { return b[size_t(y + 1) * rw + bitPos(x) / 64]; };
    auto visit = [&](int x, int y) {
        word(x, y) &= ~(uint64_t(1) << (bitPos(x) % 64));
        order.push_back(Pixel{x, y});
        stack.push_back(Frame{x, y, pendingAt(x, y)});
    };

    order.clear();
    starts.clear();
    const int dataWords = int(rw) - 2;
    for (int y0 = 0; y0 < h; ++y0) {
        const uint64_t *row = b + size_t(y0 + 1) * rw + 1;
        for (int j = 0; j < dataWords; ++j) {
            // Every set bit below the lowest one was visited already, so the lowest set bit is the
            // next start in raster order; the walk clears bits of this word as well.
            for (uint64_t bitsLeft = row[j]; bitsLeft != 0; bitsLeft = row[j]) {
                const int x0 = 64 * j + __builtin_ctzll(bitsLeft);
                starts.push_back(order.size());
                visit(x0, y0);
                while (!stack.empty()) {
                    Frame &f = stack.back();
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
                        stack.pop_back();
                }
            }
        }
    }
    starts.push_back(order.size());
}

void GroupLabeller::fill(const ImgPlane &smoothed, ImgPlane &labels, int w, int h, int threads,
                         std::vector<std::vector<Point3>> &groups)
{
    double *lab = labels.values.data();
    const double *bv = smoothed.complete(w, h) ? smoothed.values.data() : nullptr;
    const int groupCount = int(starts.size()) - 1;
    Parallel::ranges(groupCount, threads, [&](int k0, int k1, int) {
        constexpr size_t Ahead = 24;
        const Pixel *px = order.data();
        const size_t end = starts[size_t(k1)];
        for (int k = k0; k < k1; ++k) {
            const double label = double(k + 1);
            std::vector<Point3> &list = groups[size_t(k)];
            list.clear();
            list.reserve(starts[size_t(k) + 1] - starts[size_t(k)]);
            for (size_t j = starts[size_t(k)]; j < starts[size_t(k) + 1]; ++j) {
                if (j + Ahead < end) {
                    const size_t ia = size_t(px[j + Ahead].y) * size_t(w) + size_t(px[j + Ahead].x);
                    __builtin_prefetch(lab + ia, 1);
                    if (bv)
                        __builtin_prefetch(bv + ia, 0);
                }
                const int x = px[j].x, y = px[j].y;
                const size_t i = size_t(y) * size_t(w) + size_t(x);
                lab[i] = label;
                list.push_back(Point3{double(x), double(y), bv ? bv[i] : smoothed.at(x, y)});
            }
        }
    });
}
