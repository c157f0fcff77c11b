#include "GroupLabeller.h"

#include "Parallel.h"
#include "Stream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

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

GroupLabeller::GroupLabeller() = default;

GroupLabeller::~GroupLabeller() = default;

void GroupLabeller::share(int parts, const std::function<void(int)> &work)
{
    Parallel::forEach(parts, work);
}

// Joins each run of the current row with the runs of the row above that touch it, diagonally
// included. The later root always links to the earlier one, so every link points to a lower index.
void GroupLabeller::joinRows(const Run *runs, uint32_t *link, uint32_t above, uint32_t aboveEnd, uint32_t cur,
                             uint32_t curEnd)
{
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

void GroupLabeller::packForeground(const double *f, int n, uint64_t *words) { packRow()(f, n, words); }

uint64_t *GroupLabeller::bitsFor(int w, int h)
{
    rowWords = bitRowWords(w);
    const size_t planeWords = rowWords * (size_t(h) + 2);
    bits.resize(planeWords);
    std::fill_n(bits.begin(), rowWords, 0);
    std::fill_n(bits.begin() + ptrdiff_t(planeWords - rowWords), rowWords, 0);
    for (int y = 0; y < h; ++y) {
        bits[(size_t(y) + 1) * rowWords] = 0;
        bits[(size_t(y) + 2) * rowWords - 1] = 0;
    }
    bitsHandedOver = false;
    handedWidth = w;
    handedHeight = h;
    return bits.data() + rowWords + 1;
}

void GroupLabeller::scanRows(const ImgPlane &mask, int w, int y0, int y1, Band &band, bool packed)
{
    const int dataWords = int(rowWords) - 2;
    const bool direct = mask.complete(w, mask.height) && y1 <= mask.height;
    const PackRow pack = packRow();
    band.runs.clear();
    band.link.clear();
    // F first, a chunk of rows in one stream: the runs are then found in bits that are in the cache,
    // and reading F is not held up by them.
    const int chunkRows = std::max(1, int((size_t(1) << 16) / (rowWords * sizeof(uint64_t))));
    for (int c0 = y0; c0 < y1; c0 += chunkRows) {
        const int c1 = std::min(y1, c0 + chunkRows);
        for (int y = c0; y < c1 && !packed; ++y) {
            uint64_t *row = bits.data() + (size_t(y) + 1) * rowWords;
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
        }
        for (int y = c0; y < c1; ++y) {
            const uint64_t *row = bits.data() + (size_t(y) + 1) * rowWords;
            // The row's runs: a run starts at a set bit whose left neighbour is clear and ends at one
            // whose right neighbour is clear. Starts and ends alternate, so the k-th end closes the
            // k-th start.
            const uint32_t begin = uint32_t(band.runs.size());
            rowBegin[size_t(y)] = begin;
            uint32_t closing = begin;
            for (int j = 0; j < dataWords; ++j) {
                const uint64_t b = row[j + 1];
                if (b == 0)
                    continue;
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
                joinRows(band.runs.data(), band.link.data(), rowBegin[size_t(y) - 1], begin, begin,
                         uint32_t(band.runs.size()));
        }
    }
}

int GroupLabeller::walk(const ImgPlane &mask, int w, int h, int threads)
{
    const int dataWords = (w + 63) / 64;
    rowWords = size_t(dataWords) + 2;
    const int parts = std::max(1, threads);
    const size_t planeWords = rowWords * (size_t(h) + 2);
    // The bits the threshold step wrote for this size, unless a visit has cleared them since.
    const bool packed = bitsHandedOver && handedWidth == w && handedHeight == h && bits.size() == planeWords;
    if (!packed) {
        bits.resize(planeWords);
        std::fill_n(bits.begin(), rowWords, 0);
        std::fill_n(bits.begin() + ptrdiff_t(planeWords - rowWords), rowWords, 0);
    }
    bitsVisited = false;
    rowBegin.resize(size_t(h) + 1);

    // The rows in bands that the threads take in turn, about four per thread. Each band is scanned and
    // joined by itself, with run indices counted from its own start; the bands are put together
    // afterwards.
    const int bandRows = parts == 1 ? std::max(h, 1) : std::max(8, (h + 4 * parts - 1) / (4 * parts));
    const int bandCount = (h + bandRows - 1) / bandRows;
    if (int(bands.size()) < std::max(bandCount, 1))
        bands.resize(size_t(std::max(bandCount, 1)));
    bands[0].runs.clear();
    bands[0].link.clear();
    std::atomic<int> next{0};
    share(parts, [&](int) {
        for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < bandCount;)
            scanRows(mask, w, b * bandRows, std::min(h, (b + 1) * bandRows), bands[size_t(b)], packed);
    });

    uint32_t runCount = 0;
    for (int b = 0; b < bandCount; ++b) {
        bands[size_t(b)].runOffset = runCount;
        runCount += uint32_t(bands[size_t(b)].runs.size());
    }
    Band &all = bands[0];
    if (bandCount > 1) {
        // The first band's runs are the start of all runs; the others move in behind them.
        all.runs.resize(runCount);
        all.link.resize(runCount);
        next = 1;
        share(parts, [&](int) {
            for (int b; (b = next.fetch_add(1, std::memory_order_relaxed)) < bandCount;) {
                const Band &band = bands[size_t(b)];
                std::copy(band.runs.begin(), band.runs.end(), all.runs.begin() + band.runOffset);
                std::transform(band.link.begin(), band.link.end(), all.link.begin() + band.runOffset,
                               [&band](uint32_t l) { return l + band.runOffset; });
                for (int y = b * bandRows; y < std::min(h, (b + 1) * bandRows); ++y)
                    rowBegin[size_t(y)] += band.runOffset;
            }
        });
    }
    rowBegin[size_t(h)] = runCount;
    for (int b = 1; b < bandCount; ++b) {
        const size_t y = size_t(b) * size_t(bandRows);
        joinRows(all.runs.data(), all.link.data(), rowBegin[y - 1], rowBegin[y], rowBegin[y], rowBegin[y + 1]);
    }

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
    foregroundCount = 0;
    for (const Group &g : groupInfo)
        foregroundCount += g.size;
    return int(groupInfo.size());
}

void GroupLabeller::growStack(Stack &own, size_t depth, size_t want)
{
    {
        const std::lock_guard<std::mutex> lock(spareMutex);
        if (spareStack.size >= want && spareStack.size > own.size) {
            std::copy_n(own.data.get(), depth, spareStack.data.get());
            std::swap(own, spareStack);
        }
    }
    if (own.size >= want)
        return;
    Stack grown;
    grown.data.reset(new int64_t[want]);
    grown.size = want;
    std::copy_n(own.data.get(), depth, grown.data.get());
    own = std::move(grown);
}

void GroupLabeller::makeSteps()
{
    if (stepRowWords == rowWords)
        return;
    stepRowWords = rowWords;
    const int64_t rowBits = int64_t(rowWords) * 64;
    // Neighbour k in the visiting order: its bit in the index, and its offset.
    static constexpr int Bit[8] = {2, 3 + 2, 3 + 1, 3 + 0, 0, 6 + 0, 6 + 1, 6 + 2};
    for (int index = 0; index < 512; ++index) {
        stepBits[index] = 0;
        stepPixel[index] = 0;
        for (int k = 0; k < 8; ++k) {
            if (index >> Bit[k] & 1) {
                stepBits[index] = NeighbourDy[k] * rowBits + NeighbourDx[k];
                stepPixel[index] = int64_t(uint64_t(int64_t(NeighbourDy[k])) << 32) + NeighbourDx[k];
                break;
            }
        }
    }
}

namespace {

// B is read this many pixels after a pixel is entered; see GroupLabeller::visitGroups().
constexpr size_t Delay = 16;
// Groups larger than this leave B to the other threads, which take it in pieces behind the visit.
constexpr uint32_t LaterAbove = uint32_t(1) << 16;
// A visit says how far it has written every this many pixels; B is taken in pieces of TrailChunk.
constexpr size_t LaterPublish = size_t(1) << 12;
constexpr size_t TrailChunk = size_t(1) << 14;

// One depth-first visit in progress: the pixel it is at, as bit position and as y << 32 | x, the
// pixels it was entered from, and its list with the B values still to be taken.
struct Visit
{
    int64_t pixel = 0;
    int64_t pos = 0;
    int64_t *stack = nullptr;
    size_t depth = 0;
    size_t stackSize = 0;
    void *stackBuf = nullptr;            // the GroupLabeller::Stack it lives in
    std::vector<Point3> *list = nullptr;
    size_t count = 0;
    size_t pending[Delay] = {};
    int group = 0;
    bool later = false;                  // B is taken by the other threads, behind the visit
    GroupLabeller::Trail *trail = nullptr;
};

} // namespace

void GroupLabeller::visitGroups(int part, bool own, std::atomic<int> &nextPiece, const ImgPlane &smoothed,
                                const double *bv, int w, std::vector<std::vector<Point3>> &groups)
{
    uint64_t *words = own ? nullptr : bits.data();
    const size_t rw = rowWords;
    const int64_t rowBits = int64_t(rw) * 64;
    const int64_t *const stepBit = stepBits;
    const int64_t *const stepPx = stepPixel;
    const int pieceCount = int(pieces.size());

    // The groups of the pieces this thread takes, one after the other.
    int k = 0, kEnd = 0;
    auto nextGroup = [&]() -> int {
        if (k == kEnd) {
            const int t = nextPiece.fetch_add(1, std::memory_order_relaxed);
            if (t >= pieceCount)
                return -1;
            if (!words) {
                // The first piece of this thread: its own copy of the untouched bits, which only its
                // visits clear.
                std::vector<uint64_t> &copy = partBits[size_t(part)];
                copy.assign(bits.begin(), bits.end());
                words = copy.data();
            }
            k = pieces[size_t(t)].begin;
            kEnd = pieces[size_t(t)].end;
        }
        return k++;
    };

    // B lies in a plane much larger than the caches, one row apart from the next. Its line is asked
    // for when a pixel is entered and its value taken Delay pixels later, so that the walk does not
    // wait for it; the list's own memory, last written a run ago, is asked for a little ahead of the
    // writes as well.
    auto value = [&](const Visit &v, size_t i) {
        const size_t at = v.pending[i % Delay];
        return bv ? bv[at] : smoothed.at(int(at % size_t(w)), int(at / size_t(w)));
    };
    auto enter = [&](Visit &v) {
        words[size_t(v.pos) >> 6] &= ~(uint64_t(1) << (v.pos & 63));
        const int x = int32_t(uint32_t(uint64_t(v.pixel))), y = int32_t(v.pixel >> 32);
        if (v.later) {
            v.list->push_back(Point3{double(x), double(y), 0.0});
            // Other threads take B of what is written so far, a piece at a time.
            if ((++v.count & (LaterPublish - 1)) == 0)
                v.trail->written.store(v.count, std::memory_order_release);
            return;
        }
        const size_t at = size_t(y) * size_t(w) + size_t(x);
        if (bv)
            __builtin_prefetch(bv + at);
        std::vector<Point3> &list = *v.list;
        __builtin_prefetch(list.data() + v.count + Delay, 1);
        const size_t i = v.count++;
        if (i >= Delay)
            list[i - Delay].z = value(v, i);
        v.pending[i % Delay] = at;
        list.push_back(Point3{double(x), double(y), 0.0});
    };
    // Starts the visit of the next group, if there is one.
    auto begin = [&](Visit &v) {
        const int g = nextGroup();
        if (g < 0)
            return false;
        const Group &info = groupInfo[size_t(g)];
        v.list = &groups[size_t(g)];
        v.list->clear();
        // A list reused from a group more than an eighth larger gives its memory back, and one made
        // anew gets a sixteenth to spare: what the lists hold stays within an eighth of what this
        // image's groups need, whichever numbers its large groups have, and a giant group whose size
        // changes a little from image to image keeps its list instead of having it made anew.
        const size_t want = info.size;
        if (v.list->capacity() > want + want / 8 + 16)
            std::vector<Point3>().swap(*v.list);
        if (v.list->capacity() < want)
            v.list->reserve(want + want / 16);
        v.count = 0;
        v.depth = 0;
        v.group = g;
        // A large group's walk is one thread's work however many there are: it leaves B to the other
        // threads, which take it behind the walk.
        v.later = bv && info.size > LaterAbove;
        v.trail = nullptr;
        if (v.later) {
            v.trail = &trails[size_t(trailOf[size_t(g)])];
            v.trail->data = v.list->data();
            v.trail->size = info.size;
            v.trail->started.store(true, std::memory_order_release);
        }
        v.pixel = int64_t(uint64_t(uint32_t(info.y)) << 32 | uint32_t(info.x));
        v.pos = (int64_t(info.y) + 1) * rowBits + info.x + 64;
        enter(v);
        return true;
    };
    auto finish = [&](Visit &v) {
        if (v.later) {
            v.trail->written.store(v.count, std::memory_order_release);
            return;
        }
        for (size_t i = v.count > Delay ? v.count - Delay : 0; i < v.count; ++i)
            (*v.list)[i].z = value(v, i);
    };
    // One step of a visit: to the pixel's first open neighbour, or back to the pixel it was entered
    // from. False when the visit is over.
    //
    // A pixel's neighbours before the one it looks at next were all visited by then (they were
    // visited before, or from this pixel), and a visited pixel stays visited. So the next neighbour of
    // the recursive visit is simply the first neighbour still open when the pixel's turn comes again:
    // the stack holds no more than the pixels.
    auto step = [&](Visit &v) {
        // Bits x - 1 .. x + 1 of the three rows, read as whole words, the way the visit writes them: a
        // narrower or misaligned read of a word just written would wait for the write to reach the cache.
        const size_t at = size_t(v.pos - 1);
        const uint64_t *r = words + (at >> 6);
        const unsigned sh = unsigned(at & 63);
        uint32_t index;
        if (sh <= 61) {
            // All three bits in one word, as for all but two positions of the 64.
            index = (uint32_t(r[0] >> sh) & 7u) | (uint32_t(r[rw] >> sh) & 7u) << 3 |
                    (uint32_t(r[-ptrdiff_t(rw)] >> sh) & 7u) << 6;
        } else {
            auto three = [sh](const uint64_t *p) { return uint32_t((p[0] >> sh) | ((p[1] << 1) << (63 - sh))) & 7u; };
            index = three(r) | three(r + rw) << 3 | three(r - rw) << 6;
        }
        const int64_t st = stepBit[index];
        if (st == 0) {
            // Back to the pixel this one was entered from; the steps back come in long chains.
            if (v.depth == 0)
                return false;
            v.pixel = v.stack[--v.depth];
            v.pos = ((v.pixel >> 32) + 1) * rowBits + int32_t(uint32_t(uint64_t(v.pixel))) + 64;
            return true;
        }
        if (v.depth == v.stackSize) {
            Stack &s = *static_cast<Stack *>(v.stackBuf);
            growStack(s, v.depth, std::max<size_t>(2 * v.stackSize, 1024));
            v.stack = s.data.get();
            v.stackSize = s.size;
        }
        v.stack[v.depth++] = v.pixel;
        v.pos += st;
        v.pixel += stepPx[index];
        enter(v);
        return true;
    };

    // Two visits at a time, a step of each in turn: each step waits for the one before it (the bits it
    // reads were just written by it), and the other visit's step fills that wait.
    Visit visits[2];
    for (int i = 0; i < 2; ++i) {
        Stack &buf = stacks[2 * size_t(part) + size_t(i)];
        visits[i].stackBuf = &buf;
        visits[i].stack = buf.data.get();
        visits[i].stackSize = buf.size;
    }
    Visit &a = visits[0], &b = visits[1];
    bool aOn = begin(a), bOn = aOn && begin(b);
    while (aOn && bOn) {
        if (!step(a)) {
            finish(a);
            aOn = begin(a);
        }
        if (!step(b)) {
            finish(b);
            bOn = begin(b);
        }
    }
    for (Visit *v : {&a, &b}) {
        if (v == &a ? !aOn : !bOn)
            continue;
        for (;;) {
            if (!step(*v)) {
                finish(*v);
                if (!begin(*v))
                    break;
            }
        }
    }
}

// Label rows [y0, y1), each built in `row` and streamed out whole.
void GroupLabeller::labelRows(double *lab, int w, int y0, int y1, double *row) const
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

void GroupLabeller::takeTrails(const double *bv, int w, bool wait)
{
    int spins = 0;
    for (size_t t = 0; t < trailCount; ++t) {
        Trail &tr = trails[t];
        // A visit that has not started may be waiting for this very thread: it is left for later.
        if (!tr.started.load(std::memory_order_acquire))
            continue;
        // One thread behind a visit keeps up with it; the others take what is written and go on.
        bool waiting = false;
        for (;;) {
            size_t c = tr.nextChunk.load(std::memory_order_relaxed);
            const size_t b = c * TrailChunk;
            if (b >= tr.size)
                break;
            const size_t e = std::min(tr.size, b + TrailChunk);
            if (tr.written.load(std::memory_order_acquire) < e) {
                if (!wait)
                    break;
                if (!waiting) {
                    if (tr.waiters.fetch_add(1, std::memory_order_relaxed) > 0) {
                        tr.waiters.fetch_sub(1, std::memory_order_relaxed);
                        break;
                    }
                    waiting = true;
                }
                // The visit, under way on another thread, writes this piece next: wait a little, and
                // on a busy machine give the core away, as the visit may be waiting for one.
                if (++spins < 256) {
#if defined(__SSE2__)
                    _mm_pause();
#endif
                } else {
                    spins = 0;
                    std::this_thread::yield();
                }
                continue;
            }
            if (!tr.nextChunk.compare_exchange_weak(c, c + 1, std::memory_order_relaxed))
                continue;
            Point3 *list = tr.data;
            for (size_t i = b; i < e; ++i)
                list[i].z = bv[size_t(list[i].y) * size_t(w) + size_t(list[i].x)];
        }
        if (waiting)
            tr.waiters.fetch_sub(1, std::memory_order_relaxed);
    }
}

void GroupLabeller::fill(const ImgPlane &smoothed, ImgPlane &labels, int w, int h, int threads,
                         std::vector<std::vector<Point3>> &groups)
{
    if (bands.empty() || rowBegin.size() != size_t(h) + 1 || rowWords != size_t((w + 63) / 64) + 2)
        return;   // no walk() of this size before
    const int count = std::min(int(groupInfo.size()), int(groups.size()));
    if (bitsVisited)
        return;   // fill() once after each walk()
    const int parts = std::max(1, threads);
    // One thread visits on the walk's bits themselves; several each on a copy of their own.
    const bool own = parts > 1;
    bitsVisited = !own;
    if (bitsVisited)
        bitsHandedOver = false;
    if (partBits.size() < size_t(parts))
        partBits.resize(size_t(parts));
    if (stacks.size() < 2 * size_t(parts))
        stacks.resize(2 * size_t(parts));
    // One trail per large group, known from the walk.
    size_t largeCount = 0;
    trailOf.assign(size_t(count), -1);
    const double *bvTrail = smoothed.complete(w, h) ? smoothed.values.data() : nullptr;
    if (bvTrail)
        for (int k = 0; k < count; ++k)
            if (groupInfo[size_t(k)].size > LaterAbove)
                trailOf[size_t(k)] = int(largeCount++);
    trails.reset(largeCount ? new Trail[largeCount] : nullptr);
    trailCount = largeCount;
    makeSteps();
    const int bandRows = std::max(1, (1 << 16) / std::max(w, 1));
    const int bandCount = (h + bandRows - 1) / bandRows;

    // The visits, in pieces of consecutive groups of about an eighth of a thread's share of the
    // foreground each (a 32nd at least), largest first so that a large group is not left for the end,
    // and beside them the label rows in bands. The visits wait on the caches, the rows on memory: every
    // other thread starts with each, and then helps with the other.
    pieces.clear();
    const uint64_t pieceSize = std::max<uint64_t>(foregroundCount / uint64_t(std::max(32, 8 * parts)), 4096);
    for (int k = 0; k < count;) {
        Piece pc{k, k, 0};
        do
            pc.pixels += groupInfo[size_t(pc.end++)].size;
        while (pc.end < count && pc.pixels < pieceSize);
        pieces.push_back(pc);
        k = pc.end;
    }
    std::stable_sort(pieces.begin(), pieces.end(), [](const Piece &a, const Piece &b) { return a.pixels > b.pixels; });
    const bool direct = labels.complete(w, h);
    const double *bv = smoothed.complete(w, h) ? smoothed.values.data() : nullptr;
    rowBuffers.resize(size_t(parts) * size_t(w));
    std::atomic<int> nextPiece{0}, nextBand{0};
    share(parts, [&](int part) {
        double *row = rowBuffers.data() + size_t(part) * size_t(w);
        auto labelBand = [&] {
            const int t = direct ? nextBand.fetch_add(1, std::memory_order_relaxed) : bandCount;
            if (t >= bandCount)
                return false;
            labelRows(labels.values.data(), w, t * bandRows, std::min(h, (t + 1) * bandRows), row);
            return true;
        };
        if (part % 2 == 0) {
            visitGroups(part, own, nextPiece, smoothed, bv, w, groups);
            while (labelBand()) {}
        } else {
            while (labelBand()) {}
            visitGroups(part, own, nextPiece, smoothed, bv, w, groups);
        }
        Stream::fence();
        // Then B of the large groups behind their visits, waiting for those under way.
        takeTrails(bv, w, true);
    });

    // What is left of B of the large groups (their visits have all finished), on every thread.
    if (trailCount > 0)
        Parallel::forEach(Parallel::threads(), [&](int) { takeTrails(bv, w, false); });
    trails.reset();
    trailCount = 0;

    // The visit stacks grow as deep as the deepest visit; only the deepest is kept beyond a small size,
    // as the spare that the next deep visit takes, whichever thread it runs on.
    constexpr size_t KeptStack = size_t(1) << 16;
    for (Stack &s : stacks)
        if (s.size > KeptStack) {
            if (s.size > spareStack.size)
                std::swap(s, spareStack);
            s = Stack();
        }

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

size_t GroupLabeller::retainedBytes() const
{
    auto bytes = [](const auto &v) { return v.capacity() * sizeof(v[0]); };
    size_t n = bytes(bits) + bytes(rowBegin) + bytes(runGroup) + bytes(groupInfo) + bytes(pieces) + bytes(rowBuffers) +
               bytes(trailOf);
    for (const auto &b : partBits)
        n += bytes(b);
    for (const Stack &s : stacks)
        n += s.size * sizeof(int64_t);
    n += spareStack.size * sizeof(int64_t);
    for (const Band &b : bands)
        n += bytes(b.runs) + bytes(b.link);
    return n;
}
