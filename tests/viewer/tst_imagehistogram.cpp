// The histogram of an image's values, against numpy's histogram of the same values over the same edges:
// which values are counted (finite ones; positive ones on the logarithmic scale), the ends of the range,
// values that lie exactly on an edge, and the same counts whatever the number of threads.

#include "ImageHistogram.h"
#include "Parallel.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// numpy's histogram over the given edges, the number of values it leaves out (not finite, or not
// positive with `positiveOnly`) and the smallest and largest value it counts.
const char *const Peer = R"(
import sys, numpy as np
v = np.fromfile(sys.argv[1], dtype='<f8')
edges = np.fromfile(sys.argv[2], dtype='<f8')
keep = np.isfinite(v)
if sys.argv[3] == '1':
    keep &= v > 0
kept = v[keep]
counts, _ = np.histogram(kept, bins=edges)
print(' '.join(str(int(c)) for c in counts))
print(int(v.size - kept.size))
print(repr(float(kept.min())) if kept.size else 'none', repr(float(kept.max())) if kept.size else 'none')
)";

bool writeDoubles(const QString &path, const std::vector<double> &v)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly)
           && f.write(reinterpret_cast<const char *>(v.data()), qint64(v.size() * sizeof(double)))
                  == qint64(v.size() * sizeof(double));
}

std::vector<double> detectorCounts(int w, int h, unsigned seed)
{
    // Counts of a few hundred with a bright spot, and module gaps of zeros every 100 columns.
    std::mt19937 gen(seed);
    std::poisson_distribution<int> background(300);
    std::vector<double> v(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double c = background(gen);
            if (std::abs(x - w / 3) < 4 && std::abs(y - h / 2) < 4)
                c = 60000 + x;
            if (x % 100 >= 96)
                c = 0;
            v[size_t(y) * size_t(w) + size_t(x)] = c;
        }
    return v;
}

} // namespace

class TstImageHistogram : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { Parallel::setThreads(0); }
    void asNumpyCounts_data();
    void asNumpyCounts();
    void nothingToCount();
};

void TstImageHistogram::asNumpyCounts_data()
{
    QTest::addColumn<std::vector<double>>("values");
    QTest::addColumn<int>("bins");
    QTest::addColumn<bool>("logarithmic");

    const std::vector<double> counts = detectorCounts(500, 300, 7);
    QTest::newRow("counts with gaps, linear") << counts << 256 << false;
    // The zeros of the gaps have no logarithm: only the positive counts, over their own range.
    QTest::newRow("counts with gaps, logarithmic") << counts << 256 << true;
    // Larger than one part of the split, so that several threads count it.
    QTest::newRow("counts over many parts") << detectorCounts(1024, 1100, 11) << 200 << true;

    std::mt19937 gen(3);
    std::normal_distribution<double> normal(-2.5, 40.0);
    std::vector<double> floats(40000);
    for (double &d : floats)
        d = normal(gen);
    floats[5] = std::numeric_limits<double>::quiet_NaN();
    floats[77] = std::numeric_limits<double>::infinity();
    floats[78] = -std::numeric_limits<double>::infinity();
    floats[900] = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("floats with NaN and infinities") << floats << 100 << false;
    QTest::newRow("negative and positive floats, logarithmic") << floats << 64 << true;

    // Every value on an edge: whole numbers into bins one wide, powers of two into bins one octave wide.
    std::vector<double> whole;
    for (int k = 0; k <= 255; ++k)
        for (int r = 0; r <= k % 5; ++r)
            whole.push_back(k);
    QTest::newRow("values on the edges, linear") << whole << 255 << false;
    std::vector<double> powers;
    for (int e = 0; e <= 20; ++e)
        for (int r = 0; r <= e % 3; ++r)
            powers.push_back(std::ldexp(1.0, e));
    QTest::newRow("values on the edges, logarithmic") << powers << 20 << true;

    // Values a step of rounding either side of where the edges fall, where a bin found by scaling the
    // value alone goes wrong.
    auto beside = [](int bins, double lo, double hi, bool logarithmic) {
        std::vector<double> v = {lo, hi};
        for (int k = 1; k < bins; ++k) {
            const double e = logarithmic ? lo * std::pow(hi / lo, double(k) / bins) : lo + (hi - lo) * k / bins;
            double d = e;
            for (int s = 0; s < 3; ++s) {
                v.push_back(d);
                d = std::nextafter(d, -1e300);
            }
            d = e;
            for (int s = 0; s < 3; ++s)
                v.push_back(d = std::nextafter(d, 1e300));
        }
        return v;
    };
    QTest::newRow("values beside the edges, tenths") << beside(10, 0, 1, false) << 10 << false;
    QTest::newRow("values beside the edges, thirds") << beside(30, -1, 2, false) << 30 << false;
    QTest::newRow("values beside the edges, logarithmic") << beside(7, 1, 1000, true) << 7 << true;

    QTest::newRow("one value") << std::vector<double>(300, 7.0) << 50 << false;
    QTest::newRow("one value, logarithmic") << std::vector<double>(300, 7.0) << 50 << true;
}

