#ifndef QVOREX_VIEWNAVIGATION_H
#define QVOREX_VIEWNAVIGATION_H

#include "ViewGeometry.h"

// Zooming about a point and panning the shown region, as the wheel, the + and - keys and a middle-button
// drag do. The region keeps within the image: zooming out never shows more than the whole image, and
// a pan stops at the image's edges. A region may have fractional corners.
namespace ViewNavigation {

// The region zoomed by `factor` (> 1 in, < 1 out) so that the image point (px, py) stays where it is
// in the view; at most the whole image, at least MinSide pixels a side.
RectD zoomAbout(const RectD &region, double factor, double px, double py, int imageW, int imageH);

// The region moved by (dx, dy) image pixels, kept inside the image where it is smaller than the image.
RectD panBy(const RectD &region, double dx, double dy, int imageW, int imageH);

// The zoom factor of one wheel notch (120 eighths of a degree) or one + key press.
constexpr double StepFactor = 1.25;
constexpr double MinSide = 2.0;

} // namespace ViewNavigation

#endif
