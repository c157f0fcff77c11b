#include "GroupLabeller.h"

#include "Parallel.h"
#include "Simd.h"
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

void GroupLabeller::markForeground(const ImgPlane &mask, int w, int h, int threads)
{
    const int dataWords = (w + 63) / 64;
    rowWords = size_t(dataWords) + 2;
    bits.resize(rowWords * (size_t(h) + 2));
    std::fill_n(bits.begin(), rowWords, 0);
    std::fill_n(bits.begin() + ptrdiff_t((size_t(h) + 1) * rowWords), rowWords, 0);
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
        }
    });
    // The walk clears the bits it visits; the fill needs them as they were, and each pixel's rank
    // among the foreground pixels in raster order: the count before its word plus those before it
    // within the word.
    foreground = bits;
    wordRanks.resize(size_t(h) * size_t(dataWords));
    uint32_t rank = 0;
    for (int y = 0; y < h; ++y) {
        const uint64_t *row = foreground.data() + (size_t(y) + 1) * rowWords + 1;
        uint32_t *ranks = wordRanks.data() + size_t(y) * size_t(dataWords);
        for (int j = 0; j < dataWords; ++j) {
            ranks[j] = rank;
            rank += uint32_t(__builtin_popcountll(row[j]));
        }
    }
    foregroundCount = rank;
}

// Bits of pixels x - 1, x, x + 1 of image row y (-1 and h being the frame) in the bit image. Read as
// whole words, the way the walk writes them: a narrower or misaligned read of a word just written
// would wait for the write to reach the cache.
inline uint32_t threeBits(const uint64_t *bits, size_t rowWords, int x, int y)
{
    const size_t pos = bitPos(x - 1);
    const uint64_t *row = bits + size_t(y + 1) * rowWords + pos / 64;
    const unsigned sh = unsigned(pos % 64);
    return uint32_t((row[0] >> sh) | ((row[1] << 1) << (63 - sh))) & 7u;
}

