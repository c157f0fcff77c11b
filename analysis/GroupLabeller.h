#ifndef QVOREX_GROUPLABELLER_H
#define QVOREX_GROUPLABELLER_H

#include "ImgPlane.h"
#include "Point3.h"

#include <atomic>
#include <mutex>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The 8-connected labelling of the processing chain: the pixels with F <= 0 split into groups,
// numbered in raster order of each group's first pixel, each group's pixels in the order of a depth-
// first visit that looks at the neighbours (x+1, y), (x+1, y+1), (x, y+1), (x-1, y+1), (x-1, y),
// (x-1, y-1), (x, y-1), (x+1, y-1) in turn. The visit runs on an explicit stack, so a group as large
// as the image needs no call depth, and its order is exactly that of the recursive visit.
//
// The work is done in two parts that need different things:
// - walk() reads F once, into a bit image of the foreground (one bit per pixel, 2 MB for 4096 x 4096,
//   so it stays in the cache) and into the foreground's horizontal runs, joins touching runs of
//   neighbouring rows into groups and numbers the groups in raster order of their first run. That is
//   the label plane already, and it gives each group's first pixel and pixel count.
// - fill() then visits every group depth first from its first pixel, writing its list, and streams the
//   label plane out from the runs. A group's visit only ever looks at its own pixels and background,
//   so the groups are visited independently of each other: the visits and the label rows are shared
//   out between the threads in pieces, and each thread walks on its own copy of the bit image. Each
//   thread keeps two visits going at once, a step of each in turn, as a step waits on the one before.
// Both parts hand out their work in pieces that the threads of the pool take in turn: on a busy
// machine the calling thread does not wait for a thread to start, only for the pieces others have
// taken. The results do not depend on the number of threads or on which thread does which piece. The
// buffers are kept between runs.
class GroupLabeller
{
public:
    GroupLabeller();
    ~GroupLabeller();
    GroupLabeller(const GroupLabeller &) = delete;
    GroupLabeller &operator=(const GroupLabeller &) = delete;

    // Finds the groups of the w x h image (F in `mask`) and returns their number, the work split for
    // `threads` threads.
    int walk(const ImgPlane &mask, int w, int h, int threads);
    // After walk() of the same size: writes the whole `labels` plane (group numbers, 0 elsewhere) and
    // each group's (x, y, B(x, y)) in visiting order into groups[number - 1]; `groups` holds one list
    // per group, whose memory is reused. Once after each walk().
    void fill(const ImgPlane &smoothed, ImgPlane &labels, int w, int h, int threads,
              std::vector<std::vector<Point3>> &groups);
    // The threshold step can hand the foreground over as bits while it writes F, so that walk() need
    // not read F again: bitsFor() gives the rows to write (row y's (w + 63) / 64 words at
    // bitsFor(w, h) + y * bitRowWords(w), bit i of word j being pixel 64 j + i, 1 for F <= 0), bitsReady()
    // says they are written. The next walk() of that size takes them instead of reading F; forgetBits(),
    // or a fill() that visits on them, drops them.
    uint64_t *bitsFor(int w, int h);
    static size_t bitRowWords(int w) { return size_t((w + 63) / 64) + 2; }
    void bitsReady() { bitsHandedOver = true; }
    void forgetBits() { bitsHandedOver = false; }
    // The foreground bits (F <= 0) of n values of F into words[0 .. (n + 63) / 64).
    static void packForeground(const double *f, int n, uint64_t *words);

    // Bytes of the buffers kept between runs.
    size_t retainedBytes() const;
    // After walk(): the pixel count of group number k + 1.
    uint32_t groupSize(int k) const { return groupInfo[size_t(k)].size; }

private:
    // Pixels x0 .. x1 of one row, all foreground.
    struct Run
    {
        int32_t x0;
        int32_t x1;
    };
    // The runs of one band of rows, and per run the run it is joined to: a run found earlier (a lower
    // index) or itself, so that the first run of a group in raster order is the root of its runs.
    struct Band
    {
        std::vector<Run> runs;
        std::vector<uint32_t> link;
        uint32_t runOffset = 0;          // runs of the bands above
    };
    struct Group
    {
        int32_t x;            // first pixel in raster order
        int32_t y;
        uint32_t size;        // pixel count
    };
    // Consecutive groups [begin, end), visited in one go.
    struct Piece
    {
        int begin;
        int end;
        uint64_t pixels;
    };

