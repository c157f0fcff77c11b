#include "RegionStats.h"

#include "ImgPlane.h"

#include <algorithm>
#include <cmath>

namespace {

// First index and one-past-last index visited by "from trunc(a) while i < a + len".
bool span(double a, double len, int64_t &first, int64_t &end)
{
    const double lim = a + len;
    if (!(a == a) || !(lim == lim))
        return false;
    // Far beyond any image: clamp so that the arithmetic stays in range.
    const double big = 1e9;
    const double ac = std::clamp(a, -big, big);
    const double lc = std::clamp(lim, -big, big);
    first = int64_t(ac);   // toward zero
    const int64_t last = int64_t(std::ceil(lc));
    end = std::max(first, last);
    return end > first;
}

} // namespace

RegionStats regionStats(const ImgPlane &plane, const RectD &rect)
{
    RegionStats s;
    int64_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
    if (!span(rect.x, rect.w, i0, i1) || !span(rect.y, rect.h, j0, j1))
        return s;

    // A plane whose values fall short of its size is treated as holding nothing.
    const bool usable = plane.width > 0 && plane.height > 0
                        && plane.values.size() >= size_t(plane.width) * size_t(plane.height);
    const int64_t W = usable ? plane.width : 0;
    const int64_t H = usable ? plane.height : 0;
    const int64_t ci0 = std::clamp<int64_t>(i0, 0, W), ci1 = std::clamp<int64_t>(i1, 0, W);
    const int64_t cj0 = std::clamp<int64_t>(j0, 0, H), cj1 = std::clamp<int64_t>(j1, 0, H);

    double mn = 1e300, mx = -1e300, sum = 0;
    int64_t inside = 0;
    if (ci1 > ci0 && cj1 > cj0) {
        inside = (ci1 - ci0) * (cj1 - cj0);
        for (int64_t j = cj0; j < cj1; ++j) {
            const double *row = plane.values.data() + size_t(j) * size_t(W);
            for (int64_t i = ci0; i < ci1; ++i) {
                const double v = row[i];
                if (v < mn)
                    mn = v;
                if (v > mx)
                    mx = v;
                sum += v;
            }
        }
    }
    const int64_t total = (i1 - i0) * (j1 - j0);
    if (total > inside) {
        if (0.0 < mn)
            mn = 0.0;
        if (0.0 > mx)
            mx = 0.0;
    }
    s.count = total;
    s.sum = sum;
    if (total == 0) {
        s.min = s.max = 0;
    } else {
        s.min = mn;
        s.max = mx;
    }
    return s;
}
