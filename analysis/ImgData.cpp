#include "ImgData.h"

#include "Parallel.h"
#include "Simd.h"
#include "Stream.h"

#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

double distance(double x0, double y0, double x1, double y1)
{
    const double dx = x1 - x0, dy = y1 - y0;
    return std::sqrt(dx * dx + dy * dy);
}
double distance(const Point3 &a, const Point3 &b) { return distance(a.x, a.y, b.x, b.y); }
bool samePosition(const Point3 &a, const Point3 &b) { return a.x == b.x && a.y == b.y; }

struct Circle
{
    bool valid = true;
    double x = 0;
    double y = 0;
    double r = 0;
};

// The circle through p0, p1 and q from the crossing of two perpendicular bisectors.
Circle circleThrough(const Point3 &p0, const Point3 &p1, const Point3 &q)
{
    Circle c;
    c.valid = !samePosition(p1, p0) && !samePosition(q, p1);
    double a1 = std::atan2(p1.x - p0.x, -(p1.y - p0.y));
    double a2 = std::atan2(q.x - p1.x, -(q.y - p1.y));
    if (a1 == a2) {
        a1 += 0.01;
        a2 -= 0.01;
    }
    double d = std::cos(a1) * std::sin(a2) - std::sin(a1) * std::cos(a2);
    if (d == 0) {
        c.valid = false;
        d = 0.01;
    }
    const double m1x = (p0.x + p1.x) / 2, m1y = (p0.y + p1.y) / 2;
    const double m2x = (p1.x + q.x) / 2, m2y = (p1.y + q.y) / 2;
    const double s = ((m2x - m1x) * std::sin(a2) - std::cos(a2) * (m2y - m1y)) / d;
    c.x = m1x + s * std::cos(a1);
    c.y = m1y + s * std::sin(a1);
    c.r = distance(c.x, c.y, p1.x, p1.y);
    return c;
}

// Elementwise steps in blocks that stay in the first-level cache, each block then streamed out.
constexpr int Block = 512;

QVOREX_SIMD_FUNCTION(void, subtractRange,
                      (const double *x, const double *d, double *e, double a, int i0, int i1),
                      (x, d, e, a, i0, i1))
{
    double buf[Block];
    for (int b = i0; b < i1; b += Block) {
        const int n = std::min(Block, i1 - b);
        for (int i = 0; i < n; ++i)
            buf[i] = x[b + i] - a * d[b + i];
        Stream::copy(e + b, buf, size_t(n));
    }
    Stream::fence();
}

QVOREX_SIMD_FUNCTION(void, thresholdBlock,
                      (const double *e, double *out, double th, int n),
                      (e, out, th, n))
{
    for (int i = 0; i < n; ++i)
        out[i] = th > e[i] ? 1.0 : 0.0;
}

// Rows [y0, y1) of F, and beside them the foreground's bits for the labelling (see
// GroupLabeller::bitsFor()), packed from each block while it is still in the cache.
void thresholdRows(const double *e, double *f, double th, int w, int y0, int y1, uint64_t *bits, size_t rowWords)
{
    static_assert(Block % 64 == 0, "blocks of whole words");
    double buf[Block];
    for (int y = y0; y < y1; ++y) {
        const size_t row = size_t(y) * size_t(w);
        for (int b = 0; b < w; b += Block) {
            const int n = std::min(Block, w - b);
            thresholdBlock(e + row + size_t(b), buf, th, n);
            Stream::copy(f + row + size_t(b), buf, size_t(n));
            GroupLabeller::packForeground(buf, n, bits + size_t(y) * rowWords + size_t(b / 64));
        }
    }
    Stream::fence();
}

// Column range [lo, hi) of a row whose columns all lie within `reach` of cx, shrunk by `margin`
// pixels so that the rounding of the bounds cannot matter; empty when the numbers are not usable.
void columnsWithin(double cx, double reach, double margin, int w, int &lo, int &hi)
{
    lo = hi = 0;
    if (!std::isfinite(cx) || !std::isfinite(reach))
        return;
    const double a = std::ceil(cx - reach + margin), b = std::floor(cx + reach - margin) + 1;
    lo = a <= 0 ? 0 : a >= w ? w : int(a);
    hi = b <= lo ? lo : b >= w ? w : int(b);
}

