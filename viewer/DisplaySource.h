#ifndef QVOREX_DISPLAYSOURCE_H
#define QVOREX_DISPLAYSOURCE_H

struct ImgPlane;

// What the viewer shows at each image pixel: the values of one plane, or one group of the labels plane
// drawn with the loaded values or at one flat level. Pixels outside the image, or outside a plane that
// is smaller than the image, give 0.
class DisplaySource
{
public:
    int width = 0;                    // image size
    int height = 0;
    const ImgPlane *plane = nullptr;  // the plane shown; for a group the loaded image (A)
    bool group = false;               // show only the pixels whose label is groupLabel
    const ImgPlane *labels = nullptr;
    double groupLabel = 0;
    bool flat = false;                // a group pixel shows flatValue instead of its value
    double flatValue = 0;

    double value(int x, int y) const;

    // The values of row y (0 <= y < height), columns 0 .. width - 1: a pointer into the plane when it
    // can be read directly, otherwise buf (width values) filled and returned.
    const double *row(int y, double *buf) const;

    // A plane value with the viewer's outside rule; also safe for a plane holding fewer values than its
    // size says.
    static double planeAt(const ImgPlane *p, int x, int y);
    // Whether row y of the plane can be read as width consecutive values.
    static bool rowReadable(const ImgPlane *p, int width, int y);
};

#endif