int GroupLabeller::walk(const ImgPlane &mask, int w, int h, int threads)
{
    markForeground(mask, w, h, threads);
    spans.clear();
    for (Walk &wk : walks) {
        wk.count = 0;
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
    uint64_t *const words = rows.words;
    const int shift = rows.shift;
    // Neighbours below in the order (x+1), x, (x-1): the row's three bits reversed.
    static constexpr uint32_t Reverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // Bit k: neighbour k is foreground and not visited yet.
    auto open = [&](int x, int y) {
        const uint64_t *r = words + size_t(y + 1 - shift) * rw;
        const uint32_t above = threeBits(r - rw, 0, x, -1), here = threeBits(r, 0, x, -1);
        const uint32_t below = threeBits(r + rw, 0, x, -1);
        return (here >> 2) | Reverse3[below] << 1 | (here & 1u) << 4 | above << 5;
    };
    // The stack and the pixel list are used as plain arrays that grow by doubling.
    if (wk.stack.size() < 1024)
        wk.stack.resize(1024);
    if (wk.order.size() < wk.count + 1024)
        wk.order.resize(wk.count + 1024);
    Pixel *stack = wk.stack.data();
    Pixel *order = wk.order.data();
    size_t depth = 0;
    size_t count = wk.count;
    auto enter = [&](int x, int y) {
        words[size_t(y + 1 - shift) * rw + bitPos(x) / 64] &= ~(uint64_t(1) << (bitPos(x) % 64));
        if (count == wk.order.size()) {
            wk.order.resize(2 * count);
            order = wk.order.data();
        }
        order[count++] = Pixel{x, y};
        if (depth == wk.stack.size()) {
            wk.stack.resize(2 * depth);
            stack = wk.stack.data();
        }
        stack[depth++] = Pixel{x, y};
    };

    // A pixel's neighbours before the one it looks at next were all visited by then (they were
    // visited before, or from this pixel), and a visited pixel stays visited. So the next neighbour of
    // the recursive visit is simply the first neighbour still open when the pixel's turn comes again:
    // a frame needs no more than the pixel.
    // The right-hand neighbour comes first: along a run of foreground the visit steps right without
    // looking at the other neighbours, which each pixel of the run looks at when its turn comes back.
    auto enterRun = [&](int x, int y) {
        enter(x, y);
        const uint64_t *r = words + size_t(y + 1 - shift) * rw;
        while (r[bitPos(x + 1) / 64] >> (bitPos(x + 1) % 64) & 1)
            enter(++x, y);
    };
    wk.starts.push_back(count);
    enterRun(x0, y0);
    while (depth > 0) {
        const Pixel p = stack[depth - 1];
        const uint32_t next = open(p.x, p.y);
        if (next == 0) {
            --depth;
            continue;
        }
        const int k = __builtin_ctz(next);
        enterRun(p.x + NeighbourDx[k], p.y + NeighbourDy[k]);
    }
    wk.count = count;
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
    wk.starts.push_back(wk.count);
}

namespace {

// Raster rank of foreground pixel (x, y): the count before its word plus those before it in the word.
struct Ranks
{
    const uint64_t *foreground;          // bit image as marked, rows of rowWords words
    const uint32_t *wordRanks;
    size_t rowWords;
    size_t dataWords;

    uint32_t of(int x, int y) const
    {
        const uint64_t word = foreground[(size_t(y) + 1) * rowWords + 1 + size_t(x) / 64];
        return wordRanks[size_t(y) * dataWords + size_t(x) / 64]
             + uint32_t(__builtin_popcountll(word & ((uint64_t(1) << (x % 64)) - 1)));
    }
};

QVOREX_VECTOR_CLONES
void numberByRank(const Ranks &ranks, const GroupLabeller::Span *spans, const GroupLabeller::Pixel *const *orders,
                  int k0, int k1, uint32_t *groupOfRank)
{
    for (int k = k0; k < k1; ++k) {
        const GroupLabeller::Span &sp = spans[k];
        const GroupLabeller::Pixel *px = orders[sp.walk];
        for (size_t j = sp.begin; j < sp.end; ++j)
            groupOfRank[ranks.of(px[j].x, px[j].y)] = uint32_t(k + 1);
    }
}

// Label rows [y0, y1), streamed out whole, and the B value of each foreground pixel by rank.
QVOREX_VECTOR_CLONES
void labelRows(const Ranks &ranks, const uint32_t *groupOfRank, const ImgPlane &smoothed, const double *bv,
               double *lab, double *row, int w, int y0, int y1, double *valueOfRank)
{
    for (int y = y0; y < y1; ++y) {
        std::fill_n(row, w, 0.0);
        const uint64_t *fg = ranks.foreground + (size_t(y) + 1) * ranks.rowWords + 1;
        const uint32_t *wr = ranks.wordRanks + size_t(y) * ranks.dataWords;
        for (size_t j = 0; j < ranks.dataWords; ++j) {
            uint32_t rank = wr[j];
            for (uint64_t left = fg[j]; left != 0; left &= left - 1, ++rank) {
                const int x = int(64 * j) + __builtin_ctzll(left);
                row[x] = groupOfRank[rank];
                valueOfRank[rank] = bv ? bv[size_t(y) * size_t(w) + size_t(x)] : smoothed.at(x, y);
            }
        }
        Stream::copy(lab + size_t(y) * size_t(w), row, size_t(w));
    }
    Stream::fence();
}

QVOREX_VECTOR_CLONES
void buildLists(const Ranks &ranks, const GroupLabeller::Span *spans, const GroupLabeller::Pixel *const *orders,
                int k0, int k1, const double *valueOfRank, std::vector<std::vector<Point3>> &groups)
{
    for (int k = k0; k < k1; ++k) {
        const GroupLabeller::Span &sp = spans[k];
        const GroupLabeller::Pixel *px = orders[sp.walk];
        std::vector<Point3> &list = groups[size_t(k)];
        list.clear();
        list.reserve(sp.end - sp.begin);
        for (size_t j = sp.begin; j < sp.end; ++j)
            list.push_back(Point3{double(px[j].x), double(px[j].y), valueOfRank[ranks.of(px[j].x, px[j].y)]});
    }
}

} // namespace

void GroupLabeller::fill(const ImgPlane &smoothed, ImgPlane &labels, int w, int h, int threads,
                         std::vector<std::vector<Point3>> &groups)
{
    // The planes are large and the groups' pixels lie scattered over them, so they are not visited
    // in group order: the group numbers go into a compact table indexed by raster rank, the label and
    // B rows are then passed in raster order, and the lists take their B values from a compact table.
    const Ranks ranks{foreground.data(), wordRanks.data(), rowWords, rowWords - 2};
    const Pixel *orders[2] = {walks[0].order.data(), walks[1].order.data()};
    groupOfRank.resize(foregroundCount);
    valueOfRank.resize(foregroundCount);
    rowBuffers.resize(2 * size_t(w));
    const int groupCount = int(spans.size());
    Parallel::ranges(groupCount, threads, [&](int k0, int k1, int) {
        numberByRank(ranks, spans.data(), orders, k0, k1, groupOfRank.data());
    });
    const double *bv = smoothed.complete(w, h) ? smoothed.values.data() : nullptr;
    Parallel::ranges(h, threads, [&](int y0, int y1, int part) {
        labelRows(ranks, groupOfRank.data(), smoothed, bv, labels.values.data(),
                  rowBuffers.data() + size_t(part) * size_t(w), w, y0, y1, valueOfRank.data());
    });
    Parallel::ranges(groupCount, threads, [&](int k0, int k1, int) {
        buildLists(ranks, spans.data(), orders, k0, k1, valueOfRank.data(), groups);
    });
}
