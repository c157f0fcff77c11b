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
// 2 MB for a 4096 x 4096 image, so it stays in the cache); the label and B planes are touched
// afterwards, per group, where their addresses are known ahead. All buffers are kept between runs.
class GroupLabeller
{
public:
    // Finds the groups of the w x h image (F in `mask`) and returns their number; clears `labels`.
    int walk(const ImgPlane &mask, ImgPlane &labels, int w, int h, int threads);
    // Writes the group numbers into `labels` and each group's (x, y, B(x, y)) into groups[number - 1];
    // `groups` holds one list per group, whose memory is reused.
    void fill(const ImgPlane &smoothed, ImgPlane &labels, int w, int h, int threads,
              std::vector<std::vector<Point3>> &groups);

private:
    struct Frame
    {
        int32_t x;
        int32_t y;
        uint32_t pending;   // bit k: neighbour k was unvisited foreground when the pixel was reached
    };
    struct Pixel
    {
        int32_t x;
        int32_t y;
    };

    void markForeground(const ImgPlane &mask, ImgPlane &labels, int w, int h, int threads);
    void walkBits(int h);

    std::vector<uint64_t> bits;          // 1 = foreground not yet visited; rows of rowWords words
    size_t rowWords = 0;                 // a word of frame, the row's words, a word of frame
    std::vector<Frame> stack;
    std::vector<Pixel> order;            // all groups' pixels in visiting order
    std::vector<size_t> starts;          // where each group begins in `order`, then the end
};

#endif
