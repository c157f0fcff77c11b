#ifndef QVOREX_MASKOVERLAY_H
#define QVOREX_MASKOVERLAY_H

#include <QColor>

class PixelArrayFile;
class QImage;

// Paints the pixels a detector mask leaves out (non-zero) in a colour of their own over a rendered
// picture of the same size.
class MaskOverlay
{
public:
    // The colour masked pixels are drawn in: magenta, which no colour table of the viewer uses.
    static QColor colour() { return QColor(255, 0, 255); }
    // Nothing happens when the sizes differ.
    static void paint(QImage &picture, const PixelArrayFile &mask, QColor colour = MaskOverlay::colour());
};

#endif