void TstImageHistogram::asNumpyCounts()
{
    QFETCH(std::vector<double>, values);
    QFETCH(int, bins);
    QFETCH(bool, logarithmic);
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        QSKIP("no /usr/bin/python3");

    Parallel::setThreads(1);
    const ImageHistogram h = ImageHistogram::of(values.data(), values.size(), bins, logarithmic);
    QCOMPARE(int(h.counts().size()), bins);
    QCOMPARE(h.edges().size(), h.counts().size() + 1);
    for (size_t k = 1; k < h.edges().size(); ++k)
        QVERIFY2(h.edges()[k] >= h.edges()[k - 1], qPrintable(QStringLiteral("edge %1").arg(k)));

    // Any number of threads counts the same.
    for (int threads : {2, 5, 0}) {
        Parallel::setThreads(threads);
        const ImageHistogram again = ImageHistogram::of(values.data(), values.size(), bins, logarithmic);
        QVERIFY2(again.counts() == h.counts(), qPrintable(QStringLiteral("%1 threads").arg(threads)));
        QVERIFY(again.edges() == h.edges());
        QCOMPARE(again.leftOut(), h.leftOut());
    }

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeDoubles(dir.filePath(QStringLiteral("v")), values));
    QVERIFY(writeDoubles(dir.filePath(QStringLiteral("e")), h.edges()));
    QProcess peer;
    peer.start(python, {QStringLiteral("-c"), QString::fromLatin1(Peer), dir.filePath(QStringLiteral("v")),
                        dir.filePath(QStringLiteral("e")), logarithmic ? QStringLiteral("1") : QStringLiteral("0")});
    QVERIFY(peer.waitForFinished(60000));
    QVERIFY2(peer.exitCode() == 0, peer.readAllStandardError().constData());
    const QStringList lines = QString::fromLatin1(peer.readAllStandardOutput()).split(QLatin1Char('\n'));
    QVERIFY(lines.size() >= 3);

    const QStringList counts = lines[0].split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QCOMPARE(counts.size(), bins);
    for (int k = 0; k < bins; ++k)
        QVERIFY2(counts[k].toLongLong() == h.counts()[size_t(k)],
                 qPrintable(QStringLiteral("bin %1 [%2, %3]: numpy %4, here %5")
                                .arg(k)
                                .arg(h.edges()[size_t(k)], 0, 'g', 17)
                                .arg(h.edges()[size_t(k) + 1], 0, 'g', 17)
                                .arg(counts[k])
                                .arg(h.counts()[size_t(k)])));
    QCOMPARE(h.leftOut(), lines[1].toLongLong());
    // The edges span exactly the values counted (a single value gets a bin around it).
    const QStringList ends = lines[2].split(QLatin1Char(' '));
    const double lo = ends[0].toDouble(), hi = ends[1].toDouble();
    if (lo < hi) {
        QCOMPARE(h.edges().front(), lo);
        QCOMPARE(h.edges().back(), hi);
    } else {
        QVERIFY(h.edges().front() < lo && h.edges().back() > hi);
    }
}

// Nothing finite (or nothing positive on the logarithmic scale): no bins, every value left out.
void TstImageHistogram::nothingToCount()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> none = {nan, std::numeric_limits<double>::infinity(), nan};
    const ImageHistogram a = ImageHistogram::of(none.data(), none.size(), 16, false);
    QVERIFY(a.empty());
    QVERIFY(a.edges().empty());
    QCOMPARE(a.leftOut(), qint64(none.size()));
    QCOMPARE(a.binOf(1.0), -1);
    const std::vector<double> zeros = {0, -3, 0, nan};
    const ImageHistogram b = ImageHistogram::of(zeros.data(), zeros.size(), 16, true);
    QVERIFY(b.empty());
    QCOMPARE(b.leftOut(), qint64(zeros.size()));
    const ImageHistogram c = ImageHistogram::of(zeros.data(), zeros.size(), 16, false);
    QVERIFY(!c.empty());
    QCOMPARE(c.leftOut(), qint64(1));
}

QTEST_GUILESS_MAIN(TstImageHistogram)
#include "tst_imagehistogram.moc"
