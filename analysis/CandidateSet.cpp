#include "CandidateSet.h"

#include "Parallel.h"
#include "Simd.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Chunks of this many candidates are scanned apart on the pool.
constexpr size_t PickChunk = size_t(1) << 15;
// Keys are worked out this many at a time into a buffer before they are compared, so that working
// them out is a plain loop over the pixels.
constexpr size_t KeyBlock = 256;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

inline double distance(double x0, double y0, double x1, double y1)
{
    const double dx = x1 - x0, dy = y1 - y0;
    return std::sqrt(dx * dx + dy * dy);
}

const auto Greater = [](double a, double b) { return a > b; };
const auto Less = [](double a, double b) { return a < b; };

// The keys of the picks for n consecutive candidates, as plain loops that the compiler vectorises
// (each key is the same rounded operations in either variant).
QVOREX_SIMD_FUNCTION(void, distanceKeys, (const Point3 *p, size_t n, double px, double py, double *out),
                      (p, n, px, py, out))
{
    for (size_t i = 0; i < n; ++i) {
        const double dx = px - p[i].x, dy = py - p[i].y;
        out[i] = std::sqrt(dx * dx + dy * dy);
    }
}

QVOREX_SIMD_FUNCTION(void, weightedKeys, (const Point3 *p, size_t n, double px, double py, double *out),
                      (p, n, px, py, out))
{
    for (size_t i = 0; i < n; ++i) {
        const double dx = px - p[i].x, dy = py - p[i].y;
        out[i] = std::sqrt(dx * dx + dy * dy) * p[i].z;
    }
}

// NaN for a candidate at q or closer to q than e.
void weightedKeysExcludingPlain(const Point3 *p, size_t n, double px, double py, double qx, double qy, double e,
                                double *out)
{
    for (size_t i = 0; i < n; ++i) {
        const double dx = px - p[i].x, dy = py - p[i].y;
        const double ex = qx - p[i].x, ey = qy - p[i].y;
        const bool skip = (p[i].x == qx && p[i].y == qy) || std::sqrt(ex * ex + ey * ey) < e;
        out[i] = skip ? NaN : std::sqrt(dx * dx + dy * dy) * p[i].z;
    }
}

// The same for e > 0 and q at a finite position: a candidate at q then lies at distance 0 < e, so the
// one test covers both, and the loop has no branch.
QVOREX_SIMD_FUNCTION(void, weightedKeysOutside,
                      (const Point3 *p, size_t n, double px, double py, double qx, double qy, double e, double *out),
                      (p, n, px, py, qx, qy, e, out))
{
    for (size_t i = 0; i < n; ++i) {
        const double dx = px - p[i].x, dy = py - p[i].y;
        const double ex = qx - p[i].x, ey = qy - p[i].y;
        const double k = std::sqrt(dx * dx + dy * dy) * p[i].z;
        out[i] = std::sqrt(ex * ex + ey * ey) < e ? NaN : k;
    }
}

// The value of a candidate closer to m than e, else NaN.
QVOREX_SIMD_FUNCTION(void, nearKeys, (const Point3 *p, size_t n, double mx, double my, double e, double *out),
                      (p, n, mx, my, e, out))
{
    for (size_t i = 0; i < n; ++i) {
        const double dx = mx - p[i].x, dy = my - p[i].y;
        out[i] = std::sqrt(dx * dx + dy * dy) < e ? p[i].z : NaN;
    }
}

QVOREX_SIMD_FUNCTION(void, valueKeys, (const Point3 *p, size_t n, double *out), (p, n, out))
{
    for (size_t i = 0; i < n; ++i)
        out[i] = p[i].z;
}

// (distance to (cx, cy) - r)^2.
QVOREX_SIMD_FUNCTION(void, radialTerms, (const Point3 *p, size_t n, double cx, double cy, double r, double *out),
                      (p, n, cx, cy, r, out))
{
    for (size_t i = 0; i < n; ++i) {
        const double dx = cx - p[i].x, dy = cy - p[i].y;
        const double d = std::sqrt(dx * dx + dy * dy) - r;
        out[i] = d * d;
    }
}

} // namespace

void CandidateSet::clear()
{
    pieces.clear();
    total = 0;
}

