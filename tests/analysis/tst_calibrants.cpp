// The ring and spot searches on powder-diffraction calibrant images made with pyFAI (known beam
// centre, ring radii, spot and ring counts), with the "Robust" fit, the "k x noise" threshold and
// "Sum(A-Border)".

#include "ImgData.h"
#include "ProcessRun.h"
#include "RawImg.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// One entry of truth.json, filled in initTestCase. The first radius is the ring that the tests on
// part of a ring aim at. The spot fields stay 0 when hasSpot is false, so check that flag before
// using them.
struct Truth
{
    QString name;
    QString file;
    int width = 0, height = 0;
    double cx = 0, cy = 0;
    std::vector<double> radii;
    bool hasSpot = false;
    double sx = 0, sy = 0, spotCounts = 0;
    bool gaps = false;
};

// Distance of a circle from a true ring: centre offset plus radius difference, the farthest the two
// can lie apart anywhere along them.
double ringError(const ObjectFit &c, const Truth &t, double radius)
{
    // A centre off by (0.3, 0.4) and a radius off by 0.2 give 0.5 + 0.2 = 0.7 px.
    return std::hypot(c.x - t.cx, c.y - t.cy) + std::abs(c.r - radius);
}

// For whole-image searches, where a fit on whichever true ring counts as a hit. Without radii the
// result stays 1e300, which no tolerance accepts.
double nearestRingError(const ObjectFit &c, const Truth &t)
{
    double best = 1e300;
    for (double r : t.radii)
        best = std::min(best, ringError(c, t, r));
    return best;
}

// A point of a ring that lies well inside the image, for a box on part of that ring; on an image with
// module gaps (every quarter of the size) also well away from them, whose edges the background
// estimate cannot follow.
bool pointOnRing(const Truth &t, int k, double margin, double &x, double &y)
{
    // With size 1000 the lines are 250, 500 and 750. At margin 40 a point must keep 60 px from
    // each: 300 is rejected, being 50 from 250, and 320 passes. The size must be at least 4, or
    // the integer step becomes 0 and the loop does not advance.
    auto clearOfGaps = [&](double v, int size) {
        for (int g = size / 4; g < size; g += size / 4)
            if (std::abs(v - g) < margin + 20)
                return false;
        return true;
    };
    // Steps of 5 degrees, starting 0.1 rad (about 5.7 degrees) round, so that no candidate falls
    // exactly on the horizontal or vertical through the centre. The first match wins, which makes
    // the point the same on every run.
    for (int step = 0; step < 72; ++step) {
        const double a = 2 * M_PI * step / 72 + 0.1;
        x = t.cx + t.radii[size_t(k)] * std::cos(a);
        y = t.cy + t.radii[size_t(k)] * std::sin(a);
        if (x > margin && x < t.width - margin && y > margin && y < t.height - margin
            && (!t.gaps || (clearOfGaps(x, t.width) && clearOfGaps(y, t.height))))
            return true;
    }
    // x and y now hold the last candidate tried, not a usable point, so callers must check the
    // result first.
    return false;
}

// The settings the tests here share; whatever is not set keeps its ProcessSettings default. The
// box flag stays on for whole-image runs too, which pass a default SearchRect instead of a box.
ProcessSettings stationSettings(ProcessSettings::ThresholdMode mode)
{
    ProcessSettings s;
    s.thresholdMode = mode;
    s.options.fit = ObjectOptions::Fit::Robust;
    s.inSelectedBox = true;
    return s;
}

} // namespace

// Qt Test runs initTestCase once before the other slots. It fills the list of images that they
// read, and each test then loads the pixels it needs into an ImgData of its own, since a run
// writes its results there.
class TestCalibrants : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void robustOnPartOfOneRing_data();
    void robustOnPartOfOneRing();
    void robustWholeImage_data();
    void robustWholeImage();
    void noiseThresholdKeepsGroupsSmall();
    void borderSumOfABand_data();
    void borderSumOfABand();
    void robustSpot_data();
    void robustSpot();

private:
    bool load(const Truth &t, ImgData &data);
    // Must live as long as the tests: the image paths point into it, and its files are deleted
    // when it is destroyed.
    QTemporaryDir dir;
    std::vector<Truth> images;
    QString skipReason;
};

