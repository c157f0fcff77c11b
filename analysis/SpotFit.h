#ifndef QVOREX_SPOTFIT_H
#define QVOREX_SPOTFIT_H

#include "ImgPlane.h"
#include "Point3.h"

#include <utility>
#include <vector>

// The "Robust" spot fit. The spot is taken around its brightest candidate pixel (by A - D) out to
// where the mean of A - D around it stops falling, so that a ring or another spot beside it is not
// part of it; its centre is the centroid of A - D minus the level just outside it, and its radius the
// smallest that holds 95 % of those counts.
class SpotFit
{
public:
    struct Result
    {
        bool found = false;
        ObjectFit spot;   // z: B at the brightest pixel
        Point3 peak;      // the brightest candidate pixel
    };

    Result fit(const std::vector<Point3> &pts, const ImgPlane &a, const ImgPlane &d);

    static constexpr int MaxRadius = 64;       // px: the largest spot looked for
    static constexpr double Share = 0.95;      // of the counts inside the radius

private:
    std::vector<double> sums, counts, ring;
    std::vector<std::pair<double, double>> byDistance;
};

#endif
