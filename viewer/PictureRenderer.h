#ifndef QVOREX_PICTURERENDERER_H
#define QVOREX_PICTURERENDERER_H

#include <QImage>

#include <vector>

class cBar;
class DisplaySource;
struct ImgPlane;
struct ObjectFit;
struct Point3;

// Turns the displayed values into the viewer's RGB32 picture, one scan line at a time through the colour
// bar's 32-bit table (the same colours as cBar::colorOf), and draws the analysis overlays into it.
class PictureRenderer
{
public:
    // Fills pic (resized to the source's size when needed, reusing its memory otherwise). With a mask,
    // every pixel whose mask value is > 0 is blue instead. Large pictures are split into bands of rows on the pool.
    static void render(QImage &pic, const DisplaySource &src, const ImgPlane *mask, const cBar &bar);

    // The found object in image pixels: circles of radius r - 1 (blue), r (cyan) and r + 1 (blue) about
    // its centre, then a black-white-black mark on each defining point.
    static void drawObject(QImage &pic, const ObjectFit &obj, const std::vector<Point3> &points);

    // Greys every pixel outside the summed area (G not > 0, or outside G).
    static void greyOutside(QImage &pic, const ImgPlane &area);
};

#endif
