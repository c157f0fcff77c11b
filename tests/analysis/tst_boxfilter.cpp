// Box mean and box minimum at every acceleration level against a brute-force window search, and the
// simple chain steps built on them.
#include "ImgData.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <random>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

ImgPlane makePlane(int w, int h, const std::vector<double> &v)
{
    ImgPlane p;
    p.resize(w, h);
    p.values = v;
    return p;
}

// Random values; with `special` a share of NaN, +inf and -inf, and with `huge` values of 1e200, which
// lie above the minimum's start value and must never be its result.
ImgPlane randomPlane(int w, int h, unsigned seed, bool special, bool huge = false)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> val(-1000.0, 1000.0);
    std::uniform_int_distribution<int> pick(0, 19);
    std::vector<double> v(size_t(w) * size_t(h));
    for (double &x : v) {
        x = val(rng);
        if (special) {
            switch (pick(rng)) {
            case 0: x = NaN; break;
            case 1: x = Inf; break;
            case 2: x = -Inf; break;
            case 3: x = huge ? 1e200 : x; break;
            default: break;
            }
        }
    }
    return makePlane(w, h, v);
}

// The window definitions written out once more, independently of the library.
double bruteMean(const ImgPlane &p, int x, int y, int n)
{
    double sum = 0;
    int count = 0;
    for (int yy = y - n; yy <= y + n; ++yy)
        for (int xx = x - n; xx <= x + n; ++xx)
            if (p.inside(xx, yy)) {
                sum += p.at(xx, yy);
                ++count;
            }
    return sum / count;
}

double bruteMin(const ImgPlane &p, int x, int y, int n)
{
    double m = 3e100;
    for (int yy = y - n; yy <= y + n; ++yy)
        for (int xx = x - n; xx <= x + n; ++xx)
            if (p.inside(xx, yy) && p.at(xx, yy) < m)
                m = p.at(xx, yy);
    return m;
}

double maxFinite(const ImgPlane &p)
{
    double m = 1;
    for (double v : p.values)
        if (std::isfinite(v) && std::abs(v) < 1e100)
            m = std::max(m, std::abs(v));
    return m;
}

} // namespace

class TestBoxFilter : public QObject
{
    Q_OBJECT

private slots:
    void levelsMatchBruteForce_data();
    void levelsMatchBruteForce();
    void averagingCounts_data();
    void averagingCounts();
    void zeroHalfWidthCopies_data();
    void zeroHalfWidthCopies();
    void sameSourceAndDestination();
    void largeImageLevelsAgree();
    void subtractAndThreshold_data();
    void subtractAndThreshold();
    void setImageClearsOneImagesState();
    void takeImageDropsDerivedPlanes_data();
    void takeImageDropsDerivedPlanes();
    void stepsReadDroppedPlanesAsZero_data();
    void stepsReadDroppedPlanesAsZero();
    void levelsEqualDirectLevelExactly_data();
    void levelsEqualDirectLevelExactly();
    void factsThatDoNotHoldAreCaught_data();
    void factsThatDoNotHoldAreCaught();
};

void TestBoxFilter::levelsMatchBruteForce_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("n");
    QTest::addColumn<bool>("special");
    struct Row { const char *name; int w, h, n; };
    const Row rows[] = {
        {"1x1 n1", 1, 1, 1},     {"1x1 n5", 1, 1, 5},     {"1x17 n2", 1, 17, 2},   {"17x1 n3", 17, 1, 3},
        {"13x7 n1", 13, 7, 1},   {"13x7 n2", 13, 7, 2},   {"31x29 n5", 31, 29, 5}, {"29x31 n10", 29, 31, 10},
        {"5x3 n40", 5, 3, 40},   {"3x11 n6", 3, 11, 6},   {"37x2 n7", 37, 2, 7},   {"64x53 n3", 64, 53, 3},
        {"23x19 n11", 23, 19, 11},
    };
    for (const Row &r : rows) {
        QTest::newRow(r.name) << r.w << r.h << r.n << false;
        QTest::newRow((QByteArray(r.name) + " nan/inf").constData()) << r.w << r.h << r.n << true;
    }
}