// Rows [y0, y1) of an integration: G = 1 where d^2 < outer2 (and inner2 < d^2 for a band), A - D
// summed there row by row. Only the columns that can lie in the disk, and for a band outside its
// inner disk, take the exact test; the others are clearly outside and get 0.
QVOREX_SIMD_FUNCTION(void, integrateRows,
                      (const double *a, const double *d, double *g, double *rowSums, double *rowBuf, int w,
                       int y0, int y1, double cx, double cy, double outer2, double inner2, bool band),
                      (a, d, g, rowSums, rowBuf, w, y0, y1, cx, cy, outer2, inner2, band))
{
    for (int y = y0; y < y1; ++y) {
        const double dy = y - cy;
        const double dy2 = dy * dy;
        double *gr = g + size_t(y) * size_t(w);
        const double *ar = a + size_t(y) * size_t(w);
        const double *dr = d + size_t(y) * size_t(w);
        // Tested columns [x0, s0) and [s1, x1). A centre or radius that is not a usable number leaves
        // every column to the exact test.
        int x0 = 0, x1 = w, s0 = 0, s1 = 0;
        if (!(dy2 < outer2)) {
            x1 = 0;
        } else if (std::isfinite(outer2) && std::isfinite(cx)) {
            columnsWithin(cx, std::sqrt(outer2 - dy2), -1.5, w, x0, x1);
            if (band && dy2 < inner2 && std::isfinite(inner2))
                columnsWithin(cx, std::sqrt(inner2 - dy2), 1.5, w, s0, s1);
        }
        s0 = std::max(s0, x0);
        s1 = std::min(s1, x1);
        if (s1 <= s0)
            s0 = s1 = x1;
        double sum = 0;
        auto test = [&](int from, int to) {
            for (int x = from; x < to; ++x) {
                const double dx = x - cx;
                const double d2 = dx * dx + dy2;
                const bool in = d2 < outer2 && (!band || inner2 < d2);
                rowBuf[x] = in ? 1.0 : 0.0;
                if (in)
                    sum += ar[x] - dr[x];
            }
            Stream::copy(gr + from, rowBuf + from, size_t(to - from));
        };
        Stream::zero(gr, size_t(x0));
        test(x0, s0);
        Stream::zero(gr + s0, size_t(s1 - s0));
        test(s1, x1);
        Stream::zero(gr + x1, size_t(w - x1));
        rowSums[y] = sum;
    }
    Stream::fence();
}

} // namespace

ImgData::ImgData(QObject *parent) : QObject(parent)
{
    planes = {&orig, &smoothed, &areaMin, &smoothed2, &subtracted, &mask, &labels, &sumUpArea};
}

void ImgData::setImage(const std::vector<double> &values, int w, int h)
{
    orig.values = values;   // copy assignment keeps orig's allocation when it is large enough
    newImage(w, h);
    settle();
}

void ImgData::takeImage(std::vector<double> &values, int w, int h)
{
    orig.values.swap(values);
    newImage(w, h);
}

void ImgData::newImage(int w, int h)
{
    orig.width = w;
    orig.height = h;
    orig.count = (w > 0 && h > 0 && int64_t(w) * h <= INT32_MAX) ? w * h : 0;
    if (orig.count == 0)
        orig.width = orig.height = 0;
    width = orig.width;
    height = orig.height;
    for (BoxFilter::Facts &f : facts)
        f = BoxFilter::Facts();
    for (ImgPlane *p : planes)
        if (p != &orig)
            p->drop();
    labeller.forgetBits();
    recycleGroups();
    groupTable.clear();
    ringPoints.clear();
    ring = ObjectFit{0, 0, 0, 0};
    ringSum = 0;
    ringFound = true;
}

void ImgData::settle()
{
    for (ImgPlane *p : planes)
        if (p != &orig && !(p->complete(width, height) && p->values.size() == size_t(p->count)))
            p->resize(width, height);
}