    // Runs work(0) .. work(parts - 1) on the pool; `work` takes its pieces from a shared counter until
    // none is left.
    void share(int parts, const std::function<void(int)> &work);
    void scanRows(const ImgPlane &mask, int w, int y0, int y1, Band &band, bool packed);
    static void joinRows(const Run *runs, uint32_t *link, uint32_t above, uint32_t aboveEnd, uint32_t cur,
                         uint32_t curEnd);
    void makeSteps();
    // Visits the groups of the pieces that part `part` takes from `nextPiece`, on its own copy of the
    // bit image when `own`, else on the walk's bits.
    void visitGroups(int part, bool own, std::atomic<int> &nextPiece, const ImgPlane &smoothed, const double *bv,
                     int w, std::vector<std::vector<Point3>> &groups);
    void labelRows(double *lab, int w, int y0, int y1, double *row) const;

    size_t rowWords = 0;                 // a word of frame, the row's words, a word of frame
    // 1 = foreground (not yet visited); rows of rowWords words, and a frame of 0 around.
    std::vector<uint64_t> bits;
    bool bitsVisited = false;            // a fill() has visited on `bits` since the last walk()
    bool bitsHandedOver = false;         // `bits` hold the foreground that the threshold step wrote
    int handedWidth = 0;
    int handedHeight = 0;
    std::vector<std::vector<uint64_t>> partBits;   // per part of a fill() on several threads: its copy
    // The visit's next step from the bits of the 3 x 3 neighbourhood (x - 1 .. x + 1 of the row, of the
    // row below shifted up by 3 and of the row above by 6): the change of the bit position, 0 for none,
    // and of the pixel (y in the upper half of 64 bits, x in the lower).
    int64_t stepBits[512] = {};
    int64_t stepPixel[512] = {};
    size_t stepRowWords = 0;
    // Bands of rows scanned apart; after walk() the first holds the runs of all.
    std::vector<Band> bands;
    uint32_t foregroundCount = 0;
    std::vector<uint32_t> rowBegin;      // first run of each row in bands[0], and the end of the last
    std::vector<uint32_t> runGroup;      // group number of each run
    std::vector<Group> groupInfo;        // per group number - 1
    std::vector<Piece> pieces;
    // A visit's stack of pixels (as y << 32 | x), grown without writing what it does not hold yet.
    struct Stack
    {
        std::unique_ptr<int64_t[]> data;
        size_t size = 0;
    };
    // Grows `own`, which holds `depth` pixels, to at least `want`: from the spare stack when that is
    // large enough, else newly made.
    void growStack(Stack &own, size_t depth, size_t want);
    std::vector<Stack> stacks;           // per visit in progress (two per part)
    Stack spareStack;                    // the deepest stack of the last fill(), for the next deep visit
    std::mutex spareMutex;
    std::vector<double> rowBuffers;      // one row per part
public:
    // A large group's list being written by its visit, of which other threads take B behind it.
    struct Trail
    {
        Point3 *data = nullptr;
        size_t size = 0;
        std::atomic<bool> started{false};
        std::atomic<size_t> written{0};      // entries written, B still to take
        std::atomic<size_t> nextChunk{0};    // the next piece of B to take
        std::atomic<int> waiters{0};         // threads waiting behind the visit
    };

private:
    // Takes pieces of B of the large groups whose visit has started; with `wait`, waits for the
    // pieces not written yet, else leaves them.
    void takeTrails(const double *bv, int w, bool wait);
    std::unique_ptr<Trail[]> trails;
    size_t trailCount = 0;
    std::vector<int> trailOf;            // per group: its trail, -1 for none
};

#endif
