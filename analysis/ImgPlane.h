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
    // A plane may hold fewer values than width x height (an image refused for its data size): those
    // positions read as 0 as well.
    double at(int x, int y) const
    {
        if (!inside(x, y))
            return 0.0;
        const size_t i = size_t(y) * size_t(width) + size_t(x);
        return i < values.size() ? values[i] : 0.0;
    }
    void set(int x, int y, double v)
    {
        if (!inside(x, y))
            return;
        const size_t i = size_t(y) * size_t(width) + size_t(x);
        if (i < values.size())
            values[i] = v;
    }
    // Resizes to w x h and fills with 0, reusing the existing allocation where it is large enough.
    void resize(int w, int h);
    // Gives the plane the size w x h without clearing it when it already has that size and its values,
    // or when it was dropped holding exactly w x h values: for callers that write every value.
    void reshape(int w, int h);
    // Makes the plane 0 x 0, so that it reads 0 everywhere, without writing anything: its values stay
    // allocated (and stale) for the next reshape. A new image clears the derived planes this way, and
    // the next processing run takes them back at the same size without filling them first.
    void drop() { width = height = count = 0; }
    // True when the plane has w x h and holds all its values, so that it can be indexed directly.
    bool complete(int w, int h) const
    {
        return width == w && height == h && values.size() >= size_t(w) * size_t(h);
    }
};

#endif