void TestBoxFilter::levelsMatchBruteForce()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, n);
    QFETCH(bool, special);
    const unsigned seed = unsigned(w * 1000 + h * 10 + n);
    const ImgPlane src = randomPlane(w, h, seed, special);
    const ImgPlane srcHuge = randomPlane(w, h, seed, special, special);
    const double tol = 1e-12 * maxFinite(src);
    ImgData data;
    for (int level = 0; level <= 3; ++level) {
        data.level = level;
        ImgPlane mean, minimum;
        data.boxMean(src, mean, n);
        data.boxMin(srcHuge, minimum, n);
        QCOMPARE(mean.width, w);
        QCOMPARE(mean.height, h);
        QCOMPARE(minimum.count, w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double want = bruteMean(src, x, y, n), got = mean.at(x, y);
                const bool same = std::isnan(want) ? std::isnan(got)
                                : std::isinf(want) ? got == want
                                                   : std::abs(got - want) <= tol;
                if (!same)
                    QFAIL(qPrintable(QString("mean level %1 at (%2, %3): %4, expected %5")
                                         .arg(level).arg(x).arg(y).arg(got, 0, 'g', 17).arg(want, 0, 'g', 17)));
                if (minimum.at(x, y) != bruteMin(srcHuge, x, y, n))
                    QFAIL(qPrintable(QString("minimum level %1 at (%2, %3): %4, expected %5")
                                         .arg(level).arg(x).arg(y).arg(minimum.at(x, y)).arg(bruteMin(srcHuge, x, y, n))));
            }
    }
}

void TestBoxFilter::averagingCounts_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<double>("divisor");
    QTest::newRow("corner") << 0 << 0 << 4.0;
    QTest::newRow("other corner") << 4 << 4 << 4.0;
    QTest::newRow("top edge") << 2 << 0 << 6.0;
    QTest::newRow("left edge") << 0 << 3 << 6.0;
    QTest::newRow("inside") << 2 << 2 << 9.0;
}

void TestBoxFilter::averagingCounts()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(double, divisor);
    // One bright pixel: the mean there shows how many pixels the clipped window holds.
    ImgPlane src;
    src.resize(5, 5);
    src.set(x, y, 72.0);
    ImgData data;
    for (int level = 0; level <= 3; ++level) {
        data.level = level;
        ImgPlane dst;
        data.boxMean(src, dst, 1);
        QCOMPARE(dst.at(x, y), 72.0 / divisor);
    }
}

void TestBoxFilter::zeroHalfWidthCopies_data()
{
    QTest::addColumn<int>("level");
    for (int level = 0; level <= 3; ++level)
        QTest::newRow(qPrintable(QString("level %1").arg(level))) << level;
}

void TestBoxFilter::zeroHalfWidthCopies()
{
    QFETCH(int, level);
    const ImgPlane src = makePlane(3, 2, {1.5, NaN, Inf, -Inf, 1e200, -2});
    ImgData data;
    data.level = level;
    ImgPlane mean, minimum;
    data.boxMean(src, mean, 0);
    data.boxMin(src, minimum, 0);
    for (int i = 0; i < 6; ++i) {
        const double v = src.values[size_t(i)];
        QVERIFY(std::isnan(v) ? std::isnan(mean.values[size_t(i)]) : mean.values[size_t(i)] == v);
        QVERIFY(std::isnan(v) ? std::isnan(minimum.values[size_t(i)]) : minimum.values[size_t(i)] == v);
    }
}

