#ifndef QVOREX_BORDERSUM_H
#define QVOREX_BORDERSUM_H

#include "ImgPlane.h"
#include "Point3.h"

#include <vector>

// "Sum(A-Border)": the integral of A minus the level b of its border, the pixels just around the
// integration area: for a ring band of width t, the two annuli of width t / 2 inside and outside it;
// for a spot's disk of radius r + t, the annulus of width t outside it. An annulus's level is the
// mean of its pixels within 3 x 1.4826 x MAD of their median: as robust as the median against a
// spot or another ring's edge, but without the median's offset from the mean on counts (about a
// sixth of a count, which a band of 80 px multiplies into percents). A ring's b is the mean of its
// two annuli's levels, so that the outer one's larger number of pixels does not tilt it on a
// sloping background.
// The background estimate D lies under the true background wherever it is noisy, and that error,
// summed over a wide band, outweighs a weak ring; the border's median does not.
class BorderSum
{
public:
    // `excluded`: null, or one value per pixel of `a`, non-zero for pixels left out of band and border.
    double ring(const ImgPlane &a, const ObjectFit &ring, double t, const float *excluded = nullptr);
    double spot(const ImgPlane &a, const ObjectFit &spot, double t, const float *excluded = nullptr);
    // b of the last integral (0 when its border held no pixel).
    double border() const { return level; }

    // The median of v (reordered). For whole numbers, as counts are, the point inside the middle
    // value's unit step where half the values lie below: the plain median of counts is a whole
    // number and would be up to half a count off, which a wide band multiplies by its area.
    static double median(std::vector<double> &v);
    // The mean of v within 3 x 1.4826 x MAD of its median (v is reordered).
    double clippedMean(std::vector<double> &v);

private:
    // Sum of A - b over inner2 < d^2 < outer2, b from (inA, inB) and (outA, outB) on d^2 (an empty
    // range when its ends are equal), all around (cx, cy).
    double integrate(const ImgPlane &a, double cx, double cy, double inner2, double outer2, double inA,
                     double inB, double outA, double outB, const float *excluded);
    std::vector<double> work, outer, dev;
    double level = 0;
};

#endif
