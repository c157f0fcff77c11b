#ifndef QVOREX_RINGFIT_H
#define QVOREX_RINGFIT_H

#include "Point3.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The "Robust" ring fit on candidate pixels weighted by their background-subtracted value:
// circles through three pixels drawn at random (in proportion to their weight) are scored by the
// weight of the pixels within a few pixels of them, and the best one is refined by a geometric
// least-squares fit with a loss that lets pixels far from the circle count for little. Pixels of
// other rings, a bright spot or noise thus cannot pull the circle off the ring that holds the most
// intensity. The draws come from a fixed seed: the same pixels give the same circle on every run.
class RingFit
{
public:
    struct Result
    {
        bool found = false;
        ObjectFit circle;         // z is 0
        Point3 defining[3];       // the three pixels of the winning circle
    };

    // pts and weight have the same length; negative weights count as 0. Fails with fewer than three
    // pixels, or when no three of them make a usable circle. The circle is chosen on pts; with
    // `more` (and its weights) the refinement follows it through those pixels too, so that a circle
    // chosen on a part of a ring is fitted to the whole ring.
    Result fit(const std::vector<Point3> &pts, const std::vector<double> &weight,
               const std::vector<Point3> *more = nullptr, const std::vector<double> *moreWeight = nullptr);

    static constexpr int Samples = 2048;       // pixels on which circles are scored
    static constexpr int Tries = 800;          // circles drawn
    static constexpr double Tolerance = 2.5;   // px: a pixel this close to a circle supports it
    static constexpr int MaxRefined = 1 << 18; // pixels taken into the refinement at most

    struct Circle
    {
        double x = 0, y = 0, r = 0;
    };

private:
    // The pixels within `band` of the circle and within `reach` of (ox, oy) into rx, ry, rw.
    void gather(const std::vector<Point3> &pts, const std::vector<double> &weight, size_t n, const Circle &c,
                double band, double ox, double oy, double reach);
    bool refine(Circle &c) const;

    uint64_t state = 0;
    bool flat = false;
    uint64_t next();
    std::vector<double> sx, sy, sw, cum;
    std::vector<int> sIndex;
    std::vector<double> rx, ry, rw;
};

#endif
