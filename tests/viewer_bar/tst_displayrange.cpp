// The finite extent and the percentiles that pick an image's display range, against a plain sort of the
// finite values.
#include "DisplayRange.h"
#include "Parallel.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

enum Kind { Counts, WideCounts, Floats, NearlyFlat, AllSame, FewFinite, Ties, FewValues };

// Test images: detector-like counts (a flat background, a few bright pixels), counts over more than a
// million values, floats with NaN and infinities, floats that differ only in their last bits, one value
// everywhere, an image of almost nothing but NaN, floats with NaN and infinities around a masked area
// (exactly 0 over 40 % of the image: ranks 30 % to 70 % fall on it) and a few values repeated.
std::vector<double> image(Kind kind, size_t n, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<double> v(n);
    std::poisson_distribution<int> background(20);
    std::uniform_int_distribution<int> pick(0, 999);
    std::normal_distribution<double> normal(0, 3);
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
        case Counts:
            v[i] = pick(rng) < 3 ? 60000 - pick(rng) : background(rng);
            break;
        case WideCounts:
            v[i] = double(rng() % 4000000000ull);
            break;
        case Floats: {
            const int p = pick(rng);
            v[i] = p == 0 ? NaN : p == 1 ? Inf : p == 2 ? -Inf : normal(rng);
            break;
        }
        case NearlyFlat:
            v[i] = 1.0 + double(rng() % 64) * std::numeric_limits<double>::epsilon();
            break;
        case AllSame:
            v[i] = 7;
            break;
        case FewFinite:
            v[i] = pick(rng) < 5 ? normal(rng) : NaN;
            break;
        case Ties: {
            const int p = pick(rng);
            v[i] = p == 0 ? NaN : p == 1 ? Inf : p == 2 ? -Inf : p < 300 ? -std::abs(normal(rng)) : p < 700 ? 0.0
                                                                                          : std::abs(normal(rng));
            break;
        }
        case FewValues:
            v[i] = 0.25 * double(pick(rng) % 5) - 0.3;
            break;
        }
    }
    return v;
}

} // namespace

class TestDisplayRange : public QObject
{
    Q_OBJECT

private slots:
    void againstSort_data();
    void againstSort();
    void nothingFinite();
};

void TestDisplayRange::againstSort_data()
{
    const int Default = int(DisplayRange::DefaultSample);
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("n");
    QTest::addColumn<double>("loPct");
    QTest::addColumn<double>("hiPct");
    QTest::addColumn<bool>("integers");
    QTest::addColumn<int>("sample");
    QTest::newRow("counts, default percentages") << int(Counts) << 20011 << 0.5 << 99.5 << true << Default;
    QTest::newRow("counts, same as floats") << int(Counts) << 20011 << 0.5 << 99.5 << false << Default;
    QTest::newRow("counts, 0 and 100 are the extremes") << int(Counts) << 997 << 0.0 << 100.0 << true << Default;
    QTest::newRow("counts, both at the median") << int(Counts) << 1000 << 50.0 << 50.0 << true << Default;
    QTest::newRow("counts, over a million, two threads") << int(Counts) << (1 << 20) + 77 << 1.0 << 99.0 << true << Default;
    QTest::newRow("counts over a wide range") << int(WideCounts) << 30001 << 0.5 << 99.5 << true << Default;
    QTest::newRow("floats with NaN and infinities") << int(Floats) << 40009 << 0.5 << 99.5 << false << Default;
    QTest::newRow("floats, over a million") << int(Floats) << (1 << 20) + 5 << 10.0 << 90.0 << false << Default;
    QTest::newRow("floats in their last bits") << int(NearlyFlat) << 5003 << 0.5 << 99.5 << false << Default;
    QTest::newRow("one value everywhere") << int(AllSame) << 4096 << 0.5 << 99.5 << true << Default;
    QTest::newRow("a few finite among NaN") << int(FewFinite) << 3001 << 25.0 << 75.0 << false << Default;
    QTest::newRow("percentages beyond 0..100") << int(Counts) << 999 << -5.0 << 250.0 << true << Default;
    QTest::newRow("one pixel") << int(Counts) << 1 << 0.5 << 99.5 << true << Default;
    // From 4 x the sample on, the values are first estimated from a sample, and the pass gathers only
    // what lies between the estimate's ends; with no sample whole numbers are counted value by value and
    // other values searched by their bits.
    QTest::newRow("floats with ties, over a million") << int(Ties) << (1 << 20) + 3 << 0.5 << 99.5 << false << Default;
    QTest::newRow("floats with ties, at the tie's ends") << int(Ties) << (1 << 20) + 3 << 30.0 << 70.0 << false << Default;
    QTest::newRow("floats with ties, inside the tie") << int(Ties) << 300007 << 45.0 << 55.0 << false << Default;
    QTest::newRow("a few values repeated") << int(FewValues) << 200003 << 10.0 << 60.0 << false << Default;
    QTest::newRow("floats, both at the median") << int(Floats) << 300007 << 50.0 << 50.0 << false << Default;
    QTest::newRow("floats, small sample") << int(Floats) << 40009 << 0.5 << 99.5 << false << 64;
    QTest::newRow("floats, small sample, median") << int(Floats) << 40009 << 50.0 << 50.0 << false << 64;
    QTest::newRow("ties, small sample") << int(Ties) << 40009 << 30.0 << 70.0 << false << 64;
    QTest::newRow("a few values, small sample") << int(FewValues) << 4001 << 0.0 << 100.0 << false << 64;
    QTest::newRow("last bits, small sample") << int(NearlyFlat) << 5003 << 0.5 << 99.5 << false << 64;
    QTest::newRow("a few finite, small sample") << int(FewFinite) << 30011 << 25.0 << 75.0 << false << 64;
    QTest::newRow("counts, over a million, value by value") << int(Counts) << (1 << 20) + 77 << 1.0 << 99.0 << true << 0;
    QTest::newRow("floats by bits alone") << int(Floats) << (1 << 20) + 5 << 0.5 << 99.5 << false << 0;
    QTest::newRow("ties by bits alone") << int(Ties) << 40009 << 30.0 << 70.0 << false << 0;
}

