#ifndef QVOREX_BOXFILTER_H
#define QVOREX_BOXFILTER_H

#include "ImgPlane.h"

#include <cstdint>
#include <vector>

// The clipped-window box mean and box minimum of the processing chain at every acceleration level.
// Level 0 sums or searches the 2-D window directly; level 1 does a row pass into a temporary plane and
// a column pass, both direct; level 2 does the same with running sums for the mean. The fast form
// (the minimum from level 2, everything at level 3, there on both cores) is one streaming pass that
// keeps the row results of the current window in a small ring of rows, so that each plane is read and
// written once: running sums for the mean, minima over doubling spans for the minimum. Every level
// divides a window's sum by its pixel count, so all levels give what level 0 gives: exactly for the
// minimum and wherever the sums are exact (whole numbers, constant images), to rounding otherwise, and
// also for NaN and infinities. The scratch planes and row buffers are kept
// between runs, so that a run allocates nothing once the image size has been seen.
class BoxFilter
{
public:
    // The value the minimum search starts from; only strictly smaller values replace it, so NaN and
    // values from this one upwards never show up in a result.
    static constexpr double MinStart = 3e100;

    void mean(const ImgPlane &src, ImgPlane &dst, int n, int level);
    void min(const ImgPlane &src, ImgPlane &dst, int n, int level);

private:
    void meanDirect(const ImgPlane &src, ImgPlane &dst, int n);
    void meanTwoPass(const ImgPlane &src, ImgPlane &dst, int n);
    void meanRunning(const ImgPlane &src, ImgPlane &dst, int n);
    void meanStream(const ImgPlane &src, ImgPlane &dst, int n, int threads);
    void minDirect(const ImgPlane &src, ImgPlane &dst, int n);
    void minTwoPass(const ImgPlane &src, ImgPlane &dst, int n);
    void minStream(const ImgPlane &src, ImgPlane &dst, int n, int threads);

public:
    // Row buffers of one thread's band of output rows; kept so that a run allocates nothing.
    struct Band
    {
        std::vector<double> rows;        // row results in a ring, one row after another
        std::vector<double> acc;         // column sums of the current window
        std::vector<double> pixels;      // pixel count of each column's window
        std::vector<double> line;        // the output row; for the minimum also the padded row and its
                                         // partner for the doubling steps
        std::vector<uint8_t> finite;     // per ring row: every value finite
    };

private:
    ImgPlane tmp;                        // between the row and the column pass
    ImgPlane aliasOut;                   // result when source and destination are one plane
    std::vector<Band> bands;
};

#endif
