// The box steps in one pass (ImgData::boxSteps) against the same steps one by one: the same planes B
// to F bit for bit and the same groups from the foreground it hands to the labelling, on every split
// width, at image sizes around the tile and word boundaries, window sizes up to beyond the image, and
// for the sources it must refuse (NaN, facts of A that do not hold), which the steps then handle.
#include "ImgData.h"
#include "Parallel.h"
#include "ProcessRun.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace {

enum Kind { Counts, Floats, Constant, WithNaN, NotWhole, Large };

std::vector<double> image(Kind kind, int w, int h, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> counts(0, 65535);
    std::uniform_real_distribution<double> floats(-1000.0, 1000.0);
    std::vector<double> v(size_t(w) * size_t(h));
    for (size_t i = 0; i < v.size(); ++i) {
        const int x = int(i % size_t(w)), y = int(i / size_t(w));
        switch (kind) {
        case Counts:
        case WithNaN:
        case NotWhole:
            // Background, a slope and spots, so that F has groups of many sizes.
            v[i] = 20 + x % 7 + (y * 3) % 11 + ((x / 5 + y / 4) % 9 == 0 ? 300 : 0) + counts(rng) % 5;
            break;
        case Floats: v[i] = floats(rng); break;
        case Constant: v[i] = 7; break;
        case Large: v[i] = double(counts(rng)) * 65536.0 * 65536.0 + counts(rng); break;
        }
    }
    if (kind == WithNaN)
        v[v.size() / 3] = std::nan("");
    if (kind == NotWhole)
        v[v.size() / 2 + 1] += 0.5;
    return v;
}

// What the intake tells of A: for NotWhole it claims whole numbers, which one pixel is not.
BoxFilter::Facts factsOf(Kind kind, const std::vector<double> &v)
{
    BoxFilter::Facts f;
    f.known = true;
    f.whole = kind != Floats;
    for (double x : v)
        if (std::isfinite(x))
            f.largest = std::max(f.largest, std::abs(x));
    return f;
}

struct Chain
{
    std::vector<std::vector<double>> planes;   // B, C, D, E, F
    std::vector<std::vector<Point3>> groups;
};

Chain collect(ImgData &d)
{
    d.makeGroups();
    Chain c;
    for (const ImgPlane *p : {&d.smoothed, &d.areaMin, &d.smoothed2, &d.subtracted, &d.mask})
        c.planes.push_back(std::vector<double>(p->values.begin(), p->values.begin() + p->count));
    c.groups = d.groups;
    return c;
}

struct Case
{
    int nB, nC, nD;
    double a, th;
    bool fromSmoothed;
};

Chain oneByOne(const std::vector<double> &v, int w, int h, const Case &k)
{
    ImgData d;
    d.level = 3;
    d.subtractFromSmoothed = k.fromSmoothed;
    d.setImage(v, w, h);
    d.boxMean(d.orig, d.smoothed, k.nB);
    d.boxMin(d.smoothed, d.areaMin, k.nC);
    d.boxMean(d.areaMin, d.smoothed2, k.nD);
    d.subtract(k.a);
    d.threshold(k.th);
    return collect(d);
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

void compare(const Chain &got, const Chain &want, const QString &where)
{
    const char *names[] = {"B", "C", "D", "E", "F"};
    for (int k = 0; k < 5; ++k) {
        const std::vector<double> &g = got.planes[size_t(k)], &r = want.planes[size_t(k)];
        QVERIFY2(g.size() == r.size(), qPrintable(where));
        if (sameBits(g, r))
            continue;
        for (size_t i = 0; i < g.size(); ++i)
            if (std::memcmp(&g[i], &r[i], sizeof(double)) != 0)
                QFAIL(qPrintable(QString("%1: %2 at %3: %4, one by one %5").arg(where).arg(names[k]).arg(i)
                                     .arg(g[i], 0, 'g', 17).arg(r[i], 0, 'g', 17)));
    }
    QVERIFY2(got.groups.size() == want.groups.size(), qPrintable(where));
    for (size_t g = 0; g < want.groups.size(); ++g)
        QVERIFY2(got.groups[g].size() == want.groups[g].size()
                     && std::memcmp(got.groups[g].data(), want.groups[g].data(), want.groups[g].size() * sizeof(Point3)) == 0,
                 qPrintable(QString("%1: group %2").arg(where).arg(g + 1)));
}

} // namespace

class TestBoxChain : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        Parallel::setThreads(0);
        BoxChain::useLanes(0);
    }
    void sameAsStepByStep_data();
    void sameAsStepByStep();
    void refusedSourcesGoStepByStep_data();
    void refusedSourcesGoStepByStep();
    void processRunTakesThePass_data();
    void processRunTakesThePass();
};