// A skip or a failed check here keeps all the other tests from running, so they can rely on the
// list being filled.
void TestCalibrants::initTestCase()
{
    QVERIFY(dir.isValid());
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(QVOREX_PYTHON3), {QStringLiteral(CALIBRANTS_SCRIPT), QStringLiteral("--out"), dir.path()});
    if (!p.waitForStarted())
        QSKIP("python3 is not there to make the calibrant images");
    // Waits up to five minutes (300000 ms) for the script to make the images.
    QVERIFY(p.waitForFinished(300000));
    // Exit code 77 means skip. It has to be tested before the comparison with 0 below, which would
    // report it as a failure.
    if (p.exitCode() == 77)
        QSKIP("python3-pyfai is not installed");
    QCOMPARE(p.exitCode(), 0);
    QFile f(dir.filePath(QStringLiteral("truth.json")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Unreadable JSON gives an empty array, so nothing is added and the size check after the loop
    // fails.
    for (const QJsonValue &v : QJsonDocument::fromJson(f.readAll()).array()) {
        const QJsonObject o = v.toObject();
        Truth t;
        t.name = o[QStringLiteral("name")].toString();
        t.file = dir.filePath(o[QStringLiteral("file")].toString());
        t.width = o[QStringLiteral("width")].toInt();
        t.height = o[QStringLiteral("height")].toInt();
        t.cx = o[QStringLiteral("cx")].toDouble();
        t.cy = o[QStringLiteral("cy")].toDouble();
        for (const QJsonValue &r : o[QStringLiteral("radii")].toArray())
            t.radii.push_back(r.toDouble());
        // A missing or null entry turns into an empty object, which sets hasSpot to false and
        // leaves the numbers at 0.
        const QJsonObject spot = o[QStringLiteral("spot")].toObject();
        t.hasSpot = !spot.isEmpty();
        t.sx = spot[QStringLiteral("x")].toDouble();
        t.sy = spot[QStringLiteral("y")].toDouble();
        t.spotCounts = spot[QStringLiteral("counts")].toDouble();
        t.gaps = o[QStringLiteral("gaps")].toBool();
        images.push_back(t);
    }
    QVERIFY(images.size() >= 8);
}

// Returns false instead of using QVERIFY, which would leave just this helper and let the test go
// on. Callers wrap the call in QVERIFY themselves.
bool TestCalibrants::load(const Truth &t, ImgData &data)
{
    RawImg raw;
    if (!raw.loadFile(t.file))
        return false;
    double mn = 0, mx = 0;
    const std::vector<double> &v = raw.pixelValues(mn, mx);
    // Both sides are compared, not just the pixel count: 400 x 300 and 300 x 400 hold equally many
    // pixels but would place the rings wrongly.
    if (raw.width != t.width || raw.height != t.height || v.size() < size_t(t.width) * size_t(t.height))
        return false;
    data.setImage(v, t.width, t.height);
    return true;
}

void TestCalibrants::robustOnPartOfOneRing_data()
{
    QTest::addColumn<int>("image");
    QTest::addColumn<int>("mode");
    QTest::addColumn<double>("side");
    // The images are made in initTestCase, after the rows are listed: rows name them by index.
    for (int i = 0; i < 9; ++i)
        for (double side : {60.0, 150.0}) {
            // The mode travels as an int, so the enum needs no metatype registration; the test
            // casts it back.
            QTest::addRow("image %d, box %g, value 2", i, side) << i << int(ProcessSettings::ThresholdMode::Value) << side;
            QTest::addRow("image %d, box %g, k x noise", i, side) << i << int(ProcessSettings::ThresholdMode::Noise) << side;
        }
}

void TestCalibrants::robustOnPartOfOneRing()
{
    QFETCH(int, image);
    QFETCH(int, mode);
    QFETCH(double, side);
    QVERIFY(size_t(image) < images.size());
    const Truth &t = images[size_t(image)];
    double x, y;
    // A margin of half the box plus 10 keeps the whole box at least 10 px inside the image: 40 px
    // for the 60 px box, 85 px for the 150 px one.
    QVERIFY2(pointOnRing(t, 0, side / 2 + 10, x, y), qPrintable(t.name));
    ImgData data;
    QVERIFY(load(t, data));
    ProcessRun run;
    ObjectTrack ring, spot;
    const ProcessRun::Outcome o = run.run(data, stationSettings(ProcessSettings::ThresholdMode(mode)),
                                          SearchRect{x - side / 2, y - side / 2, side, side}, ring, spot);
    QVERIFY(o.found);
    const double e = ringError(o.object, t, t.radii[0]);
    // The box was placed on the first ring, so the fit is held to that one and not to the nearest.
    QVERIFY2(e < 1, qPrintable(QStringLiteral("%1: (%2, %3) r %4, error %5 px")
                                   .arg(t.name).arg(o.object.x).arg(o.object.y).arg(o.object.r).arg(e)));
    // Its three defining pixels lie in the box.
    QCOMPARE(data.ringPoints.size(), size_t(3));
    for (const Point3 &p : data.ringPoints)
        QVERIFY(p.x > x - side / 2 && p.x < x + side / 2 && p.y > y - side / 2 && p.y < y + side / 2);
}

void TestCalibrants::robustWholeImage_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("value 2") << int(ProcessSettings::ThresholdMode::Value);
    QTest::newRow("k x noise") << int(ProcessSettings::ThresholdMode::Noise);
}