void TestBoxFilter::sameSourceAndDestination()
{
    const ImgPlane src = randomPlane(9, 8, 7, false);
    ImgData data;
    for (int level = 0; level <= 3; ++level) {
        data.level = level;
        ImgPlane expected, inPlace = src;
        data.boxMin(src, expected, 2);
        data.boxMin(inPlace, inPlace, 2);
        QCOMPARE(inPlace.values, expected.values);
    }
}

void TestBoxFilter::largeImageLevelsAgree()
{
    // Rows and columns long enough for the fast paths' blocks, split work and border handling; the
    // direct level is the reference. NaN and infinities sit in a few places, one inside a band of rows
    // that is otherwise finite.
    const int w = 301, h = 263;
    ImgPlane src = randomPlane(w, h, 99, false);
    src.set(0, 0, NaN);
    src.set(150, 130, Inf);
    src.set(151, 131, -Inf);
    src.set(300, 262, NaN);
    src.set(77, 200, Inf);
    ImgData data;
    for (int n : {1, 5, 10, 37}) {
        data.level = 0;
        ImgPlane refMean, refMin;
        data.boxMean(src, refMean, n);
        data.boxMin(src, refMin, n);
        for (int level = 1; level <= 3; ++level) {
            data.level = level;
            ImgPlane mean, minimum;
            data.boxMean(src, mean, n);
            data.boxMin(src, minimum, n);
            QCOMPARE(minimum.values, refMin.values);
            for (size_t i = 0; i < mean.values.size(); ++i) {
                const double want = refMean.values[i], got = mean.values[i];
                const bool same = std::isnan(want) ? std::isnan(got)
                                : std::isinf(want) ? got == want
                                                   : std::abs(got - want) <= 1e-12 * 1000;
                if (!same)
                    QFAIL(qPrintable(QString("n %1 level %2 index %3: %4, expected %5")
                                         .arg(n).arg(level).arg(i).arg(got).arg(want)));
            }
        }
    }
}

void TestBoxFilter::subtractAndThreshold_data()
{
    QTest::addColumn<bool>("fromSmoothed");
    QTest::newRow("E = B - a x D") << true;
    QTest::newRow("E = A - a x D") << false;
}

void TestBoxFilter::subtractAndThreshold()
{
    QFETCH(bool, fromSmoothed);
    ImgData data;
    data.setImage({10, 20, 30, 40}, 2, 2);
    data.smoothed.values = {1, 2, 3, 4};
    data.smoothed2.values = {2, 2, 8, 2};
    data.subtractFromSmoothed = fromSmoothed;
    data.subtract(2);
    const std::vector<double> expected = fromSmoothed ? std::vector<double>{-3, -2, -13, 0}
                                                      : std::vector<double>{6, 16, 14, 36};
    QCOMPARE(data.subtracted.values, expected);
    // F is 1 where Th > E: a value equal to the threshold is at or above it.
    data.threshold(expected[3]);
    QCOMPARE(data.mask.values, (std::vector<double>{expected[0] < expected[3] ? 1.0 : 0.0,
                                                    expected[1] < expected[3] ? 1.0 : 0.0,
                                                    expected[2] < expected[3] ? 1.0 : 0.0, 0.0}));
}

void TestBoxFilter::setImageClearsOneImagesState()
{
    ImgData data;
    data.setImage(std::vector<double>(12, 3.0), 4, 3);
    data.boxMean(data.orig, data.smoothed, 1);
    data.threshold(-1);
    data.makeGroups();
    data.ringPoints = {Point3{1, 2, 3}};
    data.ring = ObjectFit{1, 2, 0, 3};
    data.ringSum = 5;
    data.spot = ObjectFit{4, 5, 6, 7};
    data.spotSum = 8;
    data.spotPoints = {Point3{1, 1, 1}};
    const double *before = data.smoothed.values.data();

    data.setImage(std::vector<double>(12, 1.0), 3, 4);
    QCOMPARE(data.width, 3);
    QCOMPARE(data.height, 4);
    QCOMPARE(data.orig.count, 12);
    for (ImgPlane *p : data.planes) {
        QCOMPARE(p->width, 3);
        QCOMPARE(p->height, 4);
        if (p != &data.orig)
            QCOMPARE(p->values, std::vector<double>(12, 0.0));
    }
    QCOMPARE(data.smoothed.values.data(), before);   // the plane's memory is reused
    QVERIFY(data.groups.empty());
    QVERIFY(data.groupTable.empty());
    QVERIFY(data.ringPoints.empty());
    QCOMPARE(data.ring.r, 0.0);
    QCOMPARE(data.ringSum, 0.0);
    QCOMPARE(data.spot.r, 7.0);
    QCOMPARE(data.spotSum, 8.0);
    QCOMPARE(data.spotPoints.size(), size_t(1));
}

