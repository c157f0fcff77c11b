#ifndef QVOREX_MARKPIXELS_H
#define QVOREX_MARKPIXELS_H

#include "Parallel.h"

#include <QImage>

#include <algorithm>
#include <cstddef>

// Paints, over a rendered 32-bit picture, every pixel whose value a test picks in one colour, in
// bands of rows on the pool. Shared by the overlays that mark pixels (masked, saturated).
class MarkPixels
{
public:
    // values: w x h values, row after row; the picture must be w x h (the caller checks).
    template <typename T, typename Picks>
    static void paint(QImage &picture, const T *values, int w, int h, QRgb colour, Picks picks)
    {
        const int bands = std::min(h, 64);
        uchar *bits = picture.bits();  // detaches once here, not per row on other threads
        const qsizetype stride = picture.bytesPerLine();
        Parallel::forEach(bands, [&](int k) {
            const int y0 = int(qint64(h) * k / bands), y1 = int(qint64(h) * (k + 1) / bands);
            for (int y = y0; y < y1; ++y) {
                QRgb *row = reinterpret_cast<QRgb *>(bits + stride * y);
                const T *v = values + size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x)
                    if (picks(v[x]))
                        row[x] = colour;
            }
        });
    }
};

#endif