// A derived plane read by a step before any step of this image wrote it: its zeros are written first,
// so that the step sees the image-sized plane of zeros that a new image leaves.
const ImgPlane &ImgData::input(const ImgPlane &p)
{
    for (ImgPlane *q : planes)
        if (q == &p && dropped(p))
            q->resize(width, height);
    return p;
}

BoxFilter::Facts *ImgData::factsOf(const ImgPlane &p)
{
    const ImgPlane *known[4] = {&orig, &smoothed, &areaMin, &smoothed2};
    for (int i = 0; i < 4; ++i)
        if (known[i] == &p)
            return &facts[i];
    return nullptr;
}

void ImgData::setOrigFacts(const BoxFilter::Facts &f) { facts[0] = f; }

void ImgData::boxMean(const ImgPlane &src, ImgPlane &dst, int n)
{
    BoxFilter::Facts own;
    BoxFilter::Facts *in = factsOf(src);
    box.mean(input(src), dst, n, level, in ? in : &own);
    // Within the source's largest magnitude, with room for the rounding of the mean; whole only as a
    // copy.
    BoxFilter::Facts out = in ? *in : own;
    out.largest *= 2;
    out.whole = out.whole && n == 0;
    if (BoxFilter::Facts *o = factsOf(dst))
        *o = out;
}

void ImgData::boxMin(const ImgPlane &src, ImgPlane &dst, int n)
{
    box.min(input(src), dst, n, level);
    const BoxFilter::Facts *in = factsOf(src);
    if (BoxFilter::Facts *o = factsOf(dst))
        *o = in ? *in : BoxFilter::Facts();
}

void ImgData::subtract(double a)
{
    const ImgPlane &x = subtractFromSmoothed ? smoothed : orig;
    subtracted.reshape(width, height);
    double *e = subtracted.values.data();
    if (x.complete(width, height) && smoothed2.complete(width, height)) {
        const double *xv = x.values.data();
        const double *dv = smoothed2.values.data();
        Parallel::ranges(subtracted.count, threads(), [&](int i0, int i1, int) { subtractRange(xv, dv, e, a, i0, i1); });
        return;
    }
    for (int y = 0; y < height; ++y)
        for (int xx = 0; xx < width; ++xx)
            e[size_t(y) * width + xx] = x.at(xx, y) - a * smoothed2.at(xx, y);
}

void ImgData::threshold(double th)
{
    mask.reshape(width, height);
    double *f = mask.values.data();
    if (subtracted.complete(width, height) && mask.count > 0) {
        const double *e = subtracted.values.data();
        uint64_t *bits = labeller.bitsFor(width, height);
        const size_t rowWords = GroupLabeller::bitRowWords(width);
        Parallel::ranges(height, threads(), [&](int y0, int y1, int) {
            thresholdRows(e, f, th, width, y0, y1, bits, rowWords);
        });
        labeller.bitsReady();
        return;
    }
    labeller.forgetBits();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f[size_t(y) * width + x] = th > subtracted.at(x, y) ? 1.0 : 0.0;
}

bool ImgData::boxSteps(int nB, int nC, int nD, double a, const double *th, double ms[5])
{
    if (level < 3 || width <= 0 || height <= 0 || !orig.complete(width, height))
        return false;
    BoxChain::Steps s;
    s.smooth = nB;
    s.areaMin = nC;
    s.smooth2 = nD;
    s.factor = a;
    s.fromSmoothed = subtractFromSmoothed;
    s.threshold = th != nullptr;
    s.th = th ? *th : 0;
    if (!BoxChain::takes(s))
        return false;
    BoxChain::Planes p;
    p.a = &orig;
    p.b = &smoothed;
    p.c = &areaMin;
    p.d = &smoothed2;
    p.e = &subtracted;
    p.f = &mask;
    if (th) {
        p.bits = labeller.bitsFor(width, height);
        p.rowWords = GroupLabeller::bitRowWords(width);
    }
    if (!boxChain.run(p, s, facts[0], threads(), ms)) {
        labeller.forgetBits();
        return false;
    }
    // What boxMean and boxMin leave: a mean within twice its source's largest magnitude, a minimum
    // with its source's facts.
    BoxFilter::Facts f = facts[0];
    f.largest *= 2;
    f.whole = false;
    facts[1] = facts[2] = f;
    f.largest *= 2;
    facts[3] = f;
    if (th)
        labeller.bitsReady();
    return true;
}