void CandidateSet::add(const Point3 *p, size_t n)
{
    if (n == 0)
        return;
    pieces.push_back(Piece{p, n, total});
    total += n;
}

const Point3 &CandidateSet::operator[](size_t i) const
{
    const auto it = std::upper_bound(pieces.begin(), pieces.end(), i, [](size_t v, const Piece &pc) { return v < pc.at; });
    const Piece &pc = *(it - 1);
    return pc.p[i - pc.at];
}

void CandidateSet::copyTo(std::vector<Point3> &out) const
{
    out.reserve(out.size() + total);
    for (const Piece &pc : pieces)
        out.insert(out.end(), pc.p, pc.p + pc.n);
}

template <typename F>
void CandidateSet::forRange(size_t b, size_t e, F f) const
{
    auto it = std::upper_bound(pieces.begin(), pieces.end(), b, [](size_t v, const Piece &pc) { return v < pc.at; }) - 1;
    for (; b < e; ++it) {
        const size_t end = std::min(e, it->at + it->n);
        if (end > b)
            f(it->p + (b - it->at), end - b, b);
        b = std::max(b, end);
    }
}

// The position in [from, size) that a scan with start value `start` ends on (size when no candidate
// beats it); `better(v, best)` is the strict comparison, and a key of NaN never wins.
template <typename Key, typename Better>
size_t CandidateSet::bestIndex(size_t from, double start, Key key, Better better) const
{
    const size_t n = total;
    // Each scan keeps its choice in locals and writes it out at the end: the chunks' results lie side
    // by side, and writing them on the way would make the threads fight over their cache lines.
    auto scan = [&](size_t b, size_t e, size_t &indexOut, double &valueOut) {
        size_t index = n;
        double value = start;
        forRange(b, e, [&](const Point3 *p, size_t count, size_t at) {
            double keys[KeyBlock];
            for (size_t k0 = 0; k0 < count; k0 += KeyBlock) {
                const size_t m = std::min(KeyBlock, count - k0);
                key(p + k0, m, keys);
                for (size_t i = 0; i < m; ++i)
                    if (better(keys[i], value)) {
                        value = keys[i];
                        index = at + k0 + i;
                    }
            }
        });
        indexOut = index;
        valueOut = value;
    };
    const size_t chunks = n > from ? (n - from + PickChunk - 1) / PickChunk : 0;
    if (chunks <= 1) {
        size_t index;
        double value;
        scan(from, n, index, value);
        return index;
    }
    std::vector<size_t> index(chunks);
    std::vector<double> value(chunks);
    Parallel::forEach(int(chunks), [&](int k) {
        const size_t b = from + size_t(k) * PickChunk;
        scan(b, std::min(n, b + PickChunk), index[size_t(k)], value[size_t(k)]);
    });
    size_t best = n;
    double bestValue = start;
    for (size_t k = 0; k < chunks; ++k)
        if (index[k] != n && better(value[k], bestValue)) {
            bestValue = value[k];
            best = index[k];
        }
    return best;
}

const Point3 &CandidateSet::brightest() const
{
    const size_t i = bestIndex(0, -1e300, [](const Point3 *p, size_t n, double *out) { valueKeys(p, n, out); }, Greater);
    return (*this)[i < total ? i : 0];
}

const Point3 &CandidateSet::farthestWeighted(const Point3 &p, const Point3 &q, double e) const
{
    const Point3 &first = front();
    const double px = p.x, py = p.y, qx = q.x, qy = q.y;
    const double start = distance(first.x, first.y, px, py) * first.z;
    size_t i;
    if (q.z >= 0 && e > 0 && std::isfinite(qx) && std::isfinite(qy))
        i = bestIndex(1, start, [=](const Point3 *c, size_t n, double *out) {
            weightedKeysOutside(c, n, px, py, qx, qy, e, out);
        }, Greater);
    else if (q.z >= 0)
        i = bestIndex(1, start, [=](const Point3 *c, size_t n, double *out) {
            weightedKeysExcludingPlain(c, n, px, py, qx, qy, e, out);
        }, Greater);
    else
        i = bestIndex(1, start, [=](const Point3 *c, size_t n, double *out) { weightedKeys(c, n, px, py, out); },
                      Greater);
    return (*this)[i < total ? i : 0];
}

