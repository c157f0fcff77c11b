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

// Point picks on a candidate list. Each gives what a scan of the list in order gives that takes a
// candidate only when it is strictly better, so the earliest of equal candidates wins. Long lists are
// scanned in chunks of a fixed size on the pool: each chunk starts from the scan's own start value, and
// the chunks' winners are compared in list order, which picks the same candidate as one scan. The
// lists are never empty here.
constexpr size_t PickChunk = size_t(1) << 15;

// The index in [from, n) that the scan with start value `start` ends on (n when no candidate beats
// it); `better(v, best)` is the strict comparison, and a key of NaN never wins.
template <typename Key, typename Better>
size_t bestIndex(size_t from, size_t n, double start, Key key, Better better)
{
    auto scan = [&](size_t b, size_t e, size_t &index, double &value) {
        index = n;
        value = start;
        for (size_t i = b; i < e; ++i) {
            const double v = key(i);
            if (better(v, value)) {
                value = v;
                index = i;
            }
        }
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

const auto Greater = [](double a, double b) { return a > b; };
const auto Less = [](double a, double b) { return a < b; };
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const Point3 &brightest(const std::vector<Point3> &c)
{
    const size_t i = bestIndex(0, c.size(), -1e300, [&c](size_t k) { return c[k].z; }, Greater);
    return c[i < c.size() ? i : 0];
}

// Greatest distance to p times value; with excludeZ >= 0 a later candidate at q's position or closer
// to q than e is passed over. The first candidate always counts.
const Point3 &farthestWeighted(const std::vector<Point3> &c, const Point3 &p, const Point3 &q, double e)
{
    const bool exclude = q.z >= 0;
    const size_t i = bestIndex(1, c.size(), distance(c[0], p) * c[0].z, [&](size_t k) {
        if (exclude && (samePosition(c[k], q) || distance(c[k], q) < e))
            return NaN;
        return distance(c[k], p) * c[k].z;
    }, Greater);
    return c[i < c.size() ? i : 0];
}

const Point3 &nearest(const std::vector<Point3> &c, double px, double py)
{
    const size_t i = bestIndex(0, c.size(), 1e300, [&](size_t k) { return distance(c[k].x, c[k].y, px, py); }, Less);
    return c[i < c.size() ? i : 0];
}

// Among the candidates closer to m than e, the one whose value exceeds m's the most; m itself when none.
Point3 brightestNear(const std::vector<Point3> &c, const Point3 &m, double e)
{
    const size_t i = bestIndex(0, c.size(), m.z, [&](size_t k) { return distance(c[k], m) < e ? c[k].z : NaN; },
                               Greater);
    return i < c.size() ? c[i] : m;
}

const Point3 &farthest(const std::vector<Point3> &c, const Point3 &p)
{
    const size_t i = bestIndex(0, c.size(), -1e300, [&](size_t k) { return distance(c[k], p); }, Greater);
    return c[i < c.size() ? i : 0];
}

// The sum in chunks of a fixed size, the chunks' sums added in list order: the same bits whatever the
// number of threads.
double radialResidual(const std::vector<Point3> &c, double cx, double cy, double r)
{
    auto sum = [&](size_t b, size_t e) {
        double s = 0;
        for (size_t i = b; i < e; ++i) {
            const double d = distance(c[i].x, c[i].y, cx, cy) - r;
            s += d * d;
        }
        return s;
    };
    const size_t chunks = (c.size() + PickChunk - 1) / PickChunk;
    if (chunks <= 1)
        return sum(0, c.size());
    std::vector<double> part(chunks);
    Parallel::forEach(int(chunks), [&](int k) {
        const size_t b = size_t(k) * PickChunk;
        part[size_t(k)] = sum(b, std::min(c.size(), b + PickChunk));
    });
    double total = 0;
    for (double v : part)
        total += v;
    return total;
}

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

template <typename Test>
void ImgData::collectGroups(Test test)
{
    // Which groups take part, tested in runs of groups on the pool; then their pixels copied in group
    // order, in chunks on the pool. The list keeps its length from the run before, so that only what
    // it grows by is written twice.
    const size_t n = groups.size();
    constexpr size_t GroupsPerPart = 256;
    std::vector<size_t> at(n + 1, 0);
    Parallel::forEach(int((n + GroupsPerPart - 1) / GroupsPerPart), [&](int k) {
        for (size_t g = size_t(k) * GroupsPerPart; g < std::min(n, size_t(k + 1) * GroupsPerPart); ++g)
            at[g + 1] = std::any_of(groups[g].begin(), groups[g].end(), test) ? groups[g].size() : 0;
    });
    for (size_t g = 0; g < n; ++g)
        at[g + 1] += at[g];
    cands.resize(at[n]);
    constexpr size_t CopyChunk = size_t(1) << 16;
    Parallel::forEach(int((at[n] + CopyChunk - 1) / CopyChunk), [&](int k) {
        // The groups that overlap this chunk of the list.
        const size_t b = size_t(k) * CopyChunk, e = std::min(at[n], b + CopyChunk);
        size_t g = size_t(std::upper_bound(at.begin(), at.end(), b) - at.begin()) - 1;
        for (size_t i = b; i < e; ++g) {
            const size_t end = std::min(e, at[g + 1]);
            if (end > i)
                std::copy(groups[g].begin() + std::ptrdiff_t(i - at[g]), groups[g].begin() + std::ptrdiff_t(end - at[g]),
                          cands.begin() + std::ptrdiff_t(i));
            i = std::max(i, end);
        }
    });
}

void ImgData::collectInRect(const SearchRect &rect)
{
    collectGroups([&rect](const Point3 &p) {
        return rect.x < p.x && p.x < rect.x + rect.w && rect.y < p.y && p.y < rect.y + rect.h;
    });
}

template <typename Keep>
void ImgData::keepCandidates(Keep keep)
{
    if (options.fit == ObjectOptions::Fit::Robust)
        cands.erase(std::remove_if(cands.begin(), cands.end(), [&keep](const Point3 &p) { return !keep(p); }),
                    cands.end());
}

void ImgData::searchRing(const SearchRect &rect)
{
    collectInRect(rect);
    if (options.fit == ObjectOptions::Fit::Robust) {
        // The circle is chosen among the pixels inside the box only, then followed through the rest of
        // the groups that reach into it.
        groupPixels.swap(cands);
        cands.clear();
        for (const Point3 &p : groupPixels)
            if (rect.x < p.x && p.x < rect.x + rect.w && rect.y < p.y && p.y < rect.y + rect.h)
                cands.push_back(p);
        fitRingOnCandidates(&groupPixels);
        return;
    }
    fitRingOnCandidates();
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
    collectGroups(inBand);
    keepCandidates(inBand);
    fitRingOnCandidates();
}

void ImgData::fitRingOnCandidates(const std::vector<Point3> *more)
{
    if (cands.empty()) {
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
    ring = fitRing(cands);
    // The three-point fit leaves no defining points when both of its circles failed.
    ringFound = !ringPoints.empty();
}

ObjectFit ImgData::fitRing(const std::vector<Point3> &c)
{
    ringPoints.clear();
    if (c.empty()) {
        qDebug() << "both of 2 trys to find circles were false";
        return ObjectFit{0, 0, 0, 1};
    }
    const Point3 noExclusion{0, 0, -1};
    const Point3 p0 = brightest(c);
    const Point3 p1 = farthestWeighted(c, p0, noExclusion, 0);
    const Point3 p2 = farthestWeighted(c, p1, p0, 50);
    const Point3 m = nearest(c, (p1.x + p2.x) / 2, (p1.y + p2.y) / 2);
    const Point3 p3 = brightestNear(c, m, 50);

    const Circle c1 = circleThrough(p0, p1, p2);
    const Circle c2 = circleThrough(p0, p1, p3);
    bool useFirst;
    if (c1.valid && c2.valid)
        useFirst = radialResidual(c, c1.x, c1.y, c1.r) < radialResidual(c, c2.x, c2.y, c2.r);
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
    collectGroups(near);
    keepCandidates(near);
    fitSpotOnCandidates();
}

void ImgData::fitSpotOnCandidates()
{
    if (cands.empty()) {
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
    spot = fitSpot(cands);
    spotFound = true;
}

ObjectFit ImgData::fitSpot(const std::vector<Point3> &c)
{
    if (c.empty())
        return ObjectFit{0, 0, 0, 0};
    Point3 s0 = c.front();
    Point3 s1 = farthest(c, s0);
    Point3 s2 = farthest(c, s1);
    for (int i = 0; i < 100 && !samePosition(s2, s0); ++i) {
        s0 = s1;
        s1 = s2;
        s2 = farthest(c, s1);
    }
    spotPoints = {s1, s2};
    return ObjectFit{(s1.x + s2.x) / 2, (s1.y + s2.y) / 2, (s1.z + s2.z) / 2, distance(s1, s2) / 2};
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
    size_t n = (cands.capacity() + groupTable.capacity()) * sizeof(Point3) + labeller.retainedBytes();
    for (const auto *lists : {&groups, &spareGroups}) {
        n += lists->capacity() * sizeof(std::vector<Point3>);
        for (const std::vector<Point3> &l : *lists)
            n += l.capacity() * sizeof(Point3);
    }
    return n;
}

int ImgData::threads() const { return level >= 3 ? Parallel::threads() : 1; }
