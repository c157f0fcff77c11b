#include "GroupLabeller.h"

#include "Parallel.h"
#include "Stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QVOREX_PACK_AVX2 1
#endif

namespace {

constexpr int NeighbourDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int NeighbourDy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Pixel x of a row is bit x + 64 of the row's words: the first word is the frame on the left.
inline size_t bitPos(int x) { return size_t(x) + 64; }

// Foreground bits (F <= 0) of the w pixels of one F row into words[0 .. (w + 63) / 64).
void packRowPlain(const double *f, int w, uint64_t *words)
{
    for (int x0 = 0; x0 < w; x0 += 64) {
        const int n = std::min(64, w - x0);
        uint64_t word = 0;
        int i = 0;
#if defined(__SSE2__)
        const __m128d zero = _mm_setzero_pd();
        for (; i + 2 <= n; i += 2)
            word |= uint64_t(_mm_movemask_pd(_mm_cmple_pd(_mm_loadu_pd(f + x0 + i), zero))) << i;
#endif
        for (; i < n; ++i)
            word |= uint64_t(f[x0 + i] <= 0 ? 1 : 0) << i;
        *words++ = word;
    }
}

#if QVOREX_PACK_AVX2
// The same with four pixels per comparison. The comparison is ordered and quiet, as F <= 0 is: a NaN
// is background.
__attribute__((target("avx2"))) void packRowAvx2(const double *f, int w, uint64_t *words)
{
    const __m256d zero = _mm256_setzero_pd();
    int x0 = 0;
    for (; x0 + 64 <= w; x0 += 64) {
        uint64_t word = 0;
        for (int i = 0; i < 64; i += 16) {
            const uint64_t a = uint64_t(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(f + x0 + i), zero, _CMP_LE_OQ)));
            const uint64_t b = uint64_t(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(f + x0 + i + 4), zero, _CMP_LE_OQ)));
            const uint64_t c = uint64_t(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(f + x0 + i + 8), zero, _CMP_LE_OQ)));
            const uint64_t d = uint64_t(_mm256_movemask_pd(_mm256_cmp_pd(_mm256_loadu_pd(f + x0 + i + 12), zero, _CMP_LE_OQ)));
            word |= (a | b << 4 | c << 8 | d << 12) << i;
        }
        *words++ = word;
    }
    if (x0 < w)
        packRowPlain(f + x0, w - x0, words);
}
#endif

using PackRow = void (*)(const double *, int, uint64_t *);

PackRow packRow()
{
#if QVOREX_PACK_AVX2
    static const PackRow chosen = __builtin_cpu_supports("avx2") ? packRowAvx2 : packRowPlain;
    return chosen;
#else
    return packRowPlain;
#endif
}

// Bits of pixels x - 1, x, x + 1 of a bit row. Read as whole words, the way the visit writes them: a
// narrower or misaligned read of a word just written would wait for the write to reach the cache.
inline uint32_t threeBits(const uint64_t *row, int x)
{
    const size_t pos = bitPos(x - 1);
    const uint64_t *p = row + pos / 64;
    const unsigned sh = unsigned(pos % 64);
    return uint32_t((p[0] >> sh) | ((p[1] << 1) << (63 - sh))) & 7u;
}

// Follows the links to the group's first run, halving the path on the way.
inline uint32_t root(uint32_t *link, uint32_t i)
{
    while (link[i] != i) {
        link[i] = link[link[i]];
        i = link[i];
    }
    return i;
}

} // namespace

// Joins each run of the current row with the runs of the row above that touch it, diagonally
// included. The later root always links to the earlier one, so every link points to a lower index.
void GroupLabeller::joinRows(Band &band, uint32_t above, uint32_t aboveEnd, uint32_t cur, uint32_t curEnd)
{
    const Run *runs = band.runs.data();
    uint32_t *link = band.link.data();
    uint32_t a = above;
    for (uint32_t b = cur; b < curEnd; ++b) {
        const Run r = runs[b];
        // Runs above that end left of this one's reach touch no later run of this row either.
        while (a < aboveEnd && runs[a].x1 + 1 < r.x0)
            ++a;
        uint32_t rb = root(link, b);
        for (uint32_t k = a; k < aboveEnd && runs[k].x0 <= r.x1 + 1; ++k) {
            const uint32_t ra = root(link, k);
            if (ra < rb) {
                link[rb] = ra;
                rb = ra;
            } else if (rb < ra) {
                link[ra] = rb;
            }
        }
    }
}

