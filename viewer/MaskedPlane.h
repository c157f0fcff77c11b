#ifndef QVOREX_MASKEDPLANE_H
#define QVOREX_MASKEDPLANE_H

#include "DisplayRange.h"
#include "ImgPlane.h"

#include <cstdint>

class PixelArrayFile;

// The loaded image with the pixels of a detector mask set to NaN, so that the display range and the
// region statistics, which leave NaN out, leave the masked pixels out too. Made once per image and
// mask, only while the mask applies in the viewer.
class MaskedPlane
{
public:
    // The plane for `orig` (of data generation `generation`) under `mask`; remade only when either
    // changed. Null when the mask does not fit the image.
    const ImgPlane *get(const ImgPlane &orig, uint64_t generation, const PixelArrayFile &mask);
    // Range of the finite values left (the masked plane's own).
    const FiniteExtent &extent() const { return m_extent; }

private:
    ImgPlane m_plane;
    FiniteExtent m_extent;
    uint64_t m_generation = ~uint64_t(0);
    const PixelArrayFile *m_mask = nullptr;
};

#endif