const Point3 &CandidateSet::nearest(double px, double py) const
{
    const size_t i = bestIndex(0, 1e300, [=](const Point3 *c, size_t n, double *out) { distanceKeys(c, n, px, py, out); },
                               Less);
    return (*this)[i < total ? i : 0];
}

Point3 CandidateSet::brightestNear(const Point3 &m, double e) const
{
    const double mx = m.x, my = m.y;
    const size_t i = bestIndex(0, m.z, [=](const Point3 *c, size_t n, double *out) { nearKeys(c, n, mx, my, e, out); },
                               Greater);
    return i < total ? (*this)[i] : m;
}

const Point3 &CandidateSet::farthest(const Point3 &p) const
{
    const double px = p.x, py = p.y;
    const size_t i = bestIndex(0, -1e300, [=](const Point3 *c, size_t n, double *out) { distanceKeys(c, n, px, py, out); },
                               Greater);
    return (*this)[i < total ? i : 0];
}

double CandidateSet::radialResidual(double cx, double cy, double r) const
{
    auto sum = [&](size_t b, size_t e) {
        double s = 0;
        forRange(b, e, [&](const Point3 *p, size_t count, size_t) {
            double terms[KeyBlock];
            for (size_t k0 = 0; k0 < count; k0 += KeyBlock) {
                const size_t m = std::min(KeyBlock, count - k0);
                radialTerms(p + k0, m, cx, cy, r, terms);
                for (size_t i = 0; i < m; ++i)
                    s += terms[i];
            }
        });
        return s;
    };
    const size_t chunks = (total + PickChunk - 1) / PickChunk;
    if (chunks <= 1)
        return sum(0, total);
    std::vector<double> part(chunks);
    Parallel::forEach(int(chunks), [&](int k) {
        const size_t b = size_t(k) * PickChunk;
        part[size_t(k)] = sum(b, std::min(total, b + PickChunk));
    });
    double residual = 0;
    for (double v : part)
        residual += v;
    return residual;
}

const Point3 &CandidateSet::nearestWithResidual(double px, double py, double cx, double cy, double r,
                                                double &residual) const
{
    // Per chunk: the nearest candidate as nearest() scans it, and the residual's sum as
    // radialResidual() adds it; both use the same chunks from position 0.
    const size_t n = total;
    auto scan = [&](size_t b, size_t e, size_t &indexOut, double &valueOut, double &sumOut) {
        size_t index = n;
        double value = 1e300, sum = 0;
        forRange(b, e, [&](const Point3 *p, size_t count, size_t at) {
            double keys[KeyBlock], terms[KeyBlock];
            for (size_t k0 = 0; k0 < count; k0 += KeyBlock) {
                const size_t m = std::min(KeyBlock, count - k0);
                distanceKeys(p + k0, m, px, py, keys);
                radialTerms(p + k0, m, cx, cy, r, terms);
                for (size_t i = 0; i < m; ++i)
                    sum += terms[i];
                for (size_t i = 0; i < m; ++i)
                    if (keys[i] < value) {
                        value = keys[i];
                        index = at + k0 + i;
                    }
            }
        });
        indexOut = index;
        valueOut = value;
        sumOut = sum;
    };
    const size_t chunks = (n + PickChunk - 1) / PickChunk;
    size_t best = n;
    if (chunks <= 1) {
        double value;
        scan(0, n, best, value, residual);
    } else {
        std::vector<size_t> index(chunks);
        std::vector<double> value(chunks), part(chunks);
        Parallel::forEach(int(chunks), [&](int k) {
            const size_t b = size_t(k) * PickChunk;
            scan(b, std::min(n, b + PickChunk), index[size_t(k)], value[size_t(k)], part[size_t(k)]);
        });
        double bestValue = 1e300;
        residual = 0;
        for (size_t k = 0; k < chunks; ++k) {
            if (index[k] != n && value[k] < bestValue) {
                bestValue = value[k];
                best = index[k];
            }
            residual += part[k];
        }
    }
    return (*this)[best < n ? best : 0];
}
