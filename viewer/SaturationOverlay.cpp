/*
 * Decides from which value a pixel counts as saturated and recolours the pixels that reach it; a
 * NaN level switches the marking off.
 */
#include "SaturationOverlay.h"

#include "ImgPlane.h"
#include "MarkPixels.h"

#include <QImage>

#include <cmath>
#include <limits>

double SaturationOverlay::level(int pixelBytes, bool floats, double configured)
{
    if (std::isfinite(configured))
        return configured;
    if (floats)
        return std::numeric_limits<double>::quiet_NaN();
    if (pixelBytes == 2)
        return 65535;
    if (pixelBytes == 4)
        return 4294967295.0;
    return std::numeric_limits<double>::quiet_NaN();
}

void SaturationOverlay::paint(QImage &picture, const ImgPlane &plane, double level, QColor colour)
{
    const int h = plane.height, w = plane.width;
    // The count of values is checked too, because the raw pointer passed on below carries no
    // length of its own.
    if (std::isnan(level) || picture.width() != w || picture.height() != h || picture.depth() != 32
        || plane.values.size() < size_t(w) * size_t(h))
        return;
    MarkPixels::paint(picture, plane.values.data(), w, h, colour.rgb(), [level](double v) { return v >= level; });
}