void ImgData::recycleGroups()
{
    // The candidates point into the lists.
    candSet.clear();
    candsShown = false;
    labelsFromGroups = false;
    groupedPixels = 0;
    // Kept in reverse, so that the next labelling hands group i the list group i had before: an image
    // processed again reuses its lists without growing them.
    for (auto it = groups.rbegin(); it != groups.rend(); ++it)
        spareGroups.push_back(std::move(*it));
    groups.clear();
}

void ImgData::handOutLists(int count)
{
    groups.resize(size_t(count));
    // The large lists kept go to the large groups, largest to largest, whatever their numbers: a large
    // group finds its memory in place instead of having it made (and first touched) anew.
    constexpr size_t Large = size_t(1) << 16;
    std::vector<std::vector<Point3> *> large;
    std::vector<uint32_t> largeGroups;
    for (std::vector<Point3> &l : spareGroups)
        if (l.capacity() > Large)
            large.push_back(&l);
    for (int k = 0; k < count; ++k)
        if (labeller.groupSize(k) > Large)
            largeGroups.push_back(uint32_t(k));
    std::sort(large.begin(), large.end(), [](const auto *a, const auto *b) { return a->capacity() > b->capacity(); });
    std::sort(largeGroups.begin(), largeGroups.end(), [this](uint32_t a, uint32_t b) {
        return labeller.groupSize(int(a)) > labeller.groupSize(int(b)) || (labeller.groupSize(int(a)) == labeller.groupSize(int(b)) && a < b);
    });
    for (size_t i = 0; i < std::min(large.size(), largeGroups.size()); ++i)
        groups[largeGroups[i]].swap(*large[i]);
    // The others in number order, as they come.
    auto spare = spareGroups.rbegin();
    for (int k = 0; k < count; ++k) {
        if (labeller.groupSize(k) > Large)
            continue;
        while (spare != spareGroups.rend() && spare->capacity() > Large)
            ++spare;
        if (spare == spareGroups.rend())
            break;
        groups[size_t(k)].swap(*spare++);
    }
    for (std::vector<Point3> &l : groups)
        l.clear();
}

void ImgData::makeGroups()
{
    labels.reshape(width, height);
    input(mask);
    input(smoothed);
    recycleGroups();
    groupTable.clear();
    if (labels.count > 0) {
        const int count = labeller.walk(mask, width, height, threads());
        handOutLists(count);
        labeller.fill(smoothed, labels, width, height, threads(), groups);
    }
    // Lists left over from an image with more groups are not kept: nothing bounds what they hold.
    spareGroups.clear();
    for (const std::vector<Point3> &g : groups)
        groupedPixels += g.size();
    labelsFromGroups = labels.count > 0 && labels.complete(width, height);
    labelledGroups = groups.size();
    makeGroupTable();
    // Announced last, with the whole result in place: a receiver may start another run from here.
    emit newGroupNum(int(groups.size()));
}

// The groups by size, largest first, groups of equal size in the order of their numbers. Nearly all
// groups are small: those are placed by counting their sizes, and only the few large ones are sorted.
void ImgData::makeGroupTable()
{
    constexpr size_t Small = 4096;
    const size_t n = groups.size();
    groupTable.resize(n);
    sizeSlots.assign(Small + 1, 0);
    largeGroups.clear();
    for (size_t i = 0; i < n; ++i) {
        const size_t s = groups[i].size();
        if (s <= Small)
            ++sizeSlots[s];
        else
            largeGroups.push_back(uint32_t(i));
    }
    std::stable_sort(largeGroups.begin(), largeGroups.end(),
                     [this](uint32_t a, uint32_t b) { return groups[a].size() > groups[b].size(); });
    for (size_t k = 0; k < largeGroups.size(); ++k)
        groupTable[k] = Point3{double(largeGroups[k] + 1), 0, double(groups[largeGroups[k]].size())};
    // Each small size's first place in the table: after the large groups and all larger sizes.
    uint32_t at = uint32_t(largeGroups.size());
    for (size_t s = Small + 1; s-- > 0;) {
        const uint32_t c = sizeSlots[s];
        sizeSlots[s] = at;
        at += c;
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t s = groups[i].size();
        if (s <= Small)
            groupTable[sizeSlots[s]++] = Point3{double(i + 1), 0, double(s)};
    }
}

