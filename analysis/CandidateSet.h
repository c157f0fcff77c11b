#ifndef QVOREX_CANDIDATESET_H
#define QVOREX_CANDIDATESET_H

#include "Point3.h"

#include <cstddef>
#include <vector>

// The candidate pixels of an object search as one list: pieces of pixel lists read in place (the
// groups' own lists, in group order), so that a search whose candidates are whole groups as large as
// the image copies nothing. The picks of the three-point fits scan it in list order and replace their
// choice only on a strictly better value, so the earliest of equal candidates wins; long lists are
// scanned in chunks of a fixed size on the pool and the chunks' winners compared in list order, which
// picks what one scan picks, whatever the number of threads. The lists it points into must stay as
// they are while it is used.
class CandidateSet
{
public:
    void clear();
    // Appends n pixels from p (nothing when n is 0).
    void add(const Point3 *p, size_t n);
    void add(const std::vector<Point3> &list) { add(list.data(), list.size()); }
    size_t size() const { return total; }
    bool empty() const { return total == 0; }
    // Candidate i in list order.
    const Point3 &operator[](size_t i) const;
    const Point3 &front() const { return pieces.front().p[0]; }
    // Appends every candidate, in order, to `out`.
    void copyTo(std::vector<Point3> &out) const;
    // Appends the candidates that pass keep(p), in order, to `out`.
    template <typename Keep>
    void copyTo(std::vector<Point3> &out, Keep keep) const
    {
        for (const Piece &pc : pieces)
            for (size_t i = 0; i < pc.n; ++i)
                if (keep(pc.p[i]))
                    out.push_back(pc.p[i]);
    }

    // The picks; the list is not empty.
    // The greatest value.
    const Point3 &brightest() const;
    // The greatest distance to p times value, starting from the first candidate; with q.z >= 0 a later
    // candidate at q's position or closer to q than e is passed over.
    const Point3 &farthestWeighted(const Point3 &p, const Point3 &q, double e) const;
    // The smallest distance to (px, py).
    const Point3 &nearest(double px, double py) const;
    // Among the candidates closer to m than e, the one whose value exceeds m's the most; m when none.
    Point3 brightestNear(const Point3 &m, double e) const;
    // The greatest distance to p; the first candidate when every distance is 0.
    const Point3 &farthest(const Point3 &p) const;
    // The sum of (distance to (cx, cy) - r)^2 over all candidates, chunk sums added in list order.
    double radialResidual(double cx, double cy, double r) const;
    // nearest(px, py) and radialResidual(cx, cy, r) in one scan.
    const Point3 &nearestWithResidual(double px, double py, double cx, double cy, double r, double &residual) const;

private:
    struct Piece
    {
        const Point3 *p;
        size_t n;
        size_t at;    // list position of p[0]
    };
    // Calls f(p, n, at) for the pieces of list positions [b, e).
    template <typename F>
    void forRange(size_t b, size_t e, F f) const;
    template <typename Key, typename Better>
    size_t bestIndex(size_t from, double start, Key key, Better better) const;

    std::vector<Piece> pieces;
    size_t total = 0;
};

#endif