namespace {

// A background slope with two bright spots, so that every step of the chain has something to do.
std::vector<double> spotImage(int w, int h, double base, size_t count)
{
    std::vector<double> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v.push_back(base + 0.5 * x + (std::hypot(x - w / 3.0, y - h / 2.0) < 2.5 ? 90 : 0)
                        + (std::hypot(x - 2 * w / 3.0, y - h / 3.0) < 2 ? 60 : 0));
    v.resize(std::min(v.size(), count));
    return v;
}

void runChain(ImgData &data)
{
    data.boxMean(data.orig, data.smoothed, 2);
    data.boxMin(data.smoothed, data.areaMin, 3);
    data.boxMean(data.areaMin, data.smoothed2, 2);
    data.subtract(1);
    data.threshold(5);
    data.makeGroups();
    ObjectFit last{0, 0, 0, 1};
    double lastT = -1;
    data.searchObject(true, false, 0, 0, 0, 0, 4, last, lastT);
}

void comparePlanes(ImgData &got, ImgData &want)
{
    for (int i = 1; i < want.planes.size(); ++i) {
        QCOMPARE(got.planes[i]->width, want.planes[i]->width);
        QCOMPARE(got.planes[i]->height, want.planes[i]->height);
        QCOMPARE(got.planes[i]->count, want.planes[i]->count);
        QCOMPARE(got.planes[i]->values, want.planes[i]->values);
    }
}

} // namespace

void TestBoxFilter::takeImageDropsDerivedPlanes_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("count");
    // The first image is 24 x 16; the planes' memory is taken back without clearing at the same size.
    QTest::newRow("same size") << 24 << 16 << 24 * 16;
    QTest::newRow("smaller") << 20 << 10 << 200;
    QTest::newRow("larger") << 30 << 20 << 600;
    QTest::newRow("same count, other shape") << 16 << 24 << 24 * 16;
    QTest::newRow("too few values") << 24 << 16 << 100;
}

void TestBoxFilter::takeImageDropsDerivedPlanes()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, count);
    ImgData data;
    data.setImage(spotImage(24, 16, 200, 24 * 16), 24, 16);
    runChain(data);
    QVERIFY(!data.groups.empty());
    QVERIFY(data.ringSum != 0);

    const std::vector<double> image = spotImage(w, h, 10, size_t(count));
    const std::vector<double> previous = data.orig.values;
    std::vector<double> incoming = image;
    data.takeImage(incoming, w, h);
    QCOMPARE(data.orig.values, image);
    QCOMPARE(incoming, previous);   // A's old buffer, handed back for the next conversion
    QCOMPARE(data.width, w);
    QCOMPARE(data.height, h);
    // Every derived plane reads 0, as the zero-filled planes of setImage do; one image's results are gone.
    for (int i = 1; i < data.planes.size(); ++i) {
        const ImgPlane &p = *data.planes[i];
        QVERIFY(data.dropped(p));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                QCOMPARE(p.at(x, y), 0.0);
    }
    QVERIFY(!data.dropped(data.orig));
    QVERIFY(data.groups.empty());
    QVERIFY(data.groupTable.empty());
    QVERIFY(data.ringPoints.empty());
    QCOMPARE(data.ringSum, 0.0);

    // A run writes every plane in full: nothing of the first image's planes shows through.
    ImgData fresh;
    fresh.setImage(image, w, h);
    runChain(data);
    runChain(fresh);
    comparePlanes(data, fresh);
    for (int i = 1; i < data.planes.size(); ++i)
        QVERIFY(!data.dropped(*data.planes[i]));
    QCOMPARE(data.groups.size(), fresh.groups.size());
    QCOMPARE(data.ringSum, fresh.ringSum);
}

