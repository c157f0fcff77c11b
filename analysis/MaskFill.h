#ifndef QVOREX_MASKFILL_H
#define QVOREX_MASKFILL_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Gives the masked pixels of an image values that their unmasked neighbours would have, so that box
// filters over them are pulled neither up nor down: each masked pixel takes the straight line between
// the nearest unmasked pixels of its row or of its column, whichever masked run is the shorter (one
// end only: that end's value). A pixel whose row and column are masked throughout takes the median
// of the unmasked pixels. One pass over the rows, one over the columns (read row by row).
class MaskFill
{
public:
    // `a`: w x h values; `excluded`: as many, non-zero = masked.
    void fill(double *a, int w, int h, const float *excluded);

private:
    double keptMedian(const double *a, size_t n, const float *excluded);

    std::vector<uint16_t> rowRun;   // per pixel: the length of its masked run in the row (0: none)
    std::vector<int> columnStart;   // per column: the first row of the masked run going on, or -1
    std::vector<char> columnKept;   // per column: it has an unmasked pixel
    std::vector<double> work;
};

#endif
