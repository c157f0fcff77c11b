#include "RingFit.h"

#include "ImgPlane.h"

#include <algorithm>
#include <cmath>

namespace {

// The circle through three points; false when they (nearly) lie on one line.
bool through(double ax, double ay, double bx, double by, double cx, double cy, RingFit::Circle &c)
{
    // Relative to a, so that far-off coordinates do not cost precision.
    bx -= ax;
    by -= ay;
    cx -= ax;
    cy -= ay;
    const double d = 2 * (bx * cy - by * cx);
    const double b2 = bx * bx + by * by, c2 = cx * cx + cy * cy;
    if (!(std::abs(d) > 1e-9 * (b2 + c2)))
        return false;
    const double ux = (cy * b2 - by * c2) / d, uy = (bx * c2 - cx * b2) / d;
    c.x = ax + ux;
    c.y = ay + uy;
    c.r = std::sqrt(ux * ux + uy * uy);
    return std::isfinite(c.r);
}

// Weight of the pixels within tol of the circle.
// Weight of the pixels within tol of the circle.
double support(const double *x, const double *y, const double *w, int n, const RingFit::Circle &c, double tol)
{
    const double lo = std::max(c.r - tol, 0.0), hi = c.r + tol;
    const double lo2 = lo * lo, hi2 = hi * hi;
    double s = 0;
    for (int i = 0; i < n; ++i) {
        const double dx = x[i] - c.x, dy = y[i] - c.y;
        const double d2 = dx * dx + dy * dy;
        s += (d2 > lo2 && d2 < hi2) ? w[i] : 0.0;
    }
    return s;
}

// Solves the symmetric 3 x 3 system a x = b; false when it is singular.
bool solve3(double a[3][3], double b[3], double x[3])
{
    for (int c = 0; c < 3; ++c) {
        int p = c;
        for (int r = c + 1; r < 3; ++r)
            if (std::abs(a[r][c]) > std::abs(a[p][c]))
                p = r;
        if (!(std::abs(a[p][c]) > 1e-300))
            return false;
        std::swap(a[p], a[c]);
        std::swap(b[p], b[c]);
        for (int r = c + 1; r < 3; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < 3; ++k)
                a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int c = 2; c >= 0; --c) {
        double s = b[c];
        for (int k = c + 1; k < 3; ++k)
            s -= a[c][k] * x[k];
        x[c] = s / a[c][c];
    }
    return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]);
}

// The weighted algebraic circle fit with Taubin's normalisation, solved by Newton's method on its
// characteristic polynomial. Unlike the geometric fit it is linear in its unknowns, so it passes
// from a circle bent one way through a straight line to one bent the other way, which a short arc
// may need; false when the points lie on a line.
bool taubin(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &w,
            RingFit::Circle &c)
{
    double sw = 0, mx = 0, my = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        sw += w[i];
        mx += w[i] * x[i];
        my += w[i] * y[i];
    }
    if (!(sw > 0))
        return false;
    mx /= sw;
    my /= sw;
    double Mxx = 0, Myy = 0, Mxy = 0, Mxz = 0, Myz = 0, Mzz = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double X = x[i] - mx, Y = y[i] - my, Z = X * X + Y * Y;
        Mxy += w[i] * X * Y;
        Mxx += w[i] * X * X;
        Myy += w[i] * Y * Y;
        Mxz += w[i] * X * Z;
        Myz += w[i] * Y * Z;
        Mzz += w[i] * Z * Z;
    }
    Mxx /= sw;
    Myy /= sw;
    Mxy /= sw;
    Mxz /= sw;
    Myz /= sw;
    Mzz /= sw;
    const double Mz = Mxx + Myy;
    const double covXY = Mxx * Myy - Mxy * Mxy;
    const double varZ = Mzz - Mz * Mz;
    const double a3 = 4 * Mz, a2 = -3 * Mz * Mz - Mzz;
    const double a1 = varZ * Mz + 4 * covXY * Mz - Mxz * Mxz - Myz * Myz;
    const double a0 = Mxz * (Mxz * Myy - Myz * Mxy) + Myz * (Myz * Mxx - Mxz * Mxy) - varZ * covXY;
    double xr = 0, yr = a0;
    for (int it = 0; it < 99; ++it) {
        const double dy = a1 + xr * (2 * a2 + 3 * a3 * xr);
        const double xn = xr - yr / dy;
        if (xn == xr || !std::isfinite(xn))
            break;
        const double yn = a0 + xn * (a1 + xn * (a2 + xn * a3));
        if (std::abs(yn) >= std::abs(yr))
            break;
        xr = xn;
        yr = yn;
    }
    const double det = xr * xr - xr * Mz + covXY;
    if (!(std::abs(det) > 0))
        return false;
    const double cx = (Mxz * (Myy - xr) - Myz * Mxy) / det / 2;
    const double cy = (Myz * (Mxx - xr) - Mxz * Mxy) / det / 2;
    c.x = cx + mx;
    c.y = cy + my;
    c.r = std::sqrt(cx * cx + cy * cy + Mz);
    return std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.r) && c.r > 0;
}

