// A detector mask in the processing chain: calibrant-like images with module gaps and a beamstop,
// whose edges without the mask make bright lines in E that link the rings into one group.
#include "ImgData.h"
#include "ProcessRun.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

struct Picture
{
    int width = 0, height = 0;
    double cx = 0, cy = 0;              // beam centre
    std::vector<double> radii;          // true rings
    std::vector<double> values;
    std::vector<float> mask;            // non-zero = masked
};

// Counts on a background falling off from the beam centre, three rings of 1.2 px sigma, Poisson
// noise; module gaps read 0, the beamstop (a disk and its arm to the right edge) a few counts.
Picture makePicture(int w, int h, double cx, double cy, const std::vector<double> &radii, bool gaps, bool beamstop)
{
    Picture p;
    p.width = w;
    p.height = h;
    p.cx = cx;
    p.cy = cy;
    p.radii = radii;
    p.values.resize(size_t(w) * size_t(h));
    p.mask.assign(p.values.size(), 0.0f);
    std::mt19937 random(12345);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const double r = std::hypot(x - cx, y - cy);
            double mean = 30 + 120 * std::exp(-r / 300);
            for (double R : radii)
                mean += 60 * std::exp(-(r - R) * (r - R) / (2 * 1.2 * 1.2));
            const bool gap = gaps && ((y >= h / 2 - 4 && y < h / 2 + 4) || (x >= w / 3 && x < w / 3 + 6));
            const bool stop = beamstop && (r < 30 || (x > cx && std::abs(y - cy) < 6));
            if (stop)
                mean = 3;
            p.values[i] = gap ? 0 : double(std::poisson_distribution<int>(mean)(random));
            p.mask[i] = gap || stop ? 1.0f : 0.0f;
        }
    return p;
}

ProcessSettings searchSettings()
{
    ProcessSettings s;
    s.thresholdMode = ProcessSettings::ThresholdMode::Noise;
    s.options.fit = ObjectOptions::Fit::Robust;
    s.inSelectedBox = true;   // an empty box: the whole image
    return s;
}

double largestShare(const ImgData &data)
{
    return data.groupTable.empty() ? 0 : data.groupTable.front().z / (double(data.width) * data.height);
}

// How far the fitted circle lies from the nearest true ring: centre offset plus radius error.
double ringError(const ObjectFit &fit, const Picture &p)
{
    double best = 1e300;
    for (double R : p.radii)
        best = std::min(best, std::abs(fit.r - R));
    return std::hypot(fit.x - p.cx, fit.y - p.cy) + best;
}

} // namespace

class TestMaskedChain : public QObject
{
    Q_OBJECT

private slots:
    void maskedPixelsTakeNoPart_data();
    void maskedPixelsTakeNoPart();
    void emptyMaskChangesNothing();
};

void TestMaskedChain::maskedPixelsTakeNoPart_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("cx");
    QTest::addColumn<double>("cy");
    QTest::addColumn<bool>("gaps");
    QTest::addColumn<bool>("beamstop");
    QTest::addColumn<int>("sum");
    QTest::newRow("gaps and beamstop, centred") << 512 << 512 << 256.3 << 255.6 << true << true
                                                << int(ObjectOptions::Sum::AMinusD);
    QTest::newRow("gaps, off-centre") << 640 << 512 << 250.2 << 300.7 << true << false
                                      << int(ObjectOptions::Sum::AMinusBorder);
    QTest::newRow("beamstop, off-centre") << 512 << 640 << 220.5 << 280.4 << false << true
                                          << int(ObjectOptions::Sum::AMinusD);
}

