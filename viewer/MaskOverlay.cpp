#include "MaskOverlay.h"

#include "Parallel.h"
#include "PixelArrayFile.h"

#include <QImage>

#include <algorithm>

void MaskOverlay::paint(QImage &picture, const PixelArrayFile &mask, QColor colour)
{
    if (picture.width() != mask.width || picture.height() != mask.height || picture.depth() != 32
        || mask.values.size() != size_t(mask.width) * size_t(mask.height))
        return;
    const QRgb c = colour.rgb();
    const int h = mask.height, w = mask.width;
    const int bands = std::min(h, 64);
    uchar *bits = picture.bits();  // detaches once here, not per row on other threads
    const qsizetype stride = picture.bytesPerLine();
    Parallel::forEach(bands, [&](int k) {
        const int y0 = int(qint64(h) * k / bands), y1 = int(qint64(h) * (k + 1) / bands);
        for (int y = y0; y < y1; ++y) {
            QRgb *row = reinterpret_cast<QRgb *>(bits + stride * y);
            const float *m = mask.values.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x)
                if (m[x] != 0)
                    row[x] = c;
        }
    });
}