void TestCalibrants::robustWholeImage()
{
    QFETCH(int, mode);
    int near = 0;
    QStringList report;
    for (const Truth &t : images) {
        ImgData data;
        QVERIFY(load(t, data));
        ProcessRun run;
        ObjectTrack ring, spot;
        const ProcessRun::Outcome o =
            run.run(data, stationSettings(ProcessSettings::ThresholdMode(mode)), SearchRect{}, ring, spot);
        // A search that finds nothing counts as a miss and is reported with the rest, instead of
        // ending the loop.
        const double e = o.found ? nearestRingError(o.object, t) : 1e300;
        near += e <= 1.5;
        report << QStringLiteral("%1 %2").arg(t.name).arg(e, 0, 'g', 3);
    }
    qInfo("whole-image Robust errors [px]: %s", qPrintable(report.join(QStringLiteral(", "))));
    // With 10 images 9 must be near; with 9 the limit is 8.1, so all of them must.
    QVERIFY2(near >= 0.9 * double(images.size()), qPrintable(report.join(QStringLiteral(", "))));
}

void TestCalibrants::noiseThresholdKeepsGroupsSmall()
{
    for (const Truth &t : images) {
        if (t.gaps)
            continue;   // module edges link the rings into one group
        ImgData data;
        QVERIFY(load(t, data));
        ProcessRun run;
        ObjectTrack ring, spot;
        const ProcessRun::Outcome o =
            run.run(data, stationSettings(ProcessSettings::ThresholdMode::Noise), SearchRect{}, ring, spot);
        QVERIFY(!data.groupTable.empty());
        // The check relies on the first table entry being the largest group, with its pixel count
        // in z. In a 400 x 400 image the 5 % limit is 8000 pixels.
        const double share = data.groupTable.front().z / (double(t.width) * t.height);
        qInfo("%s: Th %g, largest group %.2f %% of the image", qPrintable(t.name), o.threshold, 100 * share);
        QVERIFY2(share < 0.05, qPrintable(QStringLiteral("%1: %2 %").arg(t.name).arg(100 * share)));
    }
}

void TestCalibrants::borderSumOfABand_data()
{
    QTest::addColumn<QString>("image");
    QTest::addColumn<double>("band");
    // Bands from 6 px on a ring of FWHM 2 px; on one of 3 px from 10 px, since a narrower band puts
    // the ring's own flanks into its border.
    for (double band : {6.0, 10.0, 20.0, 40.0, 80.0})
        QTest::addRow("si_centred, band %g", band) << QStringLiteral("si_centred") << band;
    for (double band : {10.0, 20.0, 40.0, 80.0})
        QTest::addRow("lab6_centred, band %g", band) << QStringLiteral("lab6_centred") << band;
}

