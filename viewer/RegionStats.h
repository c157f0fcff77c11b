#ifndef QVOREX_REGIONSTATS_H
#define QVOREX_REGIONSTATS_H

#include "ViewGeometry.h"

#include <cstdint>

struct ImgPlane;

// Minimum, maximum, sum and pixel count over a rectangle of the loaded image, NaN and infinities left
// out (they are not counted either).
struct RegionStats
{
    double min = 0;
    double max = 0;
    double sum = 0;
    int64_t count = 0;
};

// What the caller knows of a plane's values. With `integers`, every value is a whole number (never NaN
// or -0) between `lowest` and `highest`. While the pixels of a rectangle times the larger magnitude of
// the two stay within 2^53, every partial sum of them is exact, so their sum is the same in any order:
// it is then taken on several lanes at once instead of one long chain of dependent additions.
struct PlaneFacts
{
    bool integers = false;
    double lowest = 0;
    double highest = 0;
};

// Visits columns i = trunc(x), trunc(x) + 1, ... while i < x + w, and rows likewise; a pixel outside the
// plane counts with value 0. So for whole-number sizes the last column and row are not included.
// Minimum and maximum start from 1e300 and -1e300; with no pixel visited all are 0. Pixels outside the
// plane are counted arithmetically, so a huge rectangle costs no more than the image itself. The sum is
// that of adding the values one by one in row order, whatever `facts` allow.
RegionStats regionStats(const ImgPlane &plane, const RectD &rect, const PlaneFacts &facts = PlaneFacts());

#endif
