/*
 * Checks sizes, 32-bit depth and the number of mask values before painting, because
 * MarkPixels::paint writes raw rows without any check of its own.
 */
#include "MaskOverlay.h"

#include "MarkPixels.h"
#include "PixelArrayFile.h"

#include <QImage>

void MaskOverlay::paint(QImage &picture, const PixelArrayFile &mask, QColor colour)
{
    if (picture.width() != mask.width || picture.height() != mask.height || picture.depth() != 32
        || mask.values.size() != size_t(mask.width) * size_t(mask.height))
        return;
    MarkPixels::paint(picture, mask.values.data(), mask.width, mask.height, colour.rgb(),
                      [](float m) { return m != 0; });
}