void TestCalibrants::borderSumOfABand()
{
    QFETCH(QString, image);
    QFETCH(double, band);
    const auto it = std::find_if(images.begin(), images.end(), [&](const Truth &t) { return t.name == image; });
    QVERIFY(it != images.end());
    const Truth &t = *it;
    ImgData data;
    QVERIFY(load(t, data));
    double x, y;
    // The margin of 100 leaves 25 px between the 150 px box and the image edge.
    QVERIFY(pointOnRing(t, 0, 100, x, y));
    ProcessSettings s = stationSettings(ProcessSettings::ThresholdMode::Noise);
    s.thickness = band;
    s.options.sum = ObjectOptions::Sum::AMinusBorder;
    ProcessRun run;
    ObjectTrack ring, spot;
    const ProcessRun::Outcome o = run.run(data, s, SearchRect{x - 75, y - 75, 150, 150}, ring, spot);
    QVERIFY(o.found);

    // The ring's own counts in the band that was summed (the rings alone, without noise or background).
    QFile f(t.file.left(t.file.size() - 4) + QStringLiteral(".rings.f32"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file must be bare floats, one per pixel, row by row. A wrong size has to stop the test
    // here, before the loop indexes the buffer. The pointer below is valid while bytes lives.
    QCOMPARE(bytes.size(), int(sizeof(float)) * t.width * t.height);
    const float *rings = reinterpret_cast<const float *>(bytes.constData());
    double truth = 0;
    for (int yy = 0; yy < t.height; ++yy)
        for (int xx = 0; xx < t.width; ++xx)
            if (data.sumUpArea.at(xx, yy) > 0)
                truth += rings[size_t(yy) * size_t(t.width) + size_t(xx)];
    // Also catches an empty summing area, and keeps the ratios below from dividing by 0.
    QVERIFY(truth > 0);
    // The default integral, for the record: its background lies under the true one.
    ImgData plain;
    // Loaded afresh so that the second run does not start from the planes of the first. Only the
    // kind of sum changes, and its ratio is logged, not checked.
    QVERIFY(load(t, plain));
    s.options.sum = ObjectOptions::Sum::AMinusD;
    ObjectTrack ring2, spot2;
    const double ad = run.run(plain, s, SearchRect{x - 75, y - 75, 150, 150}, ring2, spot2).sum;
    qInfo("%s band %g: Sum(A-Border) / true %.4f, Sum(A-D) / true %.4f", qPrintable(t.name), band, o.sum / truth,
          ad / truth);
    // For true counts of 50000 a sum of 50900 passes (1.8 % off) and one of 51100 fails (2.2 %).
    QVERIFY2(std::abs(o.sum / truth - 1) < 0.02, qPrintable(QStringLiteral("%1 / %2").arg(o.sum).arg(truth)));
}

void TestCalibrants::robustSpot_data()
{
    QTest::addColumn<int>("sum");
    QTest::addColumn<int>("mode");
    QTest::newRow("Sum(A-D), value 2") << int(ObjectOptions::Sum::AMinusD) << int(ProcessSettings::ThresholdMode::Value);
    QTest::newRow("Sum(A-Border), value 2") << int(ObjectOptions::Sum::AMinusBorder) << int(ProcessSettings::ThresholdMode::Value);
    QTest::newRow("Sum(A-D), k x noise") << int(ObjectOptions::Sum::AMinusD) << int(ProcessSettings::ThresholdMode::Noise);
    QTest::newRow("Sum(A-Border), k x noise") << int(ObjectOptions::Sum::AMinusBorder) << int(ProcessSettings::ThresholdMode::Noise);
}

void TestCalibrants::robustSpot()
{
    QFETCH(int, sum);
    QFETCH(int, mode);
    int spots = 0;
    for (const Truth &t : images) {
        if (!t.hasSpot)
            continue;
        // Counted so that the test cannot pass merely because no image has a spot; the check after
        // the loop wants at least two.
        ++spots;
        ImgData data;
        QVERIFY(load(t, data));
        ProcessSettings s = stationSettings(ProcessSettings::ThresholdMode(mode));
        // With this choice the outcome's object and sum are those of the spot, which the checks
        // below compare with its true centre and counts.
        s.object = ProcessSettings::Object::Spot;
        s.thickness = 5;
        s.options.sum = ObjectOptions::Sum(sum);
        ProcessRun run;
        ObjectTrack ring, spot;
        // A box around the spot that reaches towards the ring beside it.
        const ProcessRun::Outcome o = run.run(data, s, SearchRect{t.sx - 25, t.sy - 25, 50, 50}, ring, spot);
        QVERIFY(o.found);
        const double off = std::hypot(o.object.x - t.sx, o.object.y - t.sy);
        const QString what = QStringLiteral("%1: (%2, %3) r %4, sum %5 of %6")
                                 .arg(t.name).arg(o.object.x).arg(o.object.y).arg(o.object.r).arg(o.sum).arg(t.spotCounts);
        qInfo("%s", qPrintable(what));
        QVERIFY2(off < 0.5, qPrintable(what));
        QVERIFY2(std::abs(o.sum / t.spotCounts - 1) < 0.05, qPrintable(what));
    }
    QVERIFY(spots >= 2);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file has to be included
// after the class, because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestCalibrants)
#include "tst_calibrants.moc"
