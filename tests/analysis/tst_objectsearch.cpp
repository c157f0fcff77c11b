// Ring and spot search: candidate collection, the point picks, the circle fit and its degenerate case,
// the spot walk, the integration and the dispatch between box and near searches.
#include "ImgData.h"
#include "NoiseThreshold.h"
#include "Parallel.h"

#include <QtTest>

#include <cmath>
#include <cstring>

namespace {

// An image with the given foreground pixels (F = 0) and their B values; A = 5 and D = 1 everywhere.
void setPixels(ImgData &data, int w, int h, const std::vector<Point3> &pixels)
{
    data.setImage(std::vector<double>(size_t(w * h), 5.0), w, h);
    std::fill(data.mask.values.begin(), data.mask.values.end(), 1.0);
    std::fill(data.smoothed2.values.begin(), data.smoothed2.values.end(), 1.0);
    for (const Point3 &p : pixels) {
        data.mask.set(int(p.x), int(p.y), 0.0);
        data.smoothed.set(int(p.x), int(p.y), p.z);
    }
    data.makeGroups();
}

double distance(double x0, double y0, double x1, double y1) { return std::hypot(x1 - x0, y1 - y0); }

// A detector-like image: background slope, a ring, a spot, each well above the threshold after the
// background is removed.
std::vector<double> syntheticImage(int w, int h, double rcx, double rcy, double rr, double sx, double sy)
{
    std::vector<double> v(size_t(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dr = distance(x, y, rcx, rcy) - rr;
            const double ds = distance(x, y, sx, sy);
            v[size_t(y * w + x)] = 20 + 0.05 * x + 0.03 * y + 60 * std::exp(-0.5 * dr * dr / 2.0)
                                 + 400 * std::exp(-0.5 * ds * ds / 1.5);
        }
    return v;
}

void runChain(ImgData &data)
{
    data.boxMean(data.orig, data.smoothed, 5);
    data.boxMin(data.smoothed, data.areaMin, 10);
    data.boxMean(data.areaMin, data.smoothed2, 5);
    data.subtract(1);
    data.threshold(2);
    data.makeGroups();
}

// The searches as a plain reading of their rules: the candidates copied group by group, each pick one
// scan of the list in order that replaces its choice only on a strictly better value.
double dist(const Point3 &a, double x, double y)
{
    const double dx = a.x - x, dy = a.y - y;
    return std::sqrt(dx * dx + dy * dy);
}

template <typename Test>
std::vector<Point3> plainCandidates(const ImgData &data, Test test)
{
    std::vector<Point3> c;
    for (const std::vector<Point3> &g : data.groups)
        if (std::any_of(g.begin(), g.end(), test))
            c.insert(c.end(), g.begin(), g.end());
    return c;
}

template <typename Key>
size_t plainPick(const std::vector<Point3> &c, size_t from, double start, bool greater, Key key)
{
    size_t best = c.size();
    double value = start;
    for (size_t i = from; i < c.size(); ++i) {
        const double v = key(c[i]);
        if (greater ? v > value : v < value) {
            value = v;
            best = i;
        }
    }
    return best;
}

struct PlainFit
{
    ObjectFit fit{0, 0, 0, 0};
    std::vector<Point3> points;
};

PlainFit plainRing(const std::vector<Point3> &c)
{
    PlainFit out;
    if (c.empty())
        return out;
    auto orFirst = [&c](size_t i) { return c[i < c.size() ? i : 0]; };
    const Point3 p0 = orFirst(plainPick(c, 0, -1e300, true, [](const Point3 &q) { return q.z; }));
    const Point3 p1 = orFirst(plainPick(c, 1, dist(c[0], p0.x, p0.y) * c[0].z, true,
                                        [&](const Point3 &q) { return dist(q, p0.x, p0.y) * q.z; }));
    const Point3 p2 = orFirst(plainPick(c, 1, dist(c[0], p1.x, p1.y) * c[0].z, true, [&](const Point3 &q) {
        const bool skip = (q.x == p0.x && q.y == p0.y) || dist(q, p0.x, p0.y) < 50;
        return skip ? std::nan("") : dist(q, p1.x, p1.y) * q.z;
    }));
    const Point3 m = orFirst(plainPick(c, 0, 1e300, false,
                                       [&](const Point3 &q) { return dist(q, (p1.x + p2.x) / 2, (p1.y + p2.y) / 2); }));
    const size_t i3 = plainPick(c, 0, m.z, true, [&](const Point3 &q) { return dist(q, m.x, m.y) < 50 ? q.z : std::nan(""); });
    const Point3 p3 = i3 < c.size() ? c[i3] : m;
    struct Circle { bool valid; double x, y, r; };
    auto through = [](const Point3 &a, const Point3 &b, const Point3 &q) {
        Circle k{!(a.x == b.x && a.y == b.y) && !(q.x == b.x && q.y == b.y), 0, 0, 0};
        double a1 = std::atan2(b.x - a.x, -(b.y - a.y)), a2 = std::atan2(q.x - b.x, -(q.y - b.y));
        if (a1 == a2) {
            a1 += 0.01;
            a2 -= 0.01;
        }
        double d = std::cos(a1) * std::sin(a2) - std::sin(a1) * std::cos(a2);
        if (d == 0) {
            k.valid = false;
            d = 0.01;
        }
        const double m1x = (a.x + b.x) / 2, m1y = (a.y + b.y) / 2, m2x = (b.x + q.x) / 2, m2y = (b.y + q.y) / 2;
        const double s = ((m2x - m1x) * std::sin(a2) - std::cos(a2) * (m2y - m1y)) / d;
        k.x = m1x + s * std::cos(a1);
        k.y = m1y + s * std::sin(a1);
        k.r = dist(b, k.x, k.y);
        return k;
    };
    auto residual = [&c](const Circle &k) {
        double s = 0;
        for (const Point3 &q : c)
            s += (dist(q, k.x, k.y) - k.r) * (dist(q, k.x, k.y) - k.r);
        return s;
    };
    const Circle c1 = through(p0, p1, p2), c2 = through(p0, p1, p3);
    if (!c1.valid && !c2.valid) {
        out.fit = ObjectFit{0, 0, 0, 1};
        return out;
    }
    const bool first = c1.valid && c2.valid ? residual(c1) < residual(c2) : c1.valid;
    const Circle &k = first ? c1 : c2;
    out.fit = ObjectFit{k.x, k.y, 0, k.r};
    out.points = {p0, p1, first ? p2 : p3};
    return out;
}

PlainFit plainSpot(const std::vector<Point3> &c)
{
    PlainFit out;
    if (c.empty())
        return out;
    auto farthest = [&c](const Point3 &p) {
        const size_t i = plainPick(c, 0, -1e300, true, [&](const Point3 &q) { return dist(q, p.x, p.y); });
        return c[i < c.size() ? i : 0];
    };
    Point3 s0 = c[0], s1 = farthest(s0), s2 = farthest(s1);
    for (int i = 0; i < 100 && !(s2.x == s0.x && s2.y == s0.y); ++i) {
        s0 = s1;
        s1 = s2;
        s2 = farthest(s1);
    }
    out.points = {s1, s2};
    out.fit = ObjectFit{(s1.x + s2.x) / 2, (s1.y + s2.y) / 2, (s1.z + s2.z) / 2, dist(s1, s2.x, s2.y) / 2};
    return out;
}

// A hash of the pixel, the same on every run.
uint32_t pixelHash(int x, int y, uint32_t seed)
{
    uint32_t v = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ seed * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    return v ^ (v >> 15);
}

} // namespace

class TestObjectSearch : public QObject
{
    Q_OBJECT

private slots:
    void candidatesStrictlyInside_data();
    void candidatesStrictlyInside();
    void nearSearchTests();
    void ringThroughThreeKnownPixels();
    void equalValuesTakeTheEarlier();
    void degenerateRing();
    void noCandidates();
    void spotOfOnePixel();
    void spotWalk();
    void integrationBandAndDisk_data();
    void integrationBandAndDisk();
    void firstImageNearSearchRunsOnTheBox_data();
    void firstImageNearSearchRunsOnTheBox();
    void syntheticRingAndSpot_data();
    void syntheticRingAndSpot();
    void fadingObjectIsFoundAgain_data();
    void fadingObjectIsFoundAgain();
    void failedFitIsNotFound_data();
    void failedFitIsNotFound();
    void noiseThreshold_data();
    void noiseThreshold();
    void searchesMatchPlainScans_data();
    void searchesMatchPlainScans();
    void listsHandedAway_data();
    void listsHandedAway();
};

void TestObjectSearch::candidatesStrictlyInside_data()
{
    QTest::addColumn<double>("px");
    QTest::addColumn<double>("py");
    QTest::addColumn<bool>("candidate");
    QTest::newRow("row 0") << 4.0 << 0.0 << false;
    QTest::newRow("column 0") << 0.0 << 4.0 << false;
    QTest::newRow("last row") << 4.0 << 9.0 << true;
    QTest::newRow("inside") << 1.0 << 1.0 << true;
}

void TestObjectSearch::candidatesStrictlyInside()
{
    QFETCH(double, px);
    QFETCH(double, py);
    QFETCH(bool, candidate);
    ImgData data;
    setPixels(data, 10, 10, {Point3{px, py, 7}});
    data.searchRing(SearchRect{0, 0, 10, 10});   // the whole image
    QCOMPARE(data.candidates().size(), size_t(candidate ? 1 : 0));
    data.searchSpot(SearchRect{0, 0, 10, 10});
    QCOMPARE(data.candidates().size(), size_t(candidate ? 1 : 0));
    // A box whose edge runs through the pixel does not take it either.
    data.searchSpot(SearchRect{px, 0, 5, 10});
    QVERIFY(data.candidates().empty());
}

void TestObjectSearch::nearSearchTests()
{
    ImgData data;
    // Three groups at distances 10 (on the ring), 14 and 3 from (20, 20).
    setPixels(data, 40, 40, {Point3{30, 20, 1}, Point3{31, 21, 2}, Point3{20, 34, 3}, Point3{23, 20, 4}});
    const ObjectFit last{20, 20, 0, 10};
    data.searchRingNear(last, 4);                 // |d - 10| < 2: the first group only, both its pixels
    QCOMPARE(data.candidates().size(), size_t(2));
    QCOMPARE(data.candidates()[1].z, 2.0);
    data.searchSpotNear(last, 4.5);               // d < 14.5: all three groups
    QCOMPARE(data.candidates().size(), size_t(4));
    data.searchSpotNear(last, 3.9);               // d < 13.9: not the one at 14
    QCOMPARE(data.candidates().size(), size_t(3));
}

void TestObjectSearch::ringThroughThreeKnownPixels()
{
    ImgData data;
    // P0 is the brightest; P1 the farthest from it by distance x value; P2 the farthest-weighted from
    // P1 among pixels at least 50 from P0.
    const Point3 a{150, 100, 50}, b{100, 150, 20}, c{50, 100, 30}, d{150, 102, 10};
    const std::vector<Point3> cands = {b, a, c, d};
    const ObjectFit fit = data.fitRing(cands);
    QCOMPARE(data.ringPoints.size(), size_t(3));
    QCOMPARE(data.ringPoints[0].x, a.x);
    QCOMPARE(data.ringPoints[1].x, c.x);
    QCOMPARE(data.ringPoints[2].y, b.y);
    QCOMPARE(fit.z, 0.0);
    for (const Point3 &p : {a, b, c})
        QVERIFY(std::abs(distance(p.x, p.y, fit.x, fit.y) - fit.r) < 1e-9);
    QVERIFY(std::abs(fit.x - 100) < 1e-9 && std::abs(fit.y - 100) < 1e-9 && std::abs(fit.r - 50) < 1e-9);
}

void TestObjectSearch::equalValuesTakeTheEarlier()
{
    ImgData data;
    // Two pixels share the largest value: the earlier one in list order is P0.
    const std::vector<Point3> cands = {Point3{10, 60, 5}, Point3{80, 80, 9}, Point3{60, 10, 9}, Point3{5, 5, 1}};
    data.fitRing(cands);
    QVERIFY(!data.ringPoints.empty());
    QCOMPARE(data.ringPoints[0].x, 80.0);
    const std::vector<Point3> swapped = {Point3{10, 60, 5}, Point3{60, 10, 9}, Point3{80, 80, 9}, Point3{5, 5, 1}};
    data.fitRing(swapped);
    QCOMPARE(data.ringPoints[0].x, 60.0);
}

void TestObjectSearch::degenerateRing()
{
    ImgData data;
    data.ringPoints = {Point3{1, 1, 1}};
    QTest::ignoreMessage(QtDebugMsg, "both of 2 trys to find circles were false");
    const ObjectFit fit = data.fitRing({Point3{7, 7, 3}});
    QCOMPARE(fit.x, 0.0);
    QCOMPARE(fit.y, 0.0);
    QCOMPARE(fit.z, 0.0);
    QCOMPARE(fit.r, 1.0);
    QVERIFY(data.ringPoints.empty());
}

void TestObjectSearch::noCandidates()
{
    ImgData data;
    setPixels(data, 10, 10, {});
    data.ringPoints = {Point3{1, 1, 1}};
    data.spotPoints = {Point3{2, 2, 2}};
    data.searchRing(SearchRect{0, 0, 10, 10});
    QCOMPARE(data.ring.r, 0.0);
    QVERIFY(data.ringPoints.empty());
    data.searchSpot(SearchRect{0, 0, 10, 10});
    QCOMPARE(data.spot.r, 0.0);
    QCOMPARE(data.spot.x, 0.0);
    QCOMPARE(data.spotPoints.size(), size_t(1));   // the previous spot's end points stay
}

void TestObjectSearch::spotOfOnePixel()
{
    ImgData data;
    const ObjectFit fit = data.fitSpot({Point3{4, 6, 9}});
    QCOMPARE(fit.x, 4.0);
    QCOMPARE(fit.y, 6.0);
    QCOMPARE(fit.z, 9.0);
    QCOMPARE(fit.r, 0.0);
    QCOMPARE(data.spotPoints.size(), size_t(2));
}

void TestObjectSearch::spotWalk()
{
    ImgData data;
    // From the first pixel the walk goes to (10, 0), then to (0, 8), then from there to (10, 0), where
    // the walk before last started: the end points are (0, 8) and (10, 0).
    const ObjectFit fit = data.fitSpot({Point3{2, 2, 1}, Point3{10, 0, 3}, Point3{0, 8, 5}, Point3{5, 4, 1}});
    QCOMPARE(data.spotPoints[0].y, 8.0);
    QCOMPARE(data.spotPoints[1].x, 10.0);
    QCOMPARE(fit.x, 5.0);
    QCOMPARE(fit.y, 4.0);
    QCOMPARE(fit.z, 4.0);
    QCOMPARE(fit.r, distance(10, 0, 0, 8) / 2);
}

void TestObjectSearch::integrationBandAndDisk_data()
{
    QTest::addColumn<bool>("ring");
    QTest::addColumn<double>("t");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<double>("r");
    QTest::newRow("ring t 4") << true << 4.0 << 31 << 27 << 15.3 << 12.6 << 6.5;
    QTest::newRow("ring t 0") << true << 0.0 << 31 << 27 << 15.3 << 12.6 << 6.5;
    QTest::newRow("spot t 2") << false << 2.0 << 31 << 27 << 15.3 << 12.6 << 6.5;
    QTest::newRow("spot t 0") << false << 0.0 << 31 << 27 << 15.3 << 12.6 << 6.5;
    QTest::newRow("wide ring") << true << 20.0 << 301 << 257 << 140.37 << 120.5 << 100.25;
    QTest::newRow("ring centre outside") << true << 7.0 << 301 << 257 << -40.5 << 300.0 << 180.0;
    QTest::newRow("band wider than radius") << true << 30.0 << 101 << 97 << 50.0 << 48.0 << 8.0;
    QTest::newRow("no ring found") << true << 20.0 << 101 << 97 << 0.0 << 0.0 << 0.0;
    QTest::newRow("wide spot") << false << 20.0 << 301 << 257 << 140.37 << 120.5 << 100.25;
}

void TestObjectSearch::integrationBandAndDisk()
{
    QFETCH(bool, ring);
    QFETCH(double, t);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(double, r);
    ImgData data;
    setPixels(data, w, h, {});
    const ObjectFit obj{cx, cy, 0, r};
    std::fill(data.sumUpArea.values.begin(), data.sumUpArea.values.end(), 1.0);   // from an earlier run
    double want = 0;
    std::vector<double> area(size_t(w * h), 0.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d2 = (x - obj.x) * (x - obj.x) + (y - obj.y) * (y - obj.y);
            const bool in = ring ? (obj.r - t / 2) * (obj.r - t / 2) < d2 && d2 < (obj.r + t / 2) * (obj.r + t / 2)
                                 : d2 < (obj.r + t) * (obj.r + t);
            data.orig.set(x, y, 5.0 + x % 7);   // A - D = 4 + x % 7
            if (in) {
                want += 4.0 + x % 7;
                area[size_t(y * w + x)] = 1.0;
            }
        }
    if (ring)
        data.integrateRing(t, obj);
    else
        data.integrateSpot(t, obj);
    QCOMPARE(data.sumUpArea.values, area);
    QCOMPARE(ring ? data.ringSum : data.spotSum, want);   // sums of small integers: exact in any order
    if (ring && t == 0)
        QCOMPARE(data.ringSum, 0.0);
    if (!ring)
        QVERIFY(data.spotSum > 0);
}

void TestObjectSearch::firstImageNearSearchRunsOnTheBox_data()
{
    QTest::addColumn<bool>("ring");
    QTest::newRow("ring") << true;
    QTest::newRow("spot") << false;
}

void TestObjectSearch::firstImageNearSearchRunsOnTheBox()
{
    QFETCH(bool, ring);
    ImgData data;
    setPixels(data, 60, 60, {Point3{10, 30, 5}, Point3{50, 30, 4}, Point3{30, 10, 3}, Point3{30, 50, 2}});
    ObjectFit last{0, 0, 0, 1};
    double lastThickness = -1;
    // "near by Last Object" with no previous object: the region (all 0) means the whole image.
    data.searchObject(ring, false, 0, 0, 0, 0, 6, last, lastThickness);
    QCOMPARE(data.candidates().size(), size_t(4));
    const ObjectFit found = ring ? data.ring : data.spot;
    QCOMPARE(last.x, found.x);
    QCOMPARE(last.r, found.r);
    QCOMPARE(lastThickness, 6.0);
    QVERIFY(std::abs(found.x - 30) < 1e-9 && std::abs(found.y - 30) < 1e-9 && std::abs(found.r - 20) < 1e-9);
    QVERIFY((ring ? data.ringSum : data.spotSum) > 0);

    // The next run follows the object; a box that holds nothing is not looked at.
    // (30, 33) lies near the spot's centre but far from the ring's band.
    setPixels(data, 60, 60, {Point3{12, 30, 5}, Point3{50, 30, 4}, Point3{30, 12, 3}, Point3{30, 50, 2}, Point3{30, 33, 9}});
    data.searchObject(ring, false, 1, 1, 2, 2, 6, last, lastThickness);
    QCOMPARE(data.candidates().size(), size_t(ring ? 4 : 5));
    // In the selected box only the box counts.
    data.searchObject(ring, true, 40, 20, 15, 15, 6, last, lastThickness);
    QCOMPARE(data.candidates().size(), size_t(1));
    QCOMPARE(data.candidates()[0].x, 50.0);
}

void TestObjectSearch::syntheticRingAndSpot_data()
{
    QTest::addColumn<int>("level");
    QTest::newRow("level 3") << 3;
    QTest::newRow("level 1") << 1;
}

void TestObjectSearch::syntheticRingAndSpot()
{
    QFETCH(int, level);
    const int w = 160, h = 140;
    const double rcx = 70.4, rcy = 66.7, rr = 40, sx = 140.2, sy = 20.6;
    ImgData data;
    data.level = level;
    data.setImage(syntheticImage(w, h, rcx, rcy, rr, sx, sy), w, h);
    runChain(data);

    ObjectFit lastRing{0, 0, 0, 1};
    double lastRingThickness = -1;
    data.searchObject(true, false, 10, 10, 120, 120, 8, lastRing, lastRingThickness);
    QVERIFY2(std::abs(data.ring.x - rcx) < 2 && std::abs(data.ring.y - rcy) < 2 && std::abs(data.ring.r - rr) < 2,
             qPrintable(QString("ring (%1, %2) r %3").arg(data.ring.x).arg(data.ring.y).arg(data.ring.r)));
    QCOMPARE(data.ringPoints.size(), size_t(3));
    QVERIFY(data.ringSum > 0);

    ObjectFit lastSpot{0, 0, 0, 1};
    double lastSpotThickness = -1;
    data.searchObject(false, true, 125, 5, 30, 30, 3, lastSpot, lastSpotThickness);
    QVERIFY2(std::abs(data.spot.x - sx) < 2 && std::abs(data.spot.y - sy) < 2 && data.spot.r > 0 && data.spot.r < 10,
             qPrintable(QString("spot (%1, %2) r %3").arg(data.spot.x).arg(data.spot.y).arg(data.spot.r)));
    QVERIFY(data.spotSum > 0);

    // The next image, the ring moved by a pixel: followed without a box.
    data.setImage(syntheticImage(w, h, rcx + 1, rcy, rr, sx, sy), w, h);
    runChain(data);
    data.searchObject(true, false, 0, 0, 0, 0, 8, lastRing, lastRingThickness);
    QVERIFY(std::abs(data.ring.x - rcx - 1) < 2 && std::abs(data.ring.r - rr) < 2);
    QVERIFY(data.ringSum > 0);
}

void TestObjectSearch::fadingObjectIsFoundAgain_data()
{
    QTest::addColumn<bool>("ring");
    QTest::addColumn<int>("fit");
    for (bool ring : {true, false})
        for (ObjectOptions::Fit fit : {ObjectOptions::Fit::ThreePoints, ObjectOptions::Fit::Robust})
            QTest::addRow("%s, %s", ring ? "ring" : "spot", fit == ObjectOptions::Fit::Robust ? "Robust" : "3 points")
                << ring << int(fit);
}

// "near by Last Object" through an image where the object has faded out: that image reports nothing
// found, and the next one is searched in the box again, so the object is found when it comes back.
void TestObjectSearch::fadingObjectIsFoundAgain()
{
    QFETCH(bool, ring);
    QFETCH(int, fit);
    const int w = 160, h = 140;
    const double rcx = 70.4, rcy = 66.7, rr = 40, sx = 140.2, sy = 20.6;
    ImgData data;
    data.options.fit = ObjectOptions::Fit(fit);
    ObjectFit last{0, 0, 0, 1};
    double lastThickness = -1;
    const double bx = ring ? 10 : 125, by = ring ? 10 : 5, bw = ring ? 120 : 30;
    auto search = [&] { data.searchObject(ring, false, bx, by, bw, bw, ring ? 8 : 3, last, lastThickness); };
    auto foundHere = [&] {
        const ObjectFit &o = ring ? data.ring : data.spot;
        return (ring ? data.ringFound : data.spotFound)
               && std::hypot(o.x - (ring ? rcx : sx), o.y - (ring ? rcy : sy)) < 2;
    };

    data.setImage(syntheticImage(w, h, rcx, rcy, rr, sx, sy), w, h);
    runChain(data);
    search();
    QVERIFY(foundHere());
    QVERIFY(lastThickness > 0);

    data.setImage(std::vector<double>(size_t(w * h), 20.0), w, h);   // background only
    runChain(data);
    search();
    QVERIFY(!(ring ? data.ringFound : data.spotFound));
    QCOMPARE(lastThickness, -1.0);

    data.setImage(syntheticImage(w, h, rcx, rcy, rr, sx, sy), w, h);
    runChain(data);
    search();
    QVERIFY2(foundHere(), qPrintable(QStringLiteral("(%1, %2) r %3")
                                         .arg((ring ? data.ring : data.spot).x)
                                         .arg((ring ? data.ring : data.spot).y)
                                         .arg((ring ? data.ring : data.spot).r)));
    QVERIFY(lastThickness > 0);
}

void TestObjectSearch::failedFitIsNotFound_data()
{
    QTest::addColumn<int>("fit");
    QTest::newRow("3 points") << int(ObjectOptions::Fit::ThreePoints);
    QTest::newRow("Robust") << int(ObjectOptions::Fit::Robust);
}

// One candidate pixel makes no circle: the ring is not found, and the next search starts afresh.
void TestObjectSearch::failedFitIsNotFound()
{
    QFETCH(int, fit);
    ImgData data;
    data.options.fit = ObjectOptions::Fit(fit);
    setPixels(data, 20, 20, {Point3{7, 7, 3}});
    ObjectFit last{0, 0, 0, 1};
    double lastThickness = 5;
    if (fit == int(ObjectOptions::Fit::ThreePoints))
        QTest::ignoreMessage(QtDebugMsg, "both of 2 trys to find circles were false");
    data.searchObject(true, true, 0, 0, 20, 20, 6, last, lastThickness);
    QVERIFY(!data.ringFound);
    QVERIFY(data.ringPoints.empty());
    QCOMPARE(lastThickness, -1.0);
    // A new image has no ring yet, but nothing failed on it.
    data.setImage(std::vector<double>(400, 1.0), 20, 20);
    QVERIFY(data.ringFound);
    QCOMPARE(data.ringSum, 0.0);
}

void TestObjectSearch::noiseThreshold_data()
{
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<double>("k");
    QTest::addColumn<double>("want");
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    // Median 5, absolute deviations 0 1 1 2 2 3 3 4 4: MAD 2.
    QTest::newRow("1..9") << std::vector<double>{9, 1, 8, 2, 7, 3, 6, 4, 5} << 5.0 << 5 + 5 * 1.4826 * 2;
    QTest::newRow("not finite left out") << std::vector<double>{9, nan, 1, 8, inf, 2, 7, 3, 6, 4, 5, -inf} << 2.0
                                         << 5 + 2 * 1.4826 * 2;
    // Even count: medians are the means of the middle pair (2.5; deviations 0.5 0.5 1.5 1.5: 1).
    QTest::newRow("even") << std::vector<double>{4, 1, 3, 2} << 1.0 << 2.5 + 1.4826;
    // A bright minority does not move it.
    QTest::newRow("outliers") << std::vector<double>{0, 0, 0, 1, -1, 0, 1e6, 1e6} << 3.0 << 0.0 + 3 * 1.4826 * 0.5;
    QTest::newRow("nothing finite") << std::vector<double>{nan, nan} << 5.0 << 0.0;
}

void TestObjectSearch::noiseThreshold()
{
    QFETCH(std::vector<double>, values);
    QFETCH(double, k);
    QFETCH(double, want);
    ImgPlane e;
    e.values = values;
    e.width = int(values.size());
    e.height = 1;
    e.count = e.width;
    NoiseThreshold th;
    QVERIFY2(std::abs(th.of(e, k) - want) < 1e-12, qPrintable(QString::number(th.of(e, k), 'g', 17)));
}

void TestObjectSearch::searchesMatchPlainScans_data()
{
    QTest::addColumn<bool>("ring");
    QTest::addColumn<int>("where");   // 0 whole image, 1 a box, 2 near the last object
    QTest::addColumn<int>("levels");  // B takes this many values: few make many equal candidates
    QTest::addColumn<int>("threads");
    for (bool ring : {true, false})
        for (int where : {0, 1, 2})
            for (int levels : {3, 1000000})
                for (int threads : {1, 3, 16})
                    QTest::addRow("%s, %s, %d values, %d threads", ring ? "ring" : "spot",
                                  where == 0 ? "whole" : where == 1 ? "box" : "near", levels, threads)
                        << ring << where << levels << threads;
}

// The searches read the groups' lists in place, pick in chunks on the pool and find the groups near
// the last object from the label plane; they must choose what plain scans of the copied candidate
// list choose, on an image with one group spread over most of it beside many small ones (more
// candidates than one chunk of the picks holds), equal values included.
void TestObjectSearch::searchesMatchPlainScans()
{
    QFETCH(bool, ring);
    QFETCH(int, where);
    QFETCH(int, levels);
    QFETCH(int, threads);
    Parallel::setThreads(threads);
    const int w = 420, h = 330;
    ImgData data;
    data.level = 3;
    data.setImage(std::vector<double>(size_t(w * h), 5.0), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            data.mask.set(x, y, pixelHash(x, y, 1) % 100 < 62 ? 0.0 : 1.0);
            data.smoothed.set(x, y, 1 + double(pixelHash(x, y, 2) % uint32_t(levels)) / 7);
        }
    data.makeGroups();
    QVERIFY(data.groupTable.size() > 1 && data.groupTable[0].z > 40000);

    const ObjectFit last{190.5, 170.25, 0, 120};
    const double t = 9;
    const SearchRect box = where == 0 ? SearchRect{0, 0, double(w), double(h)} : SearchRect{60.5, 40, 150, 90};
    std::vector<Point3> c;
    if (where == 2 && ring) {
        data.searchRingNear(last, t);
        c = plainCandidates(data, [&](const Point3 &p) { return std::abs(dist(p, last.x, last.y) - last.r) < t / 2; });
    } else if (where == 2) {
        data.searchSpotNear(last, t);
        c = plainCandidates(data, [&](const Point3 &p) { return dist(p, last.x, last.y) < t + last.r; });
    } else {
        if (ring)
            data.searchRing(box);
        else
            data.searchSpot(box);
        c = plainCandidates(data, [&](const Point3 &p) {
            return box.x < p.x && p.x < box.x + box.w && box.y < p.y && p.y < box.y + box.h;
        });
    }
    QVERIFY(!c.empty());
    QCOMPARE(data.candidates().size(), c.size());
    QVERIFY(std::memcmp(data.candidates().data(), c.data(), c.size() * sizeof(Point3)) == 0);
    const PlainFit want = ring ? plainRing(c) : plainSpot(c);
    const ObjectFit &got = ring ? data.ring : data.spot;
    const std::vector<Point3> &points = ring ? data.ringPoints : data.spotPoints;
    QCOMPARE(got.x, want.fit.x);
    QCOMPARE(got.y, want.fit.y);
    QCOMPARE(got.z, want.fit.z);
    QCOMPARE(got.r, want.fit.r);
    QCOMPARE(points.size(), want.points.size());
    for (size_t i = 0; i < points.size(); ++i)
        QVERIFY2(points[i].x == want.points[i].x && points[i].y == want.points[i].y && points[i].z == want.points[i].z,
                 qPrintable(QString("point %1").arg(i)));
    Parallel::setThreads(0);
}

void TestObjectSearch::listsHandedAway_data()
{
    QTest::addColumn<bool>("ring");
    QTest::newRow("ring") << true;
    QTest::newRow("spot") << false;
}

// A viewer's analysis state hands its pixel lists to its worker and keeps the label plane: a search
// there finds no candidates (the lists are gone) instead of taking the plane's numbers for groups.
void TestObjectSearch::listsHandedAway()
{
    QFETCH(bool, ring);
    ImgData data;
    // Groups near (20, 20), and far from it a block with more pixels than the band around it holds.
    std::vector<Point3> pixels = {Point3{30, 20, 1}, Point3{31, 21, 2}, Point3{20, 34, 3}, Point3{23, 20, 4}};
    for (int y = 90; y < 190; ++y)
        for (int x = 90; x < 190; ++x)
            pixels.push_back(Point3{double(x), double(y), 1});
    setPixels(data, 200, 200, pixels);
    data.groups.clear();
    const ObjectFit last{20, 20, 0, 10};
    if (ring)
        data.searchRingNear(last, 4);
    else
        data.searchSpotNear(last, 4.5);
    QVERIFY(data.candidates().empty());
    QCOMPARE((ring ? data.ring : data.spot).r, 0.0);
}

QTEST_GUILESS_MAIN(TestObjectSearch)
#include "tst_objectsearch.moc"