template <typename Test, typename Columns>
void ImgData::collectGroups(Test test, int y0, int y1, Columns columns)
{
    // Which groups take part. Where the pixels that can pass the test are fewer than the groups'
    // pixels (a band or disk around the last object, a small box), the label plane says which
    // groups those pixels belong to; otherwise the groups' own pixels are tested, in runs of groups
    // on the pool. The candidates are then the groups' lists themselves, in group order.
    const size_t n = groups.size();
    candSet.clear();
    candsShown = false;
    groupHit.assign(n, 0);
    y0 = std::max(0, y0);
    y1 = std::min(int(height), y1);
    uint64_t region = 0;
    for (int y = y0; y < y1; ++y) {
        int lo, hi, s0, s1;
        columns(y, lo, hi, s0, s1);
        region += uint64_t(hi - lo) - uint64_t(s1 - s0);
    }
    // (Planes and lists can be handed between a viewer's analysis state and its worker's apart: the
    // plane is read only while the lists it was made with are there.)
    if (labelsFromGroups && n == labelledGroups && labels.complete(width, height) && region < groupedPixels) {
        const double *lab = labels.values.data();
        for (int y = y0; y < y1; ++y) {
            int lo, hi, s0, s1;
            columns(y, lo, hi, s0, s1);
            auto mark = [&](int from, int to) {
                for (int x = from; x < to; ++x) {
                    // Only numbers of this labelling's groups count, whatever else the plane may hold.
                    const double g = lab[size_t(y) * size_t(width) + size_t(x)];
                    if (g >= 1 && g <= double(n) && !groupHit[size_t(g) - 1] && test(Point3{double(x), double(y), 0}))
                        groupHit[size_t(g) - 1] = 1;
                }
            };
            mark(lo, s0);
            mark(s1, hi);
        }
    } else {
        constexpr size_t GroupsPerPart = 256;
        Parallel::forEach(int((n + GroupsPerPart - 1) / GroupsPerPart), [&](int k) {
            for (size_t g = size_t(k) * GroupsPerPart; g < std::min(n, size_t(k + 1) * GroupsPerPart); ++g)
                groupHit[g] = std::any_of(groups[g].begin(), groups[g].end(), test) ? 1 : 0;
        });
    }
    for (size_t g = 0; g < n; ++g)
        if (groupHit[g])
            candSet.add(groups[g]);
}

void ImgData::collectInRect(const SearchRect &rect)
{
    auto inside = [&rect](const Point3 &p) {
        return rect.x < p.x && p.x < rect.x + rect.w && rect.y < p.y && p.y < rect.y + rect.h;
    };
    // The rows and columns that can hold such a pixel, a little wider than need be; the test decides.
    auto span = [](double from, double to, int size, int &lo, int &hi) {
        lo = hi = 0;
        if (!(from < to))
            return;
        const double a = std::floor(from), b = std::ceil(to) + 1;
        lo = a <= 0 ? 0 : a >= size ? size : int(a);
        hi = b <= lo ? lo : b >= size ? size : int(b);
    };
    int y0, y1, x0, x1;
    span(rect.y, rect.y + rect.h, height, y0, y1);
    span(rect.x, rect.x + rect.w, width, x0, x1);
    collectGroups(inside, y0, y1, [x0, x1](int, int &lo, int &hi, int &s0, int &s1) {
        lo = x0;
        hi = x1;
        s0 = s1 = x1;
    });
}

// Rows [y0, y1) of the image that hold every pixel closer to (cx, cy) than sqrt(outer2) (with room
// for the rounding of the bounds); the whole image when the numbers are not usable.
void ImgData::rowsWithin(double cy, double outer2, int &y0, int &y1) const
{
    y0 = 0;
    y1 = height;
    if (!std::isfinite(cy) || !std::isfinite(outer2))
        return;
    if (!(outer2 > 0)) {
        y1 = 0;
        return;
    }
    const double reach = std::sqrt(outer2) + 2;
    const double a = std::floor(cy - reach), b = std::ceil(cy + reach) + 1;
    y0 = a <= 0 ? 0 : a >= height ? int(height) : int(a);
    y1 = b <= y0 ? y0 : b >= height ? int(height) : int(b);
}

