#ifndef QVOREX_GROUPLABELLER_H
#define QVOREX_GROUPLABELLER_H

#include "ImgPlane.h"
#include "Point3.h"

#include <cstdint>
#include <vector>

// The 8-connected labelling of the processing chain: the pixels with F <= 0 split into groups,
// numbered in raster order of each group's first pixel, each group's pixels in the order of a depth-
// first visit that looks at the neighbours (x+1, y), (x+1, y+1), (x, y+1), (x-1, y+1), (x-1, y),
// (x-1, y-1), (x, y-1), (x+1, y-1) in turn. The visit runs on an explicit stack, so a group as large
// as the image needs no call depth, and its order is exactly that of the recursive visit.
//
// The walk works on a bit image of the foreground with a frame of background (one bit per pixel:
// 2 MB for a 4096 x 4096 image, so it stays in the cache); the label and B planes are passed
// afterwards in raster order, through compact tables indexed by each foreground pixel's raster rank.
// All buffers are kept between runs.
//
// With two threads, one walks the groups that start in the upper half, following them wherever they
// go, while the other walks the lower half on its own copy of it, as if nothing lay above. Its groups
// that have no foreground neighbour across the middle are exactly what the whole-image walk gives;
// the others are pieces of groups that start above, which the first thread walks in full.
class GroupLabeller
{
public:
    // Finds the groups of the w x h image (F in `mask`) and returns their number.
    int walk(const ImgPlane &mask, int w, int h, int threads);
    // Writes the whole `labels` plane (group numbers, 0 elsewhere) and each group's (x, y, B(x, y))
    // into groups[number - 1]; `groups` holds one list per group, whose memory is reused.
    void fill(const ImgPlane &smoothed, ImgPlane &labels, int w, int h, int threads,
              std::vector<std::vector<Point3>> &groups);

    struct Pixel
    {
        int32_t x;
        int32_t y;
    };

private:
    // One walk's results: its pixels in visiting order and where each of its groups begins.
    struct Walk
    {
        std::vector<Pixel> stack;        // the open visits, used up to the walk's depth
        std::vector<Pixel> order;        // used up to count
        size_t count = 0;
        std::vector<size_t> starts;
    };
public:
    // A final group: pixels [begin, end) of one walk's order.
    struct Span
    {
        int walk;
        size_t begin;
        size_t end;
    };

private:
    // Bit rows: image row y is row y + 1 - shift of `words` (row 0 of `words` being a frame row).
    struct BitRows
    {
        uint64_t *words;
        int shift;
    };

    void markForeground(const ImgPlane &mask, int w, int h, int threads);
    void visitGroup(Walk &wk, BitRows rows, int x0, int y0);
    void walkRows(Walk &wk, BitRows rows, int top, int bottom);

    std::vector<uint64_t> bits;          // 1 = foreground not yet visited; rows of rowWords words
    std::vector<uint64_t> lowerBits;     // the lower half's copy, with a frame row above it
    std::vector<uint64_t> aboveMiddle;   // the foreground bits of the row above the middle
    std::vector<uint64_t> foreground;    // the bit image as marked, before the walk
    std::vector<uint32_t> wordRanks;     // per word of a row: foreground pixels before it in raster order
    uint32_t foregroundCount = 0;
    std::vector<uint32_t> groupOfRank;   // group number of each foreground pixel, by raster rank
    std::vector<double> valueOfRank;     // its B value
    std::vector<double> rowBuffers;      // one row per thread
    size_t rowWords = 0;                 // a word of frame, the row's words, a word of frame
    Walk walks[2];                       // from the upper half (or the whole image), the lower half
    std::vector<Span> spans;
};

#endif