// Weighted mean distance of the points from the circle.
double meanResidual(const std::vector<double> &x, const std::vector<double> &y, const std::vector<double> &w,
                    const RingFit::Circle &c)
{
    double s = 0, sw = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double dx = x[i] - c.x, dy = y[i] - c.y;
        s += w[i] * std::abs(std::sqrt(dx * dx + dy * dy) - c.r);
        sw += w[i];
    }
    return sw > 0 ? s / sw : 0;
}

} // namespace

uint64_t RingFit::next()
{
    // splitmix64: small, fast and the same on every platform.
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

template <typename List>
void RingFit::Set::take(const List &pts, const ImgPlane &weight, size_t most, bool flat)
{
    // An even spread over the list, which runs group by group and within a group pixel by pixel.
    const size_t n = pts.size();
    const size_t m = std::min(n, most);
    x.resize(m);
    y.resize(m);
    w.resize(m);
    index.resize(m);
    for (size_t j = 0; j < m; ++j) {
        const size_t i = m == n ? j : size_t(double(j) * double(n) / double(m));
        index[j] = i;
        x[j] = pts[i].x;
        y[j] = pts[i].y;
        const double v = flat ? 1.0 : weight.at(int(pts[i].x), int(pts[i].y));
        w[j] = v > 0 && std::isfinite(v) ? v : 0.0;
    }
}

void RingFit::gather(const Set &from, const Circle &c, double band, double ox, double oy, double reach)
{
    const double reach2 = reach * reach;
    rx.clear();
    ry.clear();
    rw.clear();
    const double lo = std::max(c.r - band, 0.0), hi = c.r + band;
    const double lo2 = lo * lo, hi2 = hi * hi;
    for (size_t i = 0; i < from.x.size(); ++i) {
        const double dx = from.x[i] - c.x, dy = from.y[i] - c.y;
        const double d2 = dx * dx + dy * dy;
        const double ex = from.x[i] - ox, ey = from.y[i] - oy;
        if (d2 > lo2 && d2 < hi2 && ex * ex + ey * ey < reach2 && from.w[i] > 0) {
            rx.push_back(from.x[i]);
            ry.push_back(from.y[i]);
            rw.push_back(from.w[i]);
        }
    }
    // A ring's band holds far more pixels than its three unknowns need: an even share of them does.
    if (rx.size() > MaxFitted) {
        const size_t n = rx.size();
        for (size_t j = 0; j < MaxFitted; ++j) {
            const size_t i = size_t(double(j) * double(n) / double(MaxFitted));
            rx[j] = rx[i];
            ry[j] = ry[i];
            rw[j] = rw[i];
        }
        rx.resize(MaxFitted);
        ry.resize(MaxFitted);
        rw.resize(MaxFitted);
    }
}

bool RingFit::refine(Circle &c, int steps) const
{
    constexpr double s = 2.0;
    const Circle start = c;
    for (int it = 0; it < steps; ++it) {
        double a[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, g[3] = {0, 0, 0};
        for (size_t i = 0; i < rx.size(); ++i) {
            const double dx = rx[i] - c.x, dy = ry[i] - c.y;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (!(d > 0))
                continue;
            const double f = d - c.r;
            const double u = rw[i] / (1 + (f / s) * (f / s));
            const double j0 = -dx / d, j1 = -dy / d;
            a[0][0] += u * j0 * j0;
            a[0][1] += u * j0 * j1;
            a[0][2] -= u * j0;
            a[1][1] += u * j1 * j1;
            a[1][2] -= u * j1;
            a[2][2] += u;
            g[0] += u * j0 * f;
            g[1] += u * j1 * f;
            g[2] -= u * f;
        }
        a[1][0] = a[0][1];
        a[2][0] = a[0][2];
        a[2][1] = a[1][2];
        double delta[3];
        if (!solve3(a, g, delta))
            break;
        c.x -= delta[0];
        c.y -= delta[1];
        c.r -= delta[2];
        if (std::abs(delta[0]) + std::abs(delta[1]) + std::abs(delta[2]) < 1e-4)
            break;
    }
    // A short arc leaves the centre free to slide along its axis, so the circle may move far; what
    // must hold is that it still runs through the pixels it was fitted to.
    if (!(std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.r) && c.r > 0)) {
        c = start;
        return false;
    }
    double before = 0, after = 0, sum = 0;
    for (size_t i = 0; i < rx.size(); ++i) {
        const double ax = rx[i] - start.x, ay = ry[i] - start.y, bx = rx[i] - c.x, by = ry[i] - c.y;
        before += rw[i] * std::abs(std::sqrt(ax * ax + ay * ay) - start.r);
        after += rw[i] * std::abs(std::sqrt(bx * bx + by * by) - c.r);
        sum += rw[i];
    }
    if (!(after <= before + 1e-9 * sum)) {
        c = start;
        return false;
    }
    return true;
}

RingFit::Result RingFit::fit(const std::vector<Point3> &pts, const ImgPlane &weight, const CandidateSet *more)
{
    Result res;
    if (pts.size() < 3)
        return res;
    state = 0x5eed5eed5eed5eedULL;

    // The scoring sample; when nothing lies above the background every pixel counts the same.
    sample.take(pts, weight, Samples, false);
    double total = 0;
    for (double w : sample.w)
        total += w;
    const bool flat = !(total > 0);
    if (flat) {
        std::fill(sample.w.begin(), sample.w.end(), 1.0);
        total = double(sample.w.size());
    }
    const int m = int(sample.x.size());
    cum.resize(size_t(m));
    double run = 0, minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    for (int j = 0; j < m; ++j) {
        cum[size_t(j)] = (run += sample.w[size_t(j)]);
        minX = std::min(minX, sample.x[size_t(j)]);
        maxX = std::max(maxX, sample.x[size_t(j)]);
        minY = std::min(minY, sample.y[size_t(j)]);
        maxY = std::max(maxY, sample.y[size_t(j)]);
    }
    const double diag = std::hypot(maxX - minX, maxY - minY);
    // Three pixels close together make a circle that points anywhere: they must spread.
    const double spread = std::max(2.0, 0.05 * diag);
    const double spread2 = spread * spread;
    const double maxR = 100 * diag + 1000;

    auto draw = [&]() {
        const double u = double(next() >> 11) * (1.0 / 9007199254740992.0) * total;
        const auto it = std::upper_bound(cum.begin(), cum.end(), u);
        return int(std::min<std::ptrdiff_t>(it - cum.begin(), m - 1));
    };
    auto far = [&](int a, int b) {
        const double dx = sample.x[size_t(a)] - sample.x[size_t(b)], dy = sample.y[size_t(a)] - sample.y[size_t(b)];
        return dx * dx + dy * dy >= spread2;
    };

    // The few best circles that differ, each kept with the three pixels that made it.
    struct Pick
    {
        double score = -1e300;
        Circle c;
        int idx[3] = {0, 0, 0};
    };
    Pick picks[Kept];
    int kept = 0;
    auto keep = [&](double score, const Circle &circ, int a, int b, int c) {
        int slot = -1;
        for (int k = 0; k < kept; ++k)
            if (std::hypot(picks[k].c.x - circ.x, picks[k].c.y - circ.y) + std::abs(picks[k].c.r - circ.r) < 2 * Tolerance) {
                slot = k;   // the same circle again: only a better one replaces it
                break;
            }
        if (slot < 0)
            slot = kept < Kept ? kept++ : Kept - 1;
        if (!(score > picks[slot].score))
            return;
        picks[slot] = Pick{score, circ, {a, b, c}};
        for (int k = slot; k > 0 && picks[k].score > picks[k - 1].score; --k)
            std::swap(picks[k], picks[k - 1]);
    };
    // Every other try takes its second and third pixel near the first: where many rings lie close
    // together three pixels from anywhere seldom share one, three from one neighbourhood often do.
    const double local2 = 0.09 * diag * diag;   // within 0.3 of the pixels' extent
    auto drawNear = [&](int a) {
        for (int k = 0; k < 16; ++k) {
            const int b = draw();
            const double dx = sample.x[size_t(a)] - sample.x[size_t(b)], dy = sample.y[size_t(a)] - sample.y[size_t(b)];
            if (dx * dx + dy * dy < local2)
                return b;
        }
        return a;
    };
    for (int t = 0; t < Tries; ++t) {
        const int a = draw();
        const bool near = t % 2 == 1;
        const int b = near ? drawNear(a) : draw(), c = near ? drawNear(a) : draw();
        if (!far(a, b) || !far(b, c) || !far(a, c))
            continue;
        Circle circ;
        if (!through(sample.x[size_t(a)], sample.y[size_t(a)], sample.x[size_t(b)], sample.y[size_t(b)],
                     sample.x[size_t(c)], sample.y[size_t(c)], circ)
            || circ.r > maxR)
            continue;
        keep(support(sample.x.data(), sample.y.data(), sample.w.data(), m, circ, Tolerance), circ, a, b, c);
    }
    if (kept == 0)
        return res;

    // Refinement on the pixels near a kept circle (evenly thinned when they are very many), taken again
    // around each refined circle. From a box, the circle then follows its ring into the rest of `more`
    // round by round, out from the box by a growing distance, so that the circle, still bent by a
    // short arc, is never extrapolated far beyond its pixels. Of the refined circles the one that the
    // pixels support most is the ring.
    const double band = std::max(4 * Tolerance, 10.0);
    Circle c;
    // A round on the way out takes a few steps only: the next one starts from where it ended.
    auto fitRound = [&](const Set &set, double ox, double oy, double reach, int steps) {
        gather(set, c, band, ox, oy, reach);
        if (rx.size() < 3)
            return false;
        Circle r = c, t;
        if (taubin(rx, ry, rw, t) && t.r <= maxR && meanResidual(rx, ry, rw, t) < meanResidual(rx, ry, rw, c))
            r = t;
        refine(r, steps);
        if (r.r > maxR)
            return false;
        const double moved = std::hypot(r.x - c.x, r.y - c.y) + std::abs(r.r - c.r);
        c = r;
        return moved >= 0.01;
    };
    refined.take(pts, weight, MaxRefined, flat);
    if (more)
        grown.take(*more, weight, MaxRefined, flat);
    // Each kept circle a couple of short rounds on the pixels that chose it, to tell them apart;
    // then the winner fully.
    double bestScore = -1e300;
    Circle best;
    int chosen = 0;
    for (int k = 0; k < kept; ++k) {
        c = picks[k].c;
        for (int i = 0; i < 2 && fitRound(refined, 0, 0, 1e300, 5); ++i) {
        }
        // On a narrower band than the draws': a refined circle lies on its ring's crest.
        const double score = support(sample.x.data(), sample.y.data(), sample.w.data(), m, c, Tolerance / 2);
        if (score > bestScore) {
            bestScore = score;
            best = c;
            chosen = k;
        }
    }
    c = best;
    for (int i = 0; i < 4 && fitRound(refined, 0, 0, 1e300, 20); ++i) {
    }
    if (more) {
        const double ox = (minX + maxX) / 2, oy = (minY + maxY) / 2;
        double reach = std::max(diag, 8.0);
        for (int i = 0; i < 40; ++i) {
            const bool whole = reach > std::hypot(ox - c.x, oy - c.y) + c.r + band;
            const bool moved = fitRound(grown, ox, oy, reach, whole ? 20 : 3);
            if (whole && !moved)
                break;
            if (!whole)
                reach *= 2;
        }
    }
    const int *bestIdx = picks[chosen].idx;
    res.found = true;
    res.circle = ObjectFit{c.x, c.y, 0, c.r};
    for (int k = 0; k < 3; ++k)
        res.defining[k] = pts[sample.index[size_t(bestIdx[k])]];
    return res;
}