// The columns of row y that can hold a pixel with inner2 < d^2 < outer2 from (cx, cy): [lo, hi)
// without [s0, s1).
void ImgData::columnsOfBand(int y, double cx, double cy, double outer2, double inner2, int &lo, int &hi, int &s0,
                            int &s1) const
{
    const double dy = y - cy, dy2 = dy * dy;
    lo = 0;
    hi = width;
    s0 = s1 = 0;
    if (!(dy2 < outer2)) {
        hi = 0;
    } else if (std::isfinite(outer2) && std::isfinite(cx)) {
        columnsWithin(cx, std::sqrt(outer2 - dy2), -1.5, width, lo, hi);
        if (dy2 < inner2 && std::isfinite(inner2))
            columnsWithin(cx, std::sqrt(inner2 - dy2), 1.5, width, s0, s1);
    }
    s0 = std::max(s0, lo);
    s1 = std::min(s1, hi);
    if (s1 <= s0)
        s0 = s1 = hi;
}

void ImgData::searchRing(const SearchRect &rect)
{
    collectInRect(rect);
    if (options.fit == ObjectOptions::Fit::Robust) {
        // The circle is chosen among the pixels inside the box only, then followed through the rest of
        // the groups that reach into it.
        boxGroups = candSet;
        takeCandidates([&rect](const Point3 &p) {
            return rect.x < p.x && p.x < rect.x + rect.w && rect.y < p.y && p.y < rect.y + rect.h;
        });
        fitRingOnCandidates(&boxGroups);
        boxGroups.clear();
        return;
    }
    fitRingOnCandidates();
}

template <typename Keep>
void ImgData::takeCandidates(Keep keep)
{
    cands.clear();
    candSet.copyTo(cands, keep);
    candSet.clear();
    candSet.add(cands);
    candsShown = false;
}

template <typename Keep>
void ImgData::keepCandidates(Keep keep)
{
    if (options.fit == ObjectOptions::Fit::Robust)
        takeCandidates(keep);
}

void ImgData::searchRingNear(const ObjectFit &last, double t)
{
    // Pixels clearly outside the band (a pixel's margin beyond it) are passed over on their squared
    // distance; the others take the exact test.
    const double margin = 1 + 1e-9 * (std::abs(last.r) + std::abs(t));
    const double outer = last.r + t / 2 + margin, inner = last.r - t / 2 - margin;
    const double outer2 = outer * outer, inner2 = inner > 0 ? inner * inner : -1;
    auto inBand = [&last, t, outer2, inner2](const Point3 &p) {
        const double dx = p.x - last.x, dy = p.y - last.y;
        const double d2 = dx * dx + dy * dy;
        if (!(d2 < outer2) || d2 <= inner2)
            return false;
        return std::abs(distance(p.x, p.y, last.x, last.y) - last.r) < t / 2;
    };
    int y0, y1;
    rowsWithin(last.y, outer2, y0, y1);
    collectGroups(inBand, y0, y1, [&](int y, int &lo, int &hi, int &s0, int &s1) {
        columnsOfBand(y, last.x, last.y, outer2, inner2, lo, hi, s0, s1);
    });
    keepCandidates(inBand);
    fitRingOnCandidates();
}

void ImgData::fitRingOnCandidates(const CandidateSet *more)
{
    if (candSet.empty()) {
        ring = ObjectFit{0, 0, 0, 0};
        ringPoints.clear();
        ringFound = false;
        return;
    }
    if (options.fit == ObjectOptions::Fit::Robust) {
        const RingFit::Result r = ringFitter.fit(cands, input(subtracted), more);
        ringFound = r.found;
        ring = r.found ? r.circle : ObjectFit{0, 0, 0, 0};
        ringPoints.clear();
        if (r.found)
            ringPoints.assign(r.defining, r.defining + 3);
        return;
    }
    ring = fitRingOn(candSet);
    // The three-point fit leaves no defining points when both of its circles failed.
    ringFound = !ringPoints.empty();
}