void GroupLabeller::scanRows(const ImgPlane &mask, int w, int y0, int y1, Band &band)
{
    const int dataWords = int(rowWords) - 2;
    const bool direct = mask.complete(w, mask.height) && y1 <= mask.height;
    const PackRow pack = packRow();
    band.runs.clear();
    band.link.clear();
    uint32_t rank = 0;
    for (int y = y0; y < y1; ++y) {
        const size_t at = (size_t(y) + 1) * rowWords;
        uint64_t *row = foreground.data() + at;
        row[0] = 0;
        row[dataWords + 1] = 0;
        if (direct) {
            pack(mask.values.data() + size_t(y) * size_t(w), w, row + 1);
        } else {
            for (int j = 0; j < dataWords; ++j) {
                uint64_t word = 0;
                for (int i = 0; i < 64 && 64 * j + i < w; ++i)
                    word |= uint64_t(mask.at(64 * j + i, y) <= 0 ? 1 : 0) << i;
                row[j + 1] = word;
            }
        }
        for (int c = 0; c < bitCopies; ++c)
            std::memcpy(bits[c].data() + at, row, rowWords * sizeof(uint64_t));

        // The row's runs: a run starts at a set bit whose left neighbour is clear and ends at one whose
        // right neighbour is clear. Starts and ends alternate, so the k-th end closes the k-th start.
        const uint32_t begin = uint32_t(band.runs.size());
        rowBegin[size_t(y)] = begin;
        uint32_t closing = begin;
        uint32_t *ranks = wordRanks.data() + size_t(y) * size_t(dataWords);
        for (int j = 0; j < dataWords; ++j) {
            const uint64_t b = row[j + 1];
            ranks[j] = rank;
            if (b == 0)
                continue;
            rank += uint32_t(__builtin_popcountll(b));
            uint64_t starts = b & ~((b << 1) | (row[j] >> 63));
            uint64_t ends = b & ~((b >> 1) | (row[j + 2] << 63));
            for (; starts != 0; starts &= starts - 1) {
                band.runs.push_back(Run{64 * j + __builtin_ctzll(starts), 0});
                band.link.push_back(uint32_t(band.link.size()));
            }
            for (; ends != 0; ends &= ends - 1)
                band.runs[closing++].x1 = 64 * j + __builtin_ctzll(ends);
        }
        if (y > y0)
            joinRows(band, rowBegin[size_t(y) - 1], begin, begin, uint32_t(band.runs.size()));
    }
    band.pixels = rank;
}

int GroupLabeller::walk(const ImgPlane &mask, int w, int h, int threads)
{
    const int dataWords = (w + 63) / 64;
    rowWords = size_t(dataWords) + 2;
    bitCopies = threads >= 2 ? 2 : 1;
    const size_t planeWords = rowWords * (size_t(h) + 2);
    for (std::vector<uint64_t> *b : {&foreground, &bits[0], &bits[1]}) {
        if (b == &bits[1] && bitCopies < 2)
            break;
        b->resize(planeWords);
        std::fill_n(b->begin(), rowWords, 0);
        std::fill_n(b->begin() + ptrdiff_t(planeWords - rowWords), rowWords, 0);
    }
    rowBegin.resize(size_t(h) + 1);
    wordRanks.resize(size_t(h) * size_t(dataWords));
    // Each half of the rows is scanned and joined by itself; the halves are joined afterwards.
    const int parts = bitCopies;
    const int mid = parts == 2 && h >= 2 ? h / 2 : h;
    bands[1].runs.clear();
    bands[1].link.clear();
    Parallel::ranges(h, parts, [&](int y0, int y1, int part) { scanRows(mask, w, y0, y1, bands[part]); });

    Band &all = bands[0];
    const uint32_t upper = uint32_t(all.runs.size());
    if (mid < h) {
        all.runs.insert(all.runs.end(), bands[1].runs.begin(), bands[1].runs.end());
        for (uint32_t l : bands[1].link)
            all.link.push_back(l + upper);
        for (int y = mid; y < h; ++y)
            rowBegin[size_t(y)] += upper;
        for (size_t i = size_t(mid) * size_t(dataWords); i < wordRanks.size(); ++i)
            wordRanks[i] += all.pixels;
        all.pixels += bands[1].pixels;
    }
    rowBegin[size_t(h)] = uint32_t(all.runs.size());
    if (mid < h)
        joinRows(all, rowBegin[size_t(mid) - 1], rowBegin[size_t(mid)], rowBegin[size_t(mid)], rowBegin[size_t(mid) + 1]);

    // Groups in raster order of their first run. A run's link points to an earlier run of its group,
    // which has its number already.
    runGroup.resize(all.runs.size());
    groupInfo.clear();
    const uint32_t *link = all.link.data();
    for (int y = 0; y < h; ++y) {
        for (uint32_t i = rowBegin[size_t(y)]; i < rowBegin[size_t(y) + 1]; ++i) {
            const Run r = all.runs[i];
            uint32_t g;
            if (link[i] == i) {
                groupInfo.push_back(Group{r.x0, y, 0});
                g = uint32_t(groupInfo.size());
            } else {
                g = runGroup[link[i]];
            }
            runGroup[i] = g;
            groupInfo[g - 1].size += uint32_t(r.x1 - r.x0 + 1);
        }
    }
    return int(groupInfo.size());
}

