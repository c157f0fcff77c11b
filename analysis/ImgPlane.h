#ifndef QVOREX_IMGPLANE_H
#define QVOREX_IMGPLANE_H

#include <cstddef>
#include <cstdint>
#include <vector>

// An image-sized plane of doubles. Reads outside the plane give 0 and writes there do nothing,
// which is what every processing step relies on at the image border.
struct ImgPlane
{
    std::vector<double> values;   // pixel (x, y) at index y * width + x
    int32_t width = 0;
    int32_t height = 0;
    int32_t count = 0;            // width * height

    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    double at(int x, int y) const { return inside(x, y) ? values[size_t(y) * size_t(width) + size_t(x)] : 0.0; }
    void set(int x, int y, double v)
    {
        if (inside(x, y))
            values[size_t(y) * size_t(width) + size_t(x)] = v;
    }
    // Resizes to w x h and fills with 0, reusing the existing allocation where it is large enough.
    void resize(int w, int h);
};

#endif
