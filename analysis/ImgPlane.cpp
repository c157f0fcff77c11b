#include "ImgPlane.h"

#include <cstdint>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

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

void ImgPlane::reserveLarge(std::vector<double> &values, size_t n)
{
    if (values.capacity() >= n)
        return;
    std::vector<double>().swap(values);
    values.reserve(n);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // A plane is walked in rows a whole image row apart (the box filters' columns, the labelling's
    // visits): with large pages those walks miss the address translation caches far less, and the
    // first touch of the plane costs one fault per large page instead of one per small page. The
    // advice applies to the whole large pages inside the allocation; it is only advice.
    constexpr uintptr_t Large = uintptr_t(2) << 20;
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(values.data()) + Large - 1) & ~(Large - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(values.data() + n)) & ~(Large - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

void ImgPlane::resize(int w, int h)
{
    checkedSize(w, h);
    width = w;
    height = h;
    count = w * h;
    // assign() keeps the capacity, so a plane that once held a larger image allocates nothing.
    reserveLarge(values, size_t(count));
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