void TestBoxChain::sameAsStepByStep_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("nB");
    QTest::addColumn<int>("nC");
    QTest::addColumn<int>("nD");
    QTest::addColumn<bool>("fromSmoothed");
    QTest::addColumn<bool>("withF");
    QTest::newRow("defaults 300x200") << 300 << 200 << int(Counts) << 5 << 10 << 5 << true << true;
    QTest::newRow("from A, E only") << 300 << 200 << int(Counts) << 5 << 10 << 5 << false << false;
    QTest::newRow("floats: split sums") << 257 << 130 << int(Floats) << 3 << 4 << 2 << true << true;
    QTest::newRow("large counts: scaled sums") << 200 << 90 << int(Large) << 2 << 3 << 4 << true << true;
    QTest::newRow("constant") << 130 << 70 << int(Constant) << 5 << 10 << 5 << true << true;
    QTest::newRow("one column") << 1 << 150 << int(Counts) << 5 << 10 << 5 << true << true;
    QTest::newRow("one row") << 333 << 1 << int(Counts) << 5 << 10 << 5 << true << true;
    QTest::newRow("windows beyond the image") << 40 << 30 << int(Counts) << 50 << 64 << 45 << true << true;
    QTest::newRow("width 65, small windows") << 65 << 97 << int(Counts) << 1 << 1 << 1 << true << true;
    QTest::newRow("wide, unequal windows") << 2100 << 40 << int(Counts) << 7 << 2 << 9 << true << true;
}

// The same planes and groups as the steps one by one, on every split width.
void TestBoxChain::sameAsStepByStep()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, kind);
    QFETCH(int, nB);
    QFETCH(int, nC);
    QFETCH(int, nD);
    QFETCH(bool, fromSmoothed);
    QFETCH(bool, withF);
    const std::vector<double> v = image(Kind(kind), w, h, unsigned(w * 31 + h));
    const Case k{nB, nC, nD, 0.75, 3, fromSmoothed};
    Parallel::setThreads(1);
    const Chain want = oneByOne(v, w, h, k);
    // Every form of the pass the processor can run (vectors of 2, 4 and 8), on every split width.
    for (int lanes : {2, 4, 8})
    for (int width : {1, 2, 3, 5, 16}) {
        if (BoxChain::useLanes(lanes) != lanes)
            continue;
        Parallel::setThreads(width);
        for (bool knownFacts : {false, true}) {
            ImgData d;
            d.level = 3;
            d.subtractFromSmoothed = fromSmoothed;
            d.setImage(v, w, h);
            if (knownFacts)
                d.setOrigFacts(factsOf(Kind(kind), v));
            double ms[5];
            const QString where = QString("%1 lanes, width %2, facts %3").arg(lanes).arg(width).arg(knownFacts ? "given" : "read");
            QVERIFY2(d.boxSteps(nB, nC, nD, k.a, withF ? &k.th : nullptr, ms), qPrintable(where));
            if (!withF)
                d.threshold(k.th);
            compare(collect(d), want, where);
            if (QTest::currentTestFailed())
                return;
        }
    }
}

void TestBoxChain::refusedSourcesGoStepByStep_data()
{
    QTest::addColumn<int>("kind");
    QTest::newRow("NaN in A") << int(WithNaN);
    QTest::newRow("A said whole, one value is not") << int(NotWhole);
}

// A source the pass cannot sum exactly is refused, and a run then gives what the steps give.
void TestBoxChain::refusedSourcesGoStepByStep()
{
    QFETCH(int, kind);
    const int w = 190, h = 120;
    const std::vector<double> v = image(Kind(kind), w, h, 5);
    const Case k{5, 10, 5, 1, 2, true};
    Parallel::setThreads(1);
    const Chain want = oneByOne(v, w, h, k);
    for (int width : {1, 3, 16}) {
        Parallel::setThreads(width);
        ImgData d;
        d.level = 3;
        d.setImage(v, w, h);
        d.setOrigFacts(factsOf(Kind(kind), v));
        double ms[5];
        QVERIFY(!d.boxSteps(5, 10, 5, 1, &k.th, ms));
        ProcessSettings s;
        ProcessRun run;
        ObjectTrack ring, spot;
        run.run(d, s, SearchRect{}, ring, spot);
        compare(collect(d), want, QString("width %1").arg(width));
        if (QTest::currentTestFailed())
            return;
    }
}

void TestBoxChain::processRunTakesThePass_data()
{
    QTest::addColumn<bool>("noiseThreshold");
    QTest::newRow("threshold by value") << false;
    QTest::newRow("threshold from E's noise") << true;
}

// A processing run gives the steps' planes whether F comes out of the pass or after it, and no step
// time runs backwards.
void TestBoxChain::processRunTakesThePass()
{
    QFETCH(bool, noiseThreshold);
    const int w = 700, h = 300;
    const std::vector<double> v = image(Counts, w, h, 9);
    ProcessSettings s;
    if (noiseThreshold)
        s.thresholdMode = ProcessSettings::ThresholdMode::Noise;
    ImgData d;
    d.setImage(v, w, h);
    d.setOrigFacts(factsOf(Counts, v));
    ProcessRun run;
    ObjectTrack ring, spot;
    const ProcessRun::Outcome o = run.run(d, s, SearchRect{}, ring, spot);
    const Case k{s.smoothRange, s.backGRange, s.smoothRange2, s.subtractFactor, o.threshold, s.subtractFromSmoothed};
    compare(collect(d), oneByOne(v, w, h, k), "run");
    for (int i = 0; i < 7; ++i)
        QVERIFY2(o.ms[i] >= 0, qPrintable(QString("step %1: %2 ms").arg(i).arg(o.ms[i])));
}

QTEST_GUILESS_MAIN(TestBoxChain)
#include "tst_boxchain.moc"
