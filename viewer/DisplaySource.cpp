/*
 * Works out the number to show at a pixel, singly or for a whole row. Both routes fall back on
 * planeAt(), so a missing, smaller or short plane gives 0 instead of a read past its end, and
 * row() skips the per-pixel checks once rowReadable() has vouched for the row.
 */
#include "DisplaySource.h"

#include "ImgPlane.h"

#include <algorithm>

double DisplaySource::planeAt(const ImgPlane *p, int x, int y)
{
    if (!p || x < 0 || y < 0 || x >= p->width || y >= p->height)
        return 0.0;
    // Formed in size_t, so that row times width cannot overflow an int.
    const size_t i = size_t(y) * size_t(p->width) + size_t(x);
    return i < p->values.size() ? p->values[i] : 0.0;
}

bool DisplaySource::rowReadable(const ImgPlane *p, int width, int y)
{
    return p && p->width == width && y >= 0 && y < p->height
           && size_t(y + 1) * size_t(width) <= p->values.size();
}

double DisplaySource::value(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width || y >= height)
        return 0.0;
    if (!group)
        return planeAt(plane, x, y);
    if (planeAt(labels, x, y) != groupLabel)
        return 0.0;
    return flat ? flatValue : planeAt(plane, x, y);
}

const double *DisplaySource::row(int y, double *buf) const
{
    if (!group) {
        if (rowReadable(plane, width, y))
            return plane->values.data() + size_t(y) * size_t(width);
        if (!plane || y >= plane->height) {
            // A row the plane does not reach, or a plane without pixels: all 0.
            std::fill(buf, buf + width, 0.0);
            return buf;
        }
        for (int x = 0; x < width; ++x)
            buf[x] = planeAt(plane, x, y);
        return buf;
    }
    // A flat group takes nothing from the value plane, so only its labels row has to be readable;
    // otherwise both rows must be.
    const bool direct = rowReadable(labels, width, y) && (flat || rowReadable(plane, width, y));
    if (direct) {
        const double *lab = labels->values.data() + size_t(y) * size_t(width);
        const double *val = flat ? nullptr : plane->values.data() + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x)
            buf[x] = lab[x] == groupLabel ? (flat ? flatValue : val[x]) : 0.0;
        return buf;
    }
    // Some row is short or of another width, so each pixel goes through the full checks.
    for (int x = 0; x < width; ++x)
        buf[x] = value(x, y);
    return buf;
}
