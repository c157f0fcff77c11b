#ifndef QVOREX_RINGFIT_H
#define QVOREX_RINGFIT_H

#include "CandidateSet.h"
#include "Point3.h"

struct ImgPlane;

#include <cstddef>
#include <cstdint>
#include <vector>

// The "Robust" ring fit on candidate pixels weighted by their background-subtracted value:
// circles through three pixels drawn at random (in proportion to their weight) are scored by the
// weight of the pixels within a few pixels of them, and the best few are refined by a geometric
// least-squares fit with a loss that lets pixels far from the circle count for little; the refined
// circle with the most weight on its crest wins. Pixels of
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

    // A pixel's weight is its value in `weight` (E); negative weights count as 0. Fails with fewer
    // than three pixels, or when no three of them make a usable circle. The circle is chosen on pts;
    // with `more` the refinement follows it through those pixels too, so that a circle chosen on a
    // part of a ring is fitted to the whole ring.
    Result fit(const std::vector<Point3> &pts, const ImgPlane &weight, const CandidateSet *more = nullptr);

    static constexpr size_t Samples = 2048;       // pixels on which circles are scored
    static constexpr int Tries = 1600;         // circles drawn
    static constexpr int Kept = 4;             // best different circles refined
    static constexpr double Tolerance = 2.5;   // px: a pixel this close to a circle supports it
    static constexpr size_t MaxRefined = 1 << 16; // pixels looked at by the refinement at most
    static constexpr size_t MaxFitted = 8192;     // pixels near the circle fitted in one round at most

    struct Circle
    {
        double x = 0, y = 0, r = 0;
    };

private:
    // At most `most` pixels of a list, evenly spread over it, with their weights (1 when flat).
    struct Set
    {
        std::vector<double> x, y, w;
        std::vector<size_t> index;
        template <typename List>
        void take(const List &pts, const ImgPlane &weight, size_t most, bool flat);
    };
    // The pixels of `from` within `band` of the circle and within `reach` of (ox, oy) into rx, ry, rw.
    void gather(const Set &from, const Circle &c, double band, double ox, double oy, double reach);
    // At most `steps` Gauss-Newton steps on rx, ry, rw.
    bool refine(Circle &c, int steps) const;

    uint64_t state = 0;
    uint64_t next();
    Set sample, refined, grown;
    std::vector<double> cum;
    std::vector<double> rx, ry, rw;
};

#endif