void TestMaskedChain::maskedPixelsTakeNoPart()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, cx);
    QFETCH(double, cy);
    QFETCH(bool, gaps);
    QFETCH(bool, beamstop);
    QFETCH(int, sum);
    const Picture p = makePicture(width, height, cx, cy, {90, 150, 210}, gaps, beamstop);
    ProcessSettings s = searchSettings();
    s.options.sum = ObjectOptions::Sum(sum);

    // The fault the mask mends: without it the edges link the rings into one large group.
    {
        ImgData data;
        data.setImage(p.values, width, height);
        ProcessRun run;
        ObjectTrack ring, spot;
        run.run(data, s, SearchRect{}, ring, spot);
        qInfo("without the mask: largest group %.1f %% of the image", 100 * largestShare(data));
        QVERIFY2(largestShare(data) >= 0.05, "the fixture does not show the fault");
    }

    ImgData data;
    data.setImage(p.values, width, height);
    ProcessRun run;
    ObjectTrack ring, spot;
    const ProcessRun::Outcome o = run.run(data, s, SearchRect{}, ring, spot, p.mask.data());
    qInfo("with the mask: largest group %.2f %%, ring (%.2f, %.2f) r %.2f, error %.2f px", 100 * largestShare(data),
          o.object.x, o.object.y, o.object.r, ringError(o.object, p));
    QVERIFY2(largestShare(data) < 0.05, qPrintable(QString::number(100 * largestShare(data))));
    QVERIFY(o.found);
    QVERIFY2(ringError(o.object, p) <= 1.5, qPrintable(QString::number(ringError(o.object, p))));

    // Masked pixels are never foreground (F <= 0), group members or candidates.
    for (size_t i = 0; i < p.mask.size(); ++i)
        if (p.mask[i] != 0)
            QVERIFY2(data.mask.values[i] > 0, qPrintable(QStringLiteral("pixel %1 is foreground").arg(i)));
    auto maskedAt = [&](const Point3 &q) { return p.mask[size_t(q.y) * size_t(width) + size_t(q.x)] != 0; };
    for (const auto &group : data.groups)
        QVERIFY(std::none_of(group.begin(), group.end(), maskedAt));
    QVERIFY(!data.candidates().empty());
    QVERIFY(std::none_of(data.candidates().begin(), data.candidates().end(), maskedAt));

    // The integral takes nothing from masked pixels: for Sum(A-D) it is the band's unmasked A - D.
    if (s.options.sum == ObjectOptions::Sum::AMinusD) {
        double expected = 0;
        bool bandCrossesMask = false;
        for (size_t i = 0; i < p.mask.size(); ++i)
            if (data.sumUpArea.values[i] != 0) {
                if (p.mask[i] == 0)
                    expected += p.values[i] - data.smoothed2.values[i];
                bandCrossesMask = bandCrossesMask || p.mask[i] != 0;
            }
        QVERIFY(bandCrossesMask);
        QVERIFY2(std::abs(o.sum - expected) <= 1e-6 * std::abs(expected),
                 qPrintable(QStringLiteral("%1 vs %2").arg(o.sum).arg(expected)));
    } else {
        // Sum(A-Border): the ring's true counts in the band's unmasked pixels (the gaps' zeros
        // would pull the band's sum and its border down).
        double truth = 0;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const size_t i = size_t(y) * size_t(width) + size_t(x);
                if (data.sumUpArea.values[i] == 0 || p.mask[i] != 0)
                    continue;
                const double r = std::hypot(x - cx, y - cy);
                for (double R : p.radii)
                    truth += 60 * std::exp(-(r - R) * (r - R) / (2 * 1.2 * 1.2));
            }
        qInfo("Sum(A-Border) / true counts: %.4f", o.sum / truth);
        QVERIFY2(std::abs(o.sum / truth - 1) < 0.02, qPrintable(QString::number(o.sum / truth)));
    }
}

// A mask that masks nothing gives the run without a mask.
void TestMaskedChain::emptyMaskChangesNothing()
{
    const Picture p = makePicture(384, 384, 190.5, 200.2, {70, 120, 170}, false, false);
    const std::vector<float> none(p.values.size(), 0.0f);
    ProcessRun::Outcome o[2];
    ImgData data[2];
    for (int k = 0; k < 2; ++k) {
        data[k].setImage(p.values, p.width, p.height);
        ProcessRun run;
        ObjectTrack ring, spot;
        o[k] = run.run(data[k], searchSettings(), SearchRect{}, ring, spot, k == 0 ? nullptr : none.data());
    }
    QVERIFY(o[0].found && o[1].found);
    QCOMPARE(o[1].threshold, o[0].threshold);
    QCOMPARE(o[1].object.x, o[0].object.x);
    QCOMPARE(o[1].object.y, o[0].object.y);
    QCOMPARE(o[1].object.r, o[0].object.r);
    QCOMPARE(o[1].sum, o[0].sum);
    QCOMPARE(data[1].mask.values, data[0].mask.values);
}

QTEST_GUILESS_MAIN(TestMaskedChain)
#include "tst_maskedchain.moc"