void TestDisplayRange::againstSort()
{
    QFETCH(int, kind);
    QFETCH(int, n);
    QFETCH(double, loPct);
    QFETCH(double, hiPct);
    QFETCH(bool, integers);
    QFETCH(int, sample);
    const std::vector<double> v = image(Kind(kind), size_t(n), unsigned(n + kind));

    std::vector<double> finite;
    for (double x : v)
        if (std::isfinite(x))
            finite.push_back(x);
    std::sort(finite.begin(), finite.end());
    QVERIFY(!finite.empty());

    const double top = double(finite.size() - 1);
    const size_t rankLo = size_t(std::floor(std::clamp(loPct, 0.0, 100.0) / 100 * top));
    const size_t rankHi = size_t(std::ceil(std::clamp(hiPct, 0.0, 100.0) / 100 * top));
    // Split for the machine's cores and for other widths (large images are counted in parts).
    for (int width : {0, 1, 3, 16}) {
        Parallel::setThreads(width);
        const FiniteExtent e = DisplayRange::finiteExtent(v.data(), v.size());
        QVERIFY(e.any);
        QCOMPARE(e.min, finite.front());
        QCOMPARE(e.max, finite.back());
        QCOMPARE(e.nonFinite, int64_t(v.size() - finite.size()));

        // The plain form of the counting pass as well as the one with wide registers, and the same
        // object twice over: its buffers hold the previous search's values.
        DisplayRange range;
        for (bool wide : {true, false, true}) {
            range.setWideRegisters(wide);
            double lo = -1, hi = -1;
            QVERIFY(range.percentiles(v.data(), v.size(), e, integers, loPct, hiPct, lo, hi, size_t(sample)));
            QCOMPARE(lo, finite[rankLo]);
            QCOMPARE(hi, finite[rankHi]);
        }
    }
    Parallel::setThreads(0);
}

void TestDisplayRange::nothingFinite()
{
    const std::vector<double> v{NaN, Inf, -Inf, NaN};
    const FiniteExtent e = DisplayRange::finiteExtent(v.data(), v.size());
    QVERIFY(!e.any);
    QCOMPARE(e.nonFinite, int64_t(4));
    QCOMPARE(e.min, 0.0);
    QCOMPARE(e.max, 0.0);
    double lo = 5, hi = 6;
    QVERIFY(!DisplayRange().percentiles(v.data(), v.size(), e, false, 0.5, 99.5, lo, hi));
    QCOMPARE(lo, 5.0);
    QCOMPARE(hi, 6.0);
}

QTEST_APPLESS_MAIN(TestDisplayRange)
#include "tst_displayrange.moc"
