#include "RingFit.h"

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
        s += w[i] * std::abs(std::hypot(x[i] - c.x, y[i] - c.y) - c.r);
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

void RingFit::gather(const std::vector<Point3> &pts, const std::vector<double> &weight, size_t n, const Circle &c,
                     double band, double ox, double oy, double reach)
{
    const double reach2 = reach * reach;
    const size_t step = n > size_t(MaxRefined) ? (n + MaxRefined - 1) / MaxRefined : 1;
    rx.clear();
    ry.clear();
    rw.clear();
    const double lo = std::max(c.r - band, 0.0), hi = c.r + band;
    const double lo2 = lo * lo, hi2 = hi * hi;
    for (size_t i = 0; i < n; i += step) {
        const double dx = pts[i].x - c.x, dy = pts[i].y - c.y;
        const double d2 = dx * dx + dy * dy;
        if (!(d2 > lo2 && d2 < hi2))
            continue;
        const double ex = pts[i].x - ox, ey = pts[i].y - oy;
        if (!(ex * ex + ey * ey < reach2))
            continue;
        const double w = flat ? 1.0 : (weight[i] > 0 && std::isfinite(weight[i]) ? weight[i] : 0.0);
        if (w <= 0)
            continue;
        rx.push_back(pts[i].x);
        ry.push_back(pts[i].y);
        rw.push_back(w);
    }
}

bool RingFit::refine(Circle &c) const
{
    constexpr double s = 2.0;
    const Circle start = c;
    for (int it = 0; it < 40; ++it) {
        double a[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}, g[3] = {0, 0, 0};
        for (size_t i = 0; i < rx.size(); ++i) {
            const double dx = rx[i] - c.x, dy = ry[i] - c.y;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (!(d > 0))
                continue;
            const double f = d - c.r;
            const double u = rw[i] / (1 + (f / s) * (f / s));
            const double j[3] = {-dx / d, -dy / d, -1.0};
            for (int p = 0; p < 3; ++p) {
                for (int q = 0; q < 3; ++q)
                    a[p][q] += u * j[p] * j[q];
                g[p] += u * j[p] * f;
            }
        }
        double delta[3];
        if (!solve3(a, g, delta))
            break;
        c.x -= delta[0];
        c.y -= delta[1];
        c.r -= delta[2];
        if (std::abs(delta[0]) + std::abs(delta[1]) + std::abs(delta[2]) < 1e-6)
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
        before += rw[i] * std::abs(std::hypot(rx[i] - start.x, ry[i] - start.y) - start.r);
        after += rw[i] * std::abs(std::hypot(rx[i] - c.x, ry[i] - c.y) - c.r);
        sum += rw[i];
    }
    if (!(after <= before + 1e-9 * sum)) {
        c = start;
        return false;
    }
    return true;
}

