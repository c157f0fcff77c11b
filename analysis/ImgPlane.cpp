#include "ImgPlane.h"

#include <limits>

namespace {
// Sizes that are negative or whose pixel count does not fit the count field give an empty plane.
void checkedSize(int &w, int &h)
{
    if (w <= 0 || h <= 0 || int64_t(w) * int64_t(h) > std::numeric_limits<int32_t>::max()) {
        w = 0;
        h = 0;
    }
}
} // namespace

void ImgPlane::resize(int w, int h)
{
    checkedSize(w, h);
    width = w;
    height = h;
    count = w * h;
    // assign() keeps the capacity, so a plane that once held a larger image allocates nothing.
    values.assign(size_t(count), 0.0);
}

void ImgPlane::reshape(int w, int h)
{
    checkedSize(w, h);
    if (complete(w, h) && count == w * h)
        return;
    if (width == 0 && height == 0 && w > 0 && values.size() == size_t(w) * size_t(h)) {
        width = w;
        height = h;
        count = w * h;
        return;
    }
    resize(w, h);
}