ObjectFit ImgData::fitRing(const std::vector<Point3> &c)
{
    CandidateSet set;
    set.add(c);
    return fitRingOn(set);
}

ObjectFit ImgData::fitRingOn(const CandidateSet &c)
{
    ringPoints.clear();
    if (c.empty()) {
        qDebug() << "both of 2 trys to find circles were false";
        return ObjectFit{0, 0, 0, 1};
    }
    const Point3 noExclusion{0, 0, -1};
    const Point3 p0 = c.brightest();
    const Point3 p1 = c.farthestWeighted(p0, noExclusion, 0);
    const Point3 p2 = c.farthestWeighted(p1, p0, 50);
    // The first circle is known by now: its residual is summed in the scan for M.
    const Circle c1 = circleThrough(p0, p1, p2);
    double residual1 = 0;
    const Point3 m = c.nearestWithResidual((p1.x + p2.x) / 2, (p1.y + p2.y) / 2, c1.x, c1.y, c1.r, residual1);
    const Point3 p3 = c.brightestNear(m, 50);

    const Circle c2 = circleThrough(p0, p1, p3);
    bool useFirst;
    if (c1.valid && c2.valid)
        useFirst = residual1 < c.radialResidual(c2.x, c2.y, c2.r);
    else if (c1.valid || c2.valid)
        useFirst = c1.valid;
    else {
        qDebug() << "both of 2 trys to find circles were false";
        return ObjectFit{0, 0, 0, 1};
    }
    const Circle &chosen = useFirst ? c1 : c2;
    ringPoints = {p0, p1, useFirst ? p2 : p3};
    return ObjectFit{chosen.x, chosen.y, 0, chosen.r};
}

void ImgData::searchSpot(const SearchRect &rect)
{
    collectInRect(rect);
    keepCandidates([&rect](const Point3 &p) {
        return rect.x < p.x && p.x < rect.x + rect.w && rect.y < p.y && p.y < rect.y + rect.h;
    });
    fitSpotOnCandidates();
}

void ImgData::searchSpotNear(const ObjectFit &last, double t)
{
    const double outer = t + last.r + 1 + 1e-9 * (std::abs(last.r) + std::abs(t));
    const double outer2 = outer * outer;
    auto near = [&last, t, outer2](const Point3 &p) {
        const double dx = p.x - last.x, dy = p.y - last.y;
        if (!(dx * dx + dy * dy < outer2))
            return false;
        return distance(p.x, p.y, last.x, last.y) < t + last.r;
    };
    int y0, y1;
    rowsWithin(last.y, outer2, y0, y1);
    collectGroups(near, y0, y1, [&](int y, int &lo, int &hi, int &s0, int &s1) {
        columnsOfBand(y, last.x, last.y, outer2, -1, lo, hi, s0, s1);
    });
    keepCandidates(near);
    fitSpotOnCandidates();
}

void ImgData::fitSpotOnCandidates()
{
    if (candSet.empty()) {
        spot = ObjectFit{0, 0, 0, 0};
        spotFound = false;
        return;
    }
    if (options.fit == ObjectOptions::Fit::Robust) {
        const SpotFit::Result r = spotFitter.fit(cands, input(orig), input(smoothed2));
        spotFound = r.found;
        spot = r.found ? r.spot : ObjectFit{0, 0, 0, 0};
        if (r.found)
            spotPoints = {r.peak};
        return;
    }
    spot = fitSpotOn(candSet);
    spotFound = true;
}

ObjectFit ImgData::fitSpot(const std::vector<Point3> &c)
{
    CandidateSet set;
    set.add(c);
    return fitSpotOn(set);
}

ObjectFit ImgData::fitSpotOn(const CandidateSet &c)
{
    if (c.empty())
        return ObjectFit{0, 0, 0, 0};
    Point3 s0 = c.front();
    Point3 s1 = c.farthest(s0);
    Point3 s2 = c.farthest(s1);
    for (int i = 0; i < 100 && !samePosition(s2, s0); ++i) {
        s0 = s1;
        s1 = s2;
        s2 = c.farthest(s1);
    }
    spotPoints = {s1, s2};
    return ObjectFit{(s1.x + s2.x) / 2, (s1.y + s2.y) / 2, (s1.z + s2.z) / 2, distance(s1, s2) / 2};
}