RingFit::Result RingFit::fit(const std::vector<Point3> &pts, const std::vector<double> &weight,
                             const std::vector<Point3> *more, const std::vector<double> *moreWeight)
{
    Result res;
    if (!moreWeight)
        more = nullptr;
    const size_t n = std::min(pts.size(), weight.size());
    if (n < 3)
        return res;
    state = 0x5eed5eed5eed5eedULL;
    flat = false;

    // The scoring sample: an even spread over the list, which runs group by group.
    const int m = int(std::min<size_t>(n, Samples));
    sx.resize(size_t(m));
    sy.resize(size_t(m));
    sw.resize(size_t(m));
    sIndex.resize(size_t(m));
    cum.resize(size_t(m));
    double minX = 1e300, maxX = -1e300, minY = 1e300, maxY = -1e300;
    double total = 0;
    for (int j = 0; j < m; ++j) {
        const size_t i = size_t(double(j) * double(n) / double(m));
        sIndex[size_t(j)] = int(i);
        sx[size_t(j)] = pts[i].x;
        sy[size_t(j)] = pts[i].y;
        const double w = weight[i] > 0 && std::isfinite(weight[i]) ? weight[i] : 0.0;
        sw[size_t(j)] = w;
        total += w;
        minX = std::min(minX, pts[i].x);
        maxX = std::max(maxX, pts[i].x);
        minY = std::min(minY, pts[i].y);
        maxY = std::max(maxY, pts[i].y);
    }
    if (!(total > 0)) {
        // Nothing above the background: every pixel counts the same.
        std::fill(sw.begin(), sw.end(), 1.0);
        total = m;
        flat = true;
    }
    double run = 0;
    for (int j = 0; j < m; ++j)
        cum[size_t(j)] = (run += sw[size_t(j)]);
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
        const double dx = sx[size_t(a)] - sx[size_t(b)], dy = sy[size_t(a)] - sy[size_t(b)];
        return dx * dx + dy * dy >= spread2;
    };

    double best = -1;
    Circle bestC;
    int bestIdx[3] = {0, 0, 0};
    for (int t = 0; t < Tries; ++t) {
        const int a = draw(), b = draw(), c = draw();
        if (!far(a, b) || !far(b, c) || !far(a, c))
            continue;
        Circle circ;
        if (!through(sx[size_t(a)], sy[size_t(a)], sx[size_t(b)], sy[size_t(b)], sx[size_t(c)], sy[size_t(c)], circ)
            || circ.r > maxR)
            continue;
        const double s = support(sx.data(), sy.data(), sw.data(), m, circ, Tolerance);
        if (s > best) {
            best = s;
            bestC = circ;
            bestIdx[0] = a;
            bestIdx[1] = b;
            bestIdx[2] = c;
        }
    }
    if (best < 0)
        return res;

    // Refinement on the pixels near the winning circle (evenly thinned when they are very many). The
    // pixels are taken again around each refined circle: from a part of the ring the circle follows it
    // into the rest of `more` round by round, one band's width at a time.
    const double band = std::max(4 * Tolerance, 10.0);
    Circle c = bestC;
    // One round: the pixels near the circle (and within `reach` of (ox, oy)), an algebraic fit where it
    // does better, then the geometric refinement; false when nothing moved.
    auto fitRound = [&](const std::vector<Point3> &p, const std::vector<double> &w, size_t count, double ox, double oy,
                     double reach) {
        gather(p, w, count, c, band, ox, oy, reach);
        if (rx.size() < 3)
            return false;
        Circle r = c, t;
        if (taubin(rx, ry, rw, t) && t.r <= maxR && meanResidual(rx, ry, rw, t) < meanResidual(rx, ry, rw, c))
            r = t;
        refine(r);
        if (r.r > maxR)
            return false;
        const double moved = std::hypot(r.x - c.x, r.y - c.y) + std::abs(r.r - c.r);
        c = r;
        return moved >= 0.01;
    };
    for (int k = 0; k < 4 && fitRound(pts, weight, n, 0, 0, 1e300); ++k) {
    }
    if (more) {
        // Out from the part that chose the circle by a growing distance, so that the circle, still
        // bent by a short arc, is never extrapolated much beyond the pixels that fit it.
        const double ox = (minX + maxX) / 2, oy = (minY + maxY) / 2;
        const size_t count = std::min(more->size(), moreWeight->size());
        double reach = std::max(diag, 8.0);
        for (int k = 0; k < 40; ++k) {
            const bool moved = fitRound(*more, *moreWeight, count, ox, oy, reach);
            const bool whole = reach > std::hypot(ox - c.x, oy - c.y) + c.r + band;
            if (whole && !moved)
                break;
            if (!whole)
                reach *= 1.5;
        }
    }
    res.found = true;
    res.circle = ObjectFit{c.x, c.y, 0, c.r};
    for (int k = 0; k < 3; ++k)
        res.defining[k] = pts[size_t(sIndex[size_t(bestIdx[k])])];
    return res;
}
