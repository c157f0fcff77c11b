#ifndef QVOREX_BOXCHAIN_H
#define QVOREX_BOXCHAIN_H

#include "BoxFilter.h"
#include "ImgPlane.h"

#include <cstdint>
#include <vector>

// The box steps of a processing run (B box mean of A, C box minimum of B, D box mean of C, E = X - a D,
// and F = Th > E) in one pass over the image, for the fast level. Each thread takes tiles of the
// image (a strip of columns times a band of rows) and walks down its tile with the rows that the
// windows need in small rings that stay in the cache, so that A is read once and B to F are each
// written once, instead of every step reading its input plane back from memory.
//
// The planes are those that the steps one by one give, bit for bit: the means divide each window's
// exact sum (see BoxFilter) by its pixel count, so where a tile starts its sums cannot matter, and
// the minimum is exact anyway. Where the sums could not be exact (NaN or infinities in A, values too
// large for any plan, facts of A that do not hold), run() says so and the caller takes the steps one
// by one, which handle those cases.
class BoxChain
{
public:
    struct Steps
    {
        int smooth = 0;          // half width of B
        int areaMin = 0;         // half width of C
        int smooth2 = 0;         // half width of D
        double factor = 1;       // a
        bool fromSmoothed = true; // E from B (else from A)
        bool threshold = false;  // also F (and its foreground bits), with Th:
        double th = 0;
    };
    struct Planes
    {
        const ImgPlane *a = nullptr;
        ImgPlane *b = nullptr, *c = nullptr, *d = nullptr, *e = nullptr, *f = nullptr;
        uint64_t *bits = nullptr;  // F's foreground bits (see GroupLabeller::bitsFor), when F is made
        size_t rowWords = 0;
    };

    // At most this many doubles per operation (2, 4 or 8; 0: as many as the processor takes), so that
    // tests can run the narrower forms on a machine with wider registers. Returns the number used.
    static int useLanes(int lanes);
    // Whether run() takes these half widths at all (small positive ones; the others go step by step).
    static bool takes(const Steps &s);
    // Runs the steps on `threads` threads. `factsA`: what is known of A (known false: read here). On
    // success the planes B to E (and F) hold their values, and `ms` each step's share of the elapsed
    // time in milliseconds. False: nothing usable was written; run the steps one by one.
    bool run(const Planes &p, const Steps &s, BoxFilter::Facts &factsA, int threads, double ms[5]);

    // Per thread: the rings and rows of the tile being walked. Kept between runs.
    struct Work
    {
        std::vector<double> mem;
        uint64_t ticks[5] = {0, 0, 0, 0, 0};
    };

private:
    std::vector<Work> works;
};

#endif
