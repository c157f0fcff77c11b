/*
 * Keeps one copy of the image with its masked pixels as NaN, remade together with its extent when
 * the generation, the mask's address or the size changes. The pointer returned is to that one
 * copy, so a later call can overwrite what it shows.
 */
#include "MaskedPlane.h"

#include "Parallel.h"
#include "PixelArrayFile.h"

#include <algorithm>
#include <limits>

const ImgPlane *MaskedPlane::get(const ImgPlane &orig, uint64_t generation, const PixelArrayFile &mask)
{
    const int w = orig.width, h = orig.height;
    const size_t n = size_t(std::max(w, 0)) * size_t(std::max(h, 0));
    if (w <= 0 || h <= 0 || mask.width != w || mask.height != h || orig.values.size() < n || mask.values.size() < n)
        return nullptr;
    if (generation == m_generation && &mask == m_mask && m_plane.complete(w, h))
        return &m_plane;
    m_plane.reshape(w, h);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double *dst = m_plane.values.data();
    const double *src = orig.values.data();
    const float *m = mask.values.data();
    // One part per 65536 values, from 1 to 64: 1000 x 1000 pixels give 15.
    const int parts = int(std::min<size_t>(64, std::max<size_t>(1, n >> 16)));
    Parallel::forEach(parts, [=](int k) {
        const size_t b = n * size_t(k) / size_t(parts), e = n * size_t(k + 1) / size_t(parts);
        for (size_t i = b; i < e; ++i)
            dst[i] = m[i] != 0 ? nan : src[i];
    });
    m_extent = DisplayRange::finiteExtent(dst, n);
    m_generation = generation;
    m_mask = &mask;
    return &m_plane;
}
