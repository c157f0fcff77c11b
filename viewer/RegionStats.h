#ifndef QVOREX_REGIONSTATS_H
#define QVOREX_REGIONSTATS_H

#include "ViewGeometry.h"

#include <cstdint>

struct ImgPlane;

// Minimum, maximum, sum and pixel count over a rectangle of the loaded image.
struct RegionStats
{
    double min = 0;
    double max = 0;
    double sum = 0;
    int64_t count = 0;
};

// Visits columns i = trunc(x), trunc(x) + 1, ... while i < x + w, and rows likewise; a pixel outside the
// plane counts with value 0. So for whole-number sizes the last column and row are not included.
// Minimum and maximum start from 1e300 and -1e300; with no pixel visited all are 0. Pixels outside the
// plane are counted arithmetically, so a huge rectangle costs no more than the image itself.
RegionStats regionStats(const ImgPlane &plane, const RectD &rect);

#endif
