#ifndef QVOREX_BOXFILTER_H
#define QVOREX_BOXFILTER_H

#include "ImgPlane.h"

#include <cstdint>
#include <vector>

// The clipped-window box mean and box minimum of the processing chain at every acceleration level.
// Level 0 sums or searches the 2-D window directly; level 1 does a row pass into a temporary plane and
// a column pass, both direct; level 2 does the same with running sums for the mean. The fast form
// (the minimum from level 2, everything at level 3, there on every core) is one streaming pass that
// keeps the row results of the current window in a small ring of rows, so that each plane is read and
// written once: running sums for the mean, minima over doubling spans for the minimum.
//
// Every level gives what level 0 gives. The minimum does so anyway. The mean is the window's exact sum,
// rounded once, divided by its pixel count, whatever order a level adds in: whole numbers whose window
// sums stay below 2^52 are summed as they are; other values are first scaled by a power of two chosen
// from the plane's largest value and split into a whole part and the rest, and the two parts are
// summed apart, which is exact unless a plane's values span more than about 2^50 to one beyond its
// window's pixel count. NaN and infinities give what a direct sum gives. The scratch planes and row
// buffers are kept between runs, so that a run allocates nothing once the image size has been seen.
class BoxFilter
{
public:
    // The value the minimum search starts from; only strictly smaller values replace it, so NaN and
    // values from this one upwards never show up in a result.
    static constexpr double MinStart = 3e100;

    // What is known of a plane's values: the largest finite magnitude and whether every finite value
    // is a whole number. A mean takes its plan from the facts of its source where they are known
    // instead of reading the source once more; the fast level checks them on its way and, where they
    // do not hold, reads the source and runs again. Without known facts the mean reads them first, and
    // gives them back through `srcFacts`.
    struct Facts
    {
        bool known = false;
        double largest = 0;
        bool whole = false;
    };

    void mean(const ImgPlane &src, ImgPlane &dst, int n, int level, Facts *srcFacts = nullptr);
    void min(const ImgPlane &src, ImgPlane &dst, int n, int level);
    static Facts survey(const ImgPlane &src, int threads);

    // How a plane's window sums are formed: whole numbers as they are, other values scaled and split
    // (see above). The sums are in scaled units; the mean multiplies back by `unscale`.
    struct SumPlan
    {
        bool split = false;
        double scale = 1;
        double unscale = 1;
        bool exact = true;      // false: plain sums of values too large for any plan
    };
    static SumPlan planFor(const Facts &facts, const ImgPlane &src, int n);

private:
    void meanDirect(const ImgPlane &src, ImgPlane &dst, int n, const SumPlan &plan);
    void meanTwoPass(const ImgPlane &src, ImgPlane &dst, int n, const SumPlan &plan);
    void meanRunning(const ImgPlane &src, ImgPlane &dst, int n, const SumPlan &plan);
    bool meanStream(const ImgPlane &src, ImgPlane &dst, int n, int threads, const SumPlan &plan, const Facts &facts);
    void minDirect(const ImgPlane &src, ImgPlane &dst, int n);
    void minTwoPass(const ImgPlane &src, ImgPlane &dst, int n);
    void minStream(const ImgPlane &src, ImgPlane &dst, int n, int threads);

public:
    // Row buffers of one thread's band of output rows; kept so that a run allocates nothing.
    struct Band
    {
        std::vector<double> rows;        // row results in a ring, one row after another
        std::vector<double> rowsLo;      // the split sums' other part, the same way
        std::vector<double> acc;         // column sums of the current window
        std::vector<double> accLo;
        std::vector<double> parts;       // four rows side by side for their row sums, spare rows, zeros
        std::vector<double> pixels;      // pixel count of each column's window
        std::vector<double> line;        // the output row; for the minimum also the padded row and its
                                         // partner for the doubling steps
        std::vector<uint8_t> finite;     // per ring row: every value finite
        bool broken = false;             // a value did not fit the facts the mean was planned on
    };

private:
    ImgPlane tmp;                        // between the row and the column pass
    ImgPlane tmpLo;                      // the split sums' other part
    ImgPlane aliasOut;                   // result when source and destination are one plane
    std::vector<Band> bands;
};

#endif
