#ifndef QVOREX_SATURATIONOVERLAY_H
#define QVOREX_SATURATIONOVERLAY_H

#include <QColor>

class QImage;
struct ImgPlane;

// Paints the saturated pixels of an image (at or above the saturation level) in a colour of their own
// over a rendered picture of the same size; the image and its statistics are left as they are.
class SaturationOverlay
{
public:
    // A colour no colour table of the viewer ends on and that differs from the mask's magenta.
    static QColor colour() { return QColor(0, 255, 0); }
    // The level: the configured one when it is a finite number, else the largest value of a whole-number
    // pixel of pixelBytes bytes (65535, 4294967295); NaN (nothing saturates) for floating-point pixels.
    static double level(int pixelBytes, bool floats, double configured);
    // Nothing happens when the sizes differ or the level is NaN.
    static void paint(QImage &picture, const ImgPlane &plane, double level, QColor colour = SaturationOverlay::colour());
};

#endif