void TestBoxFilter::stepsReadDroppedPlanesAsZero_data()
{
    QTest::addColumn<int>("step");
    QTest::newRow("box minimum of B, empty window") << 0;
    QTest::newRow("box mean of C") << 1;
    QTest::newRow("subtract") << 2;
    QTest::newRow("threshold") << 3;
    QTest::newRow("groups") << 4;
    QTest::newRow("integration") << 5;
}

void TestBoxFilter::stepsReadDroppedPlanesAsZero()
{
    // A step that reads a plane no step has written since the new image sees the zeros setImage
    // leaves; afterwards settle() writes the zeros of the planes still dropped.
    QFETCH(int, step);
    const int w = 24, h = 16;
    const std::vector<double> image = spotImage(w, h, 10, size_t(w * h));
    ImgData data;
    data.setImage(spotImage(w, h, 300, size_t(w * h)), w, h);
    runChain(data);
    std::vector<double> incoming = image;
    data.takeImage(incoming, w, h);
    ImgData fresh;
    fresh.setImage(image, w, h);
    for (ImgData *d : {&data, &fresh}) {
        switch (step) {
        case 0: d->boxMin(d->smoothed, d->areaMin, -1); break;
        case 1: d->boxMean(d->areaMin, d->smoothed2, 2); break;
        case 2: d->subtract(2); break;
        case 3: d->threshold(-1); break;
        case 4: d->makeGroups(); break;
        default: d->integrateSpot(3, ObjectFit{12, 8, 0, 4}); break;
        }
    }
    data.settle();
    comparePlanes(data, fresh);
    QCOMPARE(data.groups.size(), fresh.groups.size());
    QCOMPARE(data.spotSum, fresh.spotSum);
}

QTEST_GUILESS_MAIN(TestBoxFilter)
#include "tst_boxfilter.moc"

namespace {

// The chain of one processing run with the same half width n for all three window steps, a = 1.
void runWindowChain(ImgData &data, int level, int n, double th)
{
    data.level = level;
    data.boxMean(data.orig, data.smoothed, n);
    data.boxMin(data.smoothed, data.areaMin, n);
    data.boxMean(data.areaMin, data.smoothed2, n);
    data.subtract(1);
    data.threshold(th);
}

enum ChainImage { Constant, WholeNumbers, Floats };

std::vector<double> chainImage(ChainImage kind, int w, int h, unsigned seed)
{
    std::vector<double> v(size_t(w) * size_t(h), 7.0);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> counts(0, 65535);
    std::uniform_real_distribution<double> floats(-1000.0, 1000.0);
    for (double &x : v) {
        if (kind == WholeNumbers)
            x = counts(rng);
        else if (kind == Floats)
            x = floats(rng);
    }
    return v;
}

// Plane by plane, NaN matching NaN.
void compareExactly(const ImgData &got, const ImgData &ref)
{
    const std::pair<const ImgPlane *, const ImgPlane *> planes[] = {
        {&got.smoothed, &ref.smoothed},     {&got.areaMin, &ref.areaMin}, {&got.smoothed2, &ref.smoothed2},
        {&got.subtracted, &ref.subtracted}, {&got.mask, &ref.mask}};
    const char *names[] = {"B", "C", "D", "E", "F"};
    for (int k = 0; k < 5; ++k) {
        const std::vector<double> &a = planes[k].first->values, &b = planes[k].second->values;
        QCOMPARE(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i)
            if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i]))))
                QFAIL(qPrintable(QString("%1 at %2: %3, level 0 gives %4").arg(names[k]).arg(i)
                                     .arg(a[i], 0, 'g', 17).arg(b[i], 0, 'g', 17)));
    }
}

} // namespace

