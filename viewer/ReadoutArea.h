#ifndef QVOREX_READOUTAREA_H
#define QVOREX_READOUTAREA_H

#include "ViewGeometry.h"

// The whole image pixels a rectangle's statistics visit (columns trunc(x), trunc(x) + 1, ... while
// i < x + w, rows likewise), kept to those inside an image of w x h. The result has whole-number corners;
// its sum equals that over the rectangle itself, since pixels outside the image add nothing, while its
// count, mean and minimum are those of real pixels only. An empty rectangle is returned when nothing is
// left.
RectD pixelsInsideImage(const RectD &r, int imageW, int imageH);

// The two corners of such a rectangle as pixels: (x, y) and (x + w, y + h).
void cornersOf(const RectD &r, PixelPos &a, PixelPos &b);

#endif
