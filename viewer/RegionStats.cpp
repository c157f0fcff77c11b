#include "RegionStats.h"

#include "ImgPlane.h"
#include "Parallel.h"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Exact sums: all partial sums are integers within 2^53.
constexpr double ExactLimit = 9007199254740992.0;

// Rows [j0, j1), columns [i0, i1) of a plane of whole numbers, on eight lanes. Without NaN and -0 the
// lane minima and maxima combine to what one strict pass gives, and the lane sums add up exactly.
void wholeNumberPass(const double *values, int64_t W, int64_t i0, int64_t i1, int64_t j0, int64_t j1, double &mn,
                     double &mx, double &sum)
{
    constexpr int L = 8;
    alignas(16) double lo[L], hi[L], acc[L];
    for (int l = 0; l < L; ++l) {
        lo[l] = mn;
        hi[l] = mx;
        acc[l] = 0;
    }
    for (int64_t j = j0; j < j1; ++j) {
        const double *row = values + size_t(j) * size_t(W);
        int64_t i = i0;
#if defined(__SSE2__)
        // _mm_min_pd(v, m) is "v < m ? v : m" lane by lane, as in the scalar loop below.
        __m128d lo0 = _mm_load_pd(lo), lo1 = _mm_load_pd(lo + 2), lo2 = _mm_load_pd(lo + 4), lo3 = _mm_load_pd(lo + 6);
        __m128d hi0 = _mm_load_pd(hi), hi1 = _mm_load_pd(hi + 2), hi2 = _mm_load_pd(hi + 4), hi3 = _mm_load_pd(hi + 6);
        __m128d s0 = _mm_load_pd(acc), s1 = _mm_load_pd(acc + 2), s2 = _mm_load_pd(acc + 4), s3 = _mm_load_pd(acc + 6);
        for (; i + L <= i1; i += L) {
            const __m128d v0 = _mm_loadu_pd(row + i), v1 = _mm_loadu_pd(row + i + 2);
            const __m128d v2 = _mm_loadu_pd(row + i + 4), v3 = _mm_loadu_pd(row + i + 6);
            lo0 = _mm_min_pd(v0, lo0);
            lo1 = _mm_min_pd(v1, lo1);
            lo2 = _mm_min_pd(v2, lo2);
            lo3 = _mm_min_pd(v3, lo3);
            hi0 = _mm_max_pd(v0, hi0);
            hi1 = _mm_max_pd(v1, hi1);
            hi2 = _mm_max_pd(v2, hi2);
            hi3 = _mm_max_pd(v3, hi3);
            s0 = _mm_add_pd(s0, v0);
            s1 = _mm_add_pd(s1, v1);
            s2 = _mm_add_pd(s2, v2);
            s3 = _mm_add_pd(s3, v3);
        }
        _mm_store_pd(lo, lo0);
        _mm_store_pd(lo + 2, lo1);
        _mm_store_pd(lo + 4, lo2);
        _mm_store_pd(lo + 6, lo3);
        _mm_store_pd(hi, hi0);
        _mm_store_pd(hi + 2, hi1);
        _mm_store_pd(hi + 4, hi2);
        _mm_store_pd(hi + 6, hi3);
        _mm_store_pd(acc, s0);
        _mm_store_pd(acc + 2, s1);
        _mm_store_pd(acc + 4, s2);
        _mm_store_pd(acc + 6, s3);
#endif
        for (; i < i1; ++i) {
            const double v = row[i];
            const int l = int(i % L);
            lo[l] = v < lo[l] ? v : lo[l];
            hi[l] = v > hi[l] ? v : hi[l];
            acc[l] += v;
        }
    }
    for (int l = 0; l < L; ++l) {
        if (lo[l] < mn)
            mn = lo[l];
        if (hi[l] > mx)
            mx = hi[l];
        sum += acc[l];
    }
}

} // namespace

RegionStats regionStats(const ImgPlane &plane, const RectD &rect, const PlaneFacts &facts)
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
    int64_t inside = 0, skipped = 0;
    if (ci1 > ci0 && cj1 > cj0) {
        inside = (ci1 - ci0) * (cj1 - cj0);
        const double maxAbs = std::max(std::fabs(facts.lowest), std::fabs(facts.highest));
        if (facts.integers && double(inside) * maxAbs <= ExactLimit) {
            // Exact in any order, so bands of rows on every core give what one pass gives.
            constexpr int64_t bandPixels = 1 << 18;
            const int bands = int(std::clamp<int64_t>(inside / bandPixels, 1, cj1 - cj0));
            std::vector<double> bandMin(size_t(bands), 1e300), bandMax(size_t(bands), -1e300), bandSum(size_t(bands), 0);
            Parallel::ranges(int(cj1 - cj0), bands, [&](int b, int e, int k) {
                wholeNumberPass(plane.values.data(), W, ci0, ci1, cj0 + b, cj0 + e, bandMin[size_t(k)],
                                bandMax[size_t(k)], bandSum[size_t(k)]);
            });
            for (int k = 0; k < bands; ++k) {
                if (bandMin[size_t(k)] < mn)
                    mn = bandMin[size_t(k)];
                if (bandMax[size_t(k)] > mx)
                    mx = bandMax[size_t(k)];
                sum += bandSum[size_t(k)];
            }
        } else {
            for (int64_t j = cj0; j < cj1; ++j) {
                const double *row = plane.values.data() + size_t(j) * size_t(W);
                for (int64_t i = ci0; i < ci1; ++i) {
                    const double v = row[i];
                    // NaN and infinities are no measure of the region: left out, and not counted.
                    if (!(v - v == 0)) {
                        ++skipped;
                        continue;
                    }
                    if (v < mn)
                        mn = v;
                    if (v > mx)
                        mx = v;
                    sum += v;
                }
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
    s.count = total - skipped;
    s.sum = sum;
    if (s.count == 0) {
        s.min = s.max = 0;
    } else {
        s.min = mn;
        s.max = mx;
    }
    return s;
}