void TestBoxFilter::levelsEqualDirectLevelExactly_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("kind");
    const char *kinds[] = {"constant", "whole numbers", "floats"};
    for (int level = 1; level <= 3; ++level)
        for (int n = 0; n <= 12; ++n)
            for (int kind : {Constant, WholeNumbers, Floats})
                QTest::newRow(qPrintable(QString("level %1 n %2 %3").arg(level).arg(n).arg(kinds[kind])))
                    << level << n << kind;
}

// Every level gives the direct level's planes exactly: the box means divide each window's exact sum,
// rounded once, by its pixel count, whatever order a level adds in. So a constant image gives
// B = C = D = v, E = 0 and F = 0 at every level, and whole numbers and floats give level 0's B, C, D,
// E and F to the last bit (C, the minimum of means, is no longer whole). Sizes of 37 x 29 and
// 1000-wide rows exercise the fast level's groups of rows and both of its bands. (Around NaN the
// minimum leaves its start value, 3e100, beside ordinary values; such a plane is summed to rounding,
// which levelsMatchBruteForce covers.)
void TestBoxFilter::levelsEqualDirectLevelExactly()
{
    QFETCH(int, level);
    QFETCH(int, n);
    QFETCH(int, kind);
    for (const QSize size : {QSize(37, 29), QSize(1000, 40)}) {
        const int w = size.width(), h = size.height();
        const std::vector<double> v = chainImage(ChainImage(kind), w, h, unsigned(1000 * n + level));
        ImgData ref, got;
        ref.setImage(v, w, h);
        got.setImage(v, w, h);
        runWindowChain(ref, 0, n, 0);
        runWindowChain(got, level, n, 0);
        compareExactly(got, ref);
        if (kind == Constant) {
            const std::vector<double> seven(v.size(), 7.0), zero(v.size(), 0.0);
            QCOMPARE(got.smoothed.values, seven);
            QCOMPARE(got.areaMin.values, seven);
            QCOMPARE(got.smoothed2.values, seven);
            QCOMPARE(got.subtracted.values, zero);
            QCOMPARE(got.mask.values, zero);
            QCOMPARE(ref.smoothed2.values, seven);
            QCOMPARE(ref.mask.values, zero);
        }
    }
}

void TestBoxFilter::factsThatDoNotHoldAreCaught_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("largest");
    QTest::addColumn<bool>("whole");
    QTest::newRow("whole numbers, as they are") << int(WholeNumbers) << 65535.0 << true;
    QTest::newRow("whole numbers, a range too small") << int(WholeNumbers) << 100.0 << true;
    QTest::newRow("floats called whole") << int(Floats) << 1000.0 << true;
    QTest::newRow("floats, a range too small") << int(Floats) << 1.0 << false;
}

// What the intake says of A plans the fast level's sums; where it does not hold, the fast level finds
// out on its way and reads A after all, so the planes are still the direct level's.
void TestBoxFilter::factsThatDoNotHoldAreCaught()
{
    QFETCH(int, kind);
    QFETCH(double, largest);
    QFETCH(bool, whole);
    const int w = 301, h = 67;
    const std::vector<double> v = chainImage(ChainImage(kind), w, h, 99);
    for (int n : {1, 5}) {
        ImgData ref, got;
        ref.setImage(v, w, h);
        got.setImage(v, w, h);
        BoxFilter::Facts facts;
        facts.known = true;
        facts.largest = largest;
        facts.whole = whole;
        got.setOrigFacts(facts);
        runWindowChain(ref, 0, n, 0);
        runWindowChain(got, 3, n, 0);
        compareExactly(got, ref);
    }
}
