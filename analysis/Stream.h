#ifndef QVOREX_STREAM_H
#define QVOREX_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Whole planes are written once per step and read again only by a later step, long after they have
// left the caches. Non-temporal stores write them straight to memory instead of first reading every
// line into the cache, which saves a third of the memory traffic of such a step. After the stores of a
// step, fence() orders them before whatever reads the plane next (another thread included).
namespace Stream {

inline void copy(double *dst, const double *src, size_t n)
{
#if defined(__SSE2__)
    size_t i = 0;
    if (n > 0 && (reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
        dst[0] = src[0];
        i = 1;
    }
    for (; i + 2 <= n; i += 2)
        _mm_stream_pd(dst + i, _mm_loadu_pd(src + i));
    if (i < n)
        dst[i] = src[i];
#else
    std::memcpy(dst, src, n * sizeof(double));
#endif
}

inline void zero(double *dst, size_t n)
{
#if defined(__SSE2__)
    size_t i = 0;
    if (n > 0 && (reinterpret_cast<uintptr_t>(dst) & 15) != 0) {
        dst[0] = 0;
        i = 1;
    }
    const __m128d z = _mm_setzero_pd();
    for (; i + 2 <= n; i += 2)
        _mm_stream_pd(dst + i, z);
    if (i < n)
        dst[i] = 0;
#else
    std::memset(dst, 0, n * sizeof(double));
#endif
}

inline void fence()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

} // namespace Stream

#endif