void GroupLabeller::visitGroup(uint64_t *words, const Group &g, std::vector<Pixel> &stackBuf,
                               std::vector<Pixel> &orderBuf, std::vector<Point3> &list) const
{
    const size_t rw = rowWords;
    const size_t dataWords = rw - 2;
    const uint64_t *fg = foreground.data();
    const uint32_t *wordRank = wordRanks.data();
    const double *value = valueOfRank.data();
    // Neighbours below in the order (x+1), x, (x-1): the row's three bits reversed.
    static constexpr uint32_t Reverse3[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    // Bit k: neighbour k is foreground and not visited yet.
    auto open = [&](int x, int y) {
        const uint64_t *r = words + size_t(y + 1) * rw;
        const uint32_t above = threeBits(r - rw, x), here = threeBits(r, x), below = threeBits(r + rw, x);
        return (here >> 2) | Reverse3[below] << 1 | (here & 1u) << 4 | above << 5;
    };
    if (orderBuf.size() < g.size)
        orderBuf.resize(g.size);
    Pixel *order = orderBuf.data();
    size_t count = 0;
    if (stackBuf.size() < 1024)
        stackBuf.resize(1024);
    Pixel *stack = stackBuf.data();
    size_t depth = 0;
    auto enter = [&](int x, int y) {
        words[size_t(y + 1) * rw + bitPos(x) / 64] &= ~(uint64_t(1) << (bitPos(x) % 64));
        order[count++] = Pixel{x, y};
        if (depth == stackBuf.size()) {
            stackBuf.resize(2 * depth);
            stack = stackBuf.data();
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
        const uint64_t *r = words + size_t(y + 1) * rw;
        while (r[bitPos(x + 1) / 64] >> (bitPos(x + 1) % 64) & 1)
            enter(++x, y);
    };
    enterRun(g.x, g.y);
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

    // The list, with B from the table of foreground values by raster rank (whose rows lie close
    // together, unlike the plane's). Apart from the walk, the loads of the table do not wait for each
    // other.
    list.clear();
    list.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const Pixel p = order[i];
        const size_t word = size_t(p.y + 1) * rw + bitPos(p.x) / 64;
        const uint32_t rank = wordRank[size_t(p.y) * dataWords + size_t(p.x) / 64]
                            + uint32_t(__builtin_popcountll(fg[word] & ((uint64_t(1) << (p.x % 64)) - 1)));
        list.push_back(Point3{double(p.x), double(p.y), value[rank]});
    }
}

// B of the foreground pixels of rows [y0, y1) into the table by raster rank: each run is a stretch of
// both the B row and the table.
void GroupLabeller::gatherRows(const ImgPlane &smoothed, const double *bv, int w, int y0, int y1)
{
    const Run *runs = bands[0].runs.data();
    const size_t dataWords = rowWords - 2;
    double *value = valueOfRank.data();
    for (int y = y0; y < y1; ++y) {
        size_t rank = wordRanks[size_t(y) * dataWords];
        for (uint32_t i = rowBegin[size_t(y)]; i < rowBegin[size_t(y) + 1]; ++i) {
            const Run r = runs[i];
            const size_t n = size_t(r.x1 - r.x0 + 1);
            if (bv) {
                std::memcpy(value + rank, bv + size_t(y) * size_t(w) + size_t(r.x0), n * sizeof(double));
            } else {
                for (size_t k = 0; k < n; ++k)
                    value[rank + k] = smoothed.at(r.x0 + int(k), y);
            }
            rank += n;
        }
    }
}

void GroupLabeller::labelRows(int y0, int y1, int w, double *lab, double *row) const
{
    const Run *runs = bands[0].runs.data();
    for (int y = y0; y < y1; ++y) {
        int x = 0;
        for (uint32_t i = rowBegin[size_t(y)]; i < rowBegin[size_t(y) + 1]; ++i) {
            const Run r = runs[i];
            std::fill(row + x, row + r.x0, 0.0);
            std::fill(row + r.x0, row + r.x1 + 1, double(runGroup[i]));
            x = r.x1 + 1;
        }
        std::fill(row + x, row + w, 0.0);
        Stream::copy(lab + size_t(y) * size_t(w), row, size_t(w));
    }
}

void GroupLabeller::fill(const ImgPlane &smoothed, ImgPlane &labels, int w, int h, int threads,
                         std::vector<std::vector<Point3>> &groups)
{
    const int count = std::min(int(groupInfo.size()), int(groups.size()));
    const int parts = std::min(threads >= 2 ? 2 : 1, bitCopies);
    const int bandRows = std::max(1, (1 << 16) / std::max(w, 1));

    // First the B values of the foreground, in raster order.
    valueOfRank.resize(bands[0].pixels);
    const double *bv = smoothed.complete(w, h) ? smoothed.values.data() : nullptr;
    Parallel::ranges(h, parts, [&](int y0, int y1, int) { gatherRows(smoothed, bv, w, y0, y1); });

    // Then the visits, in pieces of consecutive groups of about a 32nd of the foreground each, largest
    // first so that a large group is not left for the end, and the label rows in bands.
    tasks.clear();
    const uint64_t piece = std::max<uint64_t>(bands[0].pixels / 32, 4096);
    for (int k = 0; k < count;) {
        Task t{true, k, k, 0};
        do
            t.pixels += groupInfo[size_t(t.end++)].size;
        while (t.end < count && t.pixels < piece);
        tasks.push_back(t);
        k = t.end;
    }
    std::stable_sort(tasks.begin(), tasks.end(), [](const Task &a, const Task &b) { return a.pixels > b.pixels; });
    const bool direct = labels.complete(w, h);
    for (int y = 0; y < h; y += bandRows)
        tasks.push_back(Task{false, y, std::min(h, y + bandRows), 0});

    rowBuffers.resize(2 * size_t(w));
    std::atomic<int> next{0};
    const int taskCount = int(tasks.size());
    Parallel::ranges(parts, parts, [&](int, int, int part) {
        double *row = rowBuffers.data() + size_t(part) * size_t(w);
        for (int t; (t = next.fetch_add(1, std::memory_order_relaxed)) < taskCount;) {
            const Task &task = tasks[size_t(t)];
            if (task.visit) {
                for (int k = task.begin; k < task.end; ++k)
                    visitGroup(bits[part].data(), groupInfo[size_t(k)], stacks[part], orders[part], groups[size_t(k)]);
            } else if (direct) {
                labelRows(task.begin, task.end, w, labels.values.data(), row);
            }
        }
        Stream::fence();
    });
    if (!direct) {
        // A plane without all its values: written through its bounds checks.
        const Run *runs = bands[0].runs.data();
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                labels.set(x, y, 0);
            for (uint32_t i = rowBegin[size_t(y)]; i < rowBegin[size_t(y) + 1]; ++i)
                for (int x = runs[i].x0; x <= runs[i].x1; ++x)
                    labels.set(x, y, double(runGroup[i]));
        }
    }
}