const std::vector<Point3> &ImgData::candidates() const
{
    if (!candsShown) {
        shownCands.clear();
        candSet.copyTo(shownCands);
        candsShown = true;
    }
    return shownCands;
}

double ImgData::integrate(double outer2, double inner2, bool band, double cx, double cy)
{
    const int w = width, h = height;
    sumUpArea.reshape(w, h);
    if (sumUpArea.count == 0)
        return 0;
    double *gv = sumUpArea.values.data();
    if (!orig.complete(w, h) || !smoothed2.complete(w, h)) {
        double sum = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double dx = x - cx, dy = y - cy;
                const double d2 = dx * dx + dy * dy;
                const bool in = d2 < outer2 && (!band || inner2 < d2);
                gv[size_t(y) * w + x] = in ? 1.0 : 0.0;
                if (in)
                    sum += orig.at(x, y) - smoothed2.at(x, y);
            }
        return sum;
    }
    // Row sums added in row order afterwards: the total does not depend on how rows were shared out.
    rowSums.resize(size_t(h));
    const int parts = threads();
    rowBuffers.resize(size_t(parts) * size_t(w));
    Parallel::ranges(h, parts, [&](int y0, int y1, int part) {
        integrateRows(orig.values.data(), smoothed2.values.data(), gv, rowSums.data(),
                      rowBuffers.data() + size_t(part) * size_t(w), w, y0, y1, cx, cy, outer2, inner2, band);
    });
    double sum = 0;
    for (double r : rowSums)
        sum += r;
    return sum;
}

void ImgData::integrateRing(double t, const ObjectFit &obj)
{
    const double inner = obj.r - t / 2, outer = obj.r + t / 2;
    ringSum = integrate(outer * outer, inner * inner, true, obj.x, obj.y);
    if (options.sum == ObjectOptions::Sum::AMinusBorder)
        ringSum = borderSum.ring(orig, obj, t, excluded);
}

void ImgData::integrateSpot(double t, const ObjectFit &obj)
{
    const double outer = obj.r + t;
    spotSum = integrate(outer * outer, 0, false, obj.x, obj.y);
    if (options.sum == ObjectOptions::Sum::AMinusBorder)
        spotSum = borderSum.spot(orig, obj, t, excluded);
}

void ImgData::searchObject(bool findRing, bool inSelectedBox, double rx, double ry, double rw, double rh,
                           double thickness, ObjectFit &last, double &lastThickness)
{
    const bool followLast = !inSelectedBox && lastThickness > 0;
    const SearchRect box = (rw != 0 && rh != 0) ? SearchRect{rx, ry, rw, rh} : SearchRect{0, 0, double(width), double(height)};
    if (findRing) {
        if (followLast)
            searchRingNear(last, lastThickness);
        else
            searchRing(box);
        last = ring;
        // After a search that found nothing the next one starts again from the box or the whole
        // image: following the empty result would look around (0, 0) for ever.
        lastThickness = ringFound ? thickness : -1;
        integrateRing(thickness, ring);
    } else {
        if (followLast)
            searchSpotNear(last, lastThickness);
        else
            searchSpot(box);
        last = spot;
        lastThickness = spotFound ? thickness : -1;
        integrateSpot(thickness, spot);
    }
}

size_t ImgData::retainedGroupBytes() const
{
    size_t n = (cands.capacity() + shownCands.capacity() + groupTable.capacity()) * sizeof(Point3)
             + groupHit.capacity() + labeller.retainedBytes();
    for (const auto *lists : {&groups, &spareGroups}) {
        n += lists->capacity() * sizeof(std::vector<Point3>);
        for (const std::vector<Point3> &l : *lists)
            n += l.capacity() * sizeof(Point3);
    }
    return n;
}

int ImgData::threads() const { return level >= 3 ? Parallel::threads() : 1; }
