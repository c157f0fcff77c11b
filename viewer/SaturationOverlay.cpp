#include "SaturationOverlay.h"

#include "ImgPlane.h"
#include "Parallel.h"

#include <QImage>

#include <algorithm>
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
    if (std::isnan(level) || picture.width() != w || picture.height() != h || picture.depth() != 32
        || plane.values.size() < size_t(w) * size_t(h))
        return;
    const QRgb c = colour.rgb();
    const int bands = std::min(h, 64);
    uchar *bits = picture.bits();  // detaches once here, not per row on other threads
    const qsizetype stride = picture.bytesPerLine();
    Parallel::forEach(bands, [&](int k) {
        const int y0 = int(qint64(h) * k / bands), y1 = int(qint64(h) * (k + 1) / bands);
        for (int y = y0; y < y1; ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(bits + stride * y);
            const double *v = plane.values.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x)
                if (v[x] >= level)
                    row[x] = c;
        }
    });
}
