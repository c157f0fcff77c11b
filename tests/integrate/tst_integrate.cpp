// Geometry files, correction images and the integration's own rules, without the reference program.
#include "Corrections.h"
#include "Geometry.h"
#include "IntegrationPlan.h"
#include "Integrator1D.h"
#include "PatternHeader.h"
#include "PixelArrayFile.h"
#include "PoniFile.h"

#include <QtTest>

#include <cmath>
#include <cfloat>
#include <cstring>

namespace {

// Wraps a dictionary and raw data as a version 1.0 npy file. Eight bytes of magic and version and
// a two-byte little-endian header length come first, so the data begins at 10 + header size. The
// dictionary is taken as given, which lets the refusal cases pass one that disagrees with the
// data.
QByteArray npy(const QByteArray &dict, const QByteArray &data)
{
    QByteArray header = dict;
    // Pads with spaces so that prefix, header and the closing newline (the + 1) fill whole 64-byte
    // blocks. A 60-byte dictionary grows to 117 bytes, since 10 + 117 + 1 = 128, and the stored
    // length is then 118.
    while ((10 + header.size() + 1) % 64 != 0)
        header += ' ';
    header += '\n';
    // The length 8 is given explicitly because the literal contains a NUL, at which a constructor
    // that measures the string would stop.
    QByteArray out("\x93NUMPY\x01\x00", 8);
    out += char(header.size() & 0xff);
    out += char(header.size() >> 8);
    return out + header + data;
}

// Copies the numbers in the host's own byte order, so the '<' descriptors used with it hold on a
// little-endian machine. T must be spelled out to match the descriptor's item size.
template <typename T>
QByteArray bytesOf(std::initializer_list<T> v)
{
    QByteArray b;
    for (T x : v)
        b.append(reinterpret_cast<const char *>(&x), sizeof x);
    return b;
}

// Untilted detector with 0.1 mm pixels and the point of normal incidence at row coordinate 32 and
// column coordinate 41 (0.0032 and 0.0041 m over 1e-4 m). Going through parse() means the tests
// that use it also depend on the reader.
PoniFile flatGeometry(double distance = 0.1)
{
    PoniFile p;
    QString error;
    // Seventeen significant digits let any double survive the trip through text unchanged.
    const QByteArray text = "poni_version: 2\nDetector: Detector\n"
                            "Detector_config: {\"pixel1\": 0.0001, \"pixel2\": 0.0001}\n"
                            "Distance: "
                            + QByteArray::number(distance, 'g', 17)
                            + "\nPoni1: 0.0032\nPoni2: 0.0041\nRot1: 0\nRot2: 0\nRot3: 0\nWavelength: 1e-10\n";
    // QVERIFY returns without a value and so cannot be used in a function that returns one; qFatal
    // ends the whole run instead.
    if (!p.parse(text, &error))
        qFatal("%s", qPrintable(error));
    return p;
}

// Makes a correction image with one value throughout, held by shared pointer as Corrections::set
// takes it. Tests change single pixels through values[y * w + x] before handing it over.
std::shared_ptr<PixelArrayFile> plane(int w, int h, float value)
{
    auto a = std::make_shared<PixelArrayFile>();
    a->width = w;
    a->height = h;
    a->values.assign(size_t(w) * h, value);
    return a;
}

} // namespace

// Checks the integration chain on small synthetic inputs whose answers can be worked out by hand.
// Text and byte strings go through the two parsers, and the geometry is compared with closed-form
// angles. Plans are then built from geometry, size, options and corrections, and run over constant
// images, where intensities and pixel counts are known exactly. Each slot builds its own inputs,
// so they share no state and can run in any order; a slot with a _data partner runs once per row
// of that table.
class tst_Integrate : public QObject
{
    Q_OBJECT

private slots:
    void poniAccepted_data();
    void poniAccepted();
    void poniRefused_data();
    void poniRefused();
    void poniRoundTrip();
    void npyRead_data();
    void npyRead();
    void npyRefused_data();
    void npyRefused();
    void geometryAngles();
    void uniformImage_data();
    void uniformImage();
    void corrections();
    void rangeAndFirstBin();
    void planInputs();
    void planRefusals_data();
    void planRefusals();
    void header();
};

void tst_Integrate::poniAccepted_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("distance");
    QTest::addColumn<double>("pixel2");
    QTest::addColumn<double>("wavelength");
    // Also covers a comment line ahead of the version and a max_shape entry beside the pixel
    // sizes; the two pixel sizes differ so that a swap would show.
    QTest::newRow("version 2") << QByteArray("# comment\nponi_version: 2\nDetector: Detector\n"
                                             "Detector_config: {\"pixel1\": 7.5e-05, \"pixel2\": 0.000172, \"max_shape\": [100, 200]}\n"
                                             "Distance: 0.25\nPoni1: 0.01\nPoni2: 0.02\nRot1: 0.1\nRot2: -0.2\nRot3: 0.3\n"
                                             "Wavelength: 7.3e-11\n")
                               << 0.25 << 0.000172 << 7.3e-11;
    // Without a poni_version line the pixel sizes are keys of their own and the distance is called
    // Dist. A missing wavelength must come out as 0, and "SplineFile: None" must count as no
    // spline.
    QTest::newRow("version 1, no wavelength, keys in any case")
        << QByteArray("PixelSize1: 0.0001\nPIXELSIZE2: 0.0002\nDist: 0.5\nponi1: 0\nPoni2: 0\nrot1: 0\nRot2: 0\nRot3: 0\n"
                      "SplineFile: None\n")
        << 0.5 << 0.0002 << 0.0;
    // Orientation 3 is accepted here, while the refusal table checks that 2 is not.
    QTest::newRow("version 2.1 with the usual orientation")
        << QByteArray("poni_version: 2.1\nDetector: Detector\n"
                      "Detector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4, \"orientation\": 3}\n"
                      "Distance: 0.1\nPoni1: 0\nPoni2: 0\nRot1: 0\nRot2: 0\nRot3: 0\nWavelength: 1e-10\n")
        << 0.1 << 1e-4 << 1e-10;
}

void tst_Integrate::poniAccepted()
{
    QFETCH(QByteArray, text);
    PoniFile p;
    QString error;
    QVERIFY2(p.parse(text, &error), qPrintable(error));
    QFETCH(double, distance);
    QFETCH(double, pixel2);
    QFETCH(double, wavelength);
    // QCOMPARE on doubles allows a relative difference of about 1e-12, which still demands an
    // exact 0 where 0 is expected, as for the missing wavelength.
    QCOMPARE(p.distance, distance);
    QCOMPARE(p.pixel2, pixel2);
    QCOMPARE(p.wavelength, wavelength);
}

// Each row pairs a text with a word its error message must contain. Some texts have more than one
// fault, so these rows also fix which one is reported: the unknown version, for example, has no
// pixel sizes either, yet the message must speak of the version.
void tst_Integrate::poniRefused_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("reason");
    // These two pieces are valid together, and a wavelength is not required, so a row made of one
    // of them plus a bad line fails because of that line.
    const QByteArray rest = "Distance: 0.1\nPoni1: 0\nPoni2: 0\nRot1: 0\nRot2: 0\nRot3: 0\n";
    const QByteArray v2 = "poni_version: 2\nDetector: Detector\nDetector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4}\n";
    QTest::newRow("a detector model") << QByteArray("poni_version: 2\nDetector: Model1M\nDetector_config: {}\n") + rest
                                      << "Model1M";
    QTest::newRow("a model in version 1") << QByteArray("Detector: Model4M\nPixelSize1: 1e-4\nPixelSize2: 1e-4\n") + rest
                                          << "Model4M";
    QTest::newRow("a spline") << QByteArray("PixelSize1: 1e-4\nPixelSize2: 1e-4\nSplineFile: /x/dist.spline\n") + rest
                              << "spline";
    QTest::newRow("another orientation")
        << QByteArray("poni_version: 2.1\nDetector: Detector\nDetector_config: {\"pixel1\": 1e-4, \"pixel2\": 1e-4, "
                      "\"orientation\": 2}\n")
               + rest
        << "orientation";
    QTest::newRow("unknown version") << QByteArray("poni_version: 3\n") + rest << "version";
    QTest::newRow("no pixel sizes") << QByteArray("poni_version: 2\nDetector: Detector\nDetector_config: {}\n") + rest
                                    << "pixel1";
    // The three distance rows leave out the rotations too; the message must still name the
    // distance.
    QTest::newRow("no distance") << v2 + "Poni1: 0\nPoni2: 0\n" << "Distance";
    QTest::newRow("distance not a number") << v2 + "Distance: far\nPoni1: 0\nPoni2: 0\n" << "Distance";
    QTest::newRow("distance 0") << v2 + "Distance: 0\nPoni1: 0\nPoni2: 0\n" << "Distance";
    QTest::newRow("negative pixel") << QByteArray("PixelSize1: -1e-4\nPixelSize2: 1e-4\n") + rest << "pixel";
    QTest::newRow("bad wavelength") << v2 + rest + "Wavelength: blue\n" << "Wavelength";
    // Number parsers commonly accept "nan" as a valid double, so a successful conversion is not
    // enough to let a value through.
    QTest::newRow("nan rotation") << v2 + "Distance: 0.1\nPoni1: 0\nPoni2: 0\nRot1: nan\n" << "Rot1";
}

void tst_Integrate::poniRefused()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, reason);
    PoniFile p;
    // A marker value that appears in none of the texts, so a parse that stores fields before it
    // has finished checking is noticed below.
    p.distance = 42;
    QString error;
    QVERIFY(!p.parse(text, &error));
    QVERIFY2(error.contains(reason, Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(p.distance, 42.0);  // left as it was
}

// Writes a geometry and reads it back. The fields get distinct values, some negative, so a swapped
// key, a lost sign or too few digits shows up: a distance printed with six digits would return as
// 0.123457 and fail the comparison.
void tst_Integrate::poniRoundTrip()
{
    PoniFile a;
    a.distance = 0.123456789012345;
    a.poni1 = -0.01;
    a.poni2 = 0.0333;
    a.rot1 = 1e-3;
    a.rot2 = -0.25;
    a.rot3 = 3.0;
    a.wavelength = 1.5406e-10;
    a.pixel1 = 7.5e-5;
    a.pixel2 = 1.72e-4;
    a.maxShape1 = 1043;
    a.maxShape2 = 981;
    PoniFile b;
    QString error;
    QVERIFY2(b.parse(a.toText(), &error), qPrintable(error));
    QCOMPARE(b.distance, a.distance);
    QCOMPARE(b.poni1, a.poni1);
    QCOMPARE(b.poni2, a.poni2);
    QCOMPARE(b.rot1, a.rot1);
    QCOMPARE(b.rot2, a.rot2);
    QCOMPARE(b.rot3, a.rot3);
    QCOMPARE(b.wavelength, a.wavelength);
    QCOMPARE(b.pixel1, a.pixel1);
    QCOMPARE(b.pixel2, a.pixel2);
    QCOMPARE(b.maxShape1, 1043);
    QCOMPARE(b.maxShape2, 981);
}

// Shapes are (rows, columns), so the expected width is the second number. The height has no column
// of its own and follows from the count: 6 values at width 3 make 2 rows.
void tst_Integrate::npyRead_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("width");
    QTest::addColumn<QVector<float>>("values");
    QTest::newRow("uint8 2x3") << npy("{'descr': '|u1', 'fortran_order': False, 'shape': (2, 3), }",
                                      bytesOf<uint8_t>({0, 1, 2, 3, 4, 255}))
                               << 3 << QVector<float>{0, 1, 2, 3, 4, 255};
    QTest::newRow("bool") << npy("{'descr': '|b1', 'fortran_order': False, 'shape': (1, 2), }", bytesOf<uint8_t>({1, 0}))
                          << 2 << QVector<float>{1, 0};
    QTest::newRow("float32") << npy("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 1), }",
                                    bytesOf<float>({1.5f, -2.25f}))
                             << 1 << QVector<float>{1.5f, -2.25f};
    // Column order stores the pairs (1, 4), (2, 5), (3, -6) one column after another; the reader
    // must rearrange them into the rows 1 2 3 and 4 5 -6.
    QTest::newRow("int16, column order") << npy("{'descr': '<i2', 'fortran_order': True, 'shape': (2, 3), }",
                                                bytesOf<int16_t>({1, 4, 2, 5, 3, -6}))
                                         << 3 << QVector<float>{1, 2, 3, 4, 5, -6};
    // The shape asks for two doubles and the file holds three, so 99 must not appear in the
    // result.
    QTest::newRow("float64, trailing bytes ignored")
        << npy("{'descr': '<f8', 'fortran_order': False, 'shape': (1, 2), }", bytesOf<double>({0.5, 7.0, 99.0}))
        << 2 << QVector<float>{0.5f, 7.0f};
}

void tst_Integrate::npyRead()
{
    QFETCH(QByteArray, file);
    QFETCH(int, width);
    QFETCH(QVector<float>, values);
    PixelArrayFile a;
    QString error;
    QVERIFY2(a.parseNpy(file, &error), qPrintable(error));
    QCOMPARE(a.width, width);
    QCOMPARE(a.height, values.size() / width);
    QCOMPARE(QVector<float>(a.values.begin(), a.values.end()), values);
}

void tst_Integrate::npyRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("not npy") << QByteArray("P5 2 2 255\n....");
    // Four floats need 16 bytes and only 12 are there.
    QTest::newRow("cut short") << npy("{'descr': '<f4', 'fortran_order': False, 'shape': (2, 2), }", bytesOf<float>({1, 2, 3}));
    QTest::newRow("three dimensions") << npy("{'descr': '<f4', 'fortran_order': False, 'shape': (1, 1, 1), }",
                                             bytesOf<float>({1}));
    // Must be refused rather than read with its bytes the wrong way round.
    QTest::newRow("big-endian") << npy("{'descr': '>f4', 'fortran_order': False, 'shape': (1, 1), }", bytesOf<float>({1}));
    QTest::newRow("complex") << npy("{'descr': '<c8', 'fortran_order': False, 'shape': (1, 1), }", QByteArray(8, 0));
    // The data length is consistent here, since no pixels need no bytes; it is the empty image
    // itself that is refused.
    QTest::newRow("empty") << npy("{'descr': '<f4', 'fortran_order': False, 'shape': (0, 5), }", QByteArray());
    // The length bytes ff 7f announce 32767 header bytes, but only 6 follow the ten-byte prefix.
    QTest::newRow("header longer than file") << QByteArray("\x93NUMPY\x01\x00\xff\x7f{'descr'", 16);
    // Each dimension fits in 64 bits, but their product, about 1e22, does not. A size check that
    // multiplies first could wrap round to a small number and pass.
    QTest::newRow("huge shape") << npy("{'descr': '|u1', 'fortran_order': False, 'shape': (99999999999, 99999999999), }",
                                       QByteArray(16, 0));
}

void tst_Integrate::npyRefused()
{
    QFETCH(QByteArray, file);
    PixelArrayFile a;
    QString error;
    QVERIFY(!a.parseNpy(file, &error));
    QVERIFY(!error.isEmpty());
    // A failed read on a fresh object must leave no partly filled pixels behind.
    QVERIFY(a.values.empty());
}

void tst_Integrate::geometryAngles()
{
    // No tilt: a pixel whose centre lies d from the point of normal incidence, at distance d,
    // scatters at 45 degrees; chi is the angle from the column axis towards the row axis.
    PoniFile p = flatGeometry(0.1);
    // Pixel n covers n to n + 1 pixel widths, so its centre is at n + 0.5: row 500 gives 500.5 *
    // 1e-4 = 0.05005 m. Poni1 runs along rows and Poni2 along columns, whereas the Geometry calls
    // take the column first.
    p.poni1 = 0.05 + 0.5e-4;   // centre of row 500
    p.poni2 = 0.03 + 0.5e-4;   // centre of column 300
    const Geometry g(p);
    QVERIFY(std::fabs(g.twoTheta(300, 500)) < 1e-12);
    // 1000 pixels of 1e-4 m make 0.1 m, equal to the distance, hence a tangent of 1.
    QVERIFY(std::fabs(g.twoTheta(300 + 1000, 500) - M_PI / 4) < 1e-12);
    QVERIFY(std::fabs(g.chi(300 + 1000, 500)) < 1e-12);
    QVERIFY(std::fabs(g.chi(300, 500 + 1000) - M_PI / 2) < 1e-12);
    QVERIFY(std::fabs(g.r(300 + 1000, 500) - 0.1) < 1e-12);
    // q = 4 pi / lambda sin(theta), nm^-1
    QVERIFY(std::fabs(g.q(300 + 1000, 500) - 4e-9 * M_PI / 1e-10 * std::sin(M_PI / 8)) < 1e-9);
    // The solid angle is relative to normal incidence and falls with the cube of the cosine: at 45
    // degrees sqrt(0.5)^3 is about 0.354.
    QVERIFY(std::fabs(g.solidAngle(300, 500) - 1.0) < 1e-12);
    QVERIFY(std::fabs(g.solidAngle(300 + 1000, 500) - std::pow(std::sqrt(0.5), 3)) < 1e-12);
    // Unpolarized: (1 + cos^2 2θ) / 2; fully horizontal: no loss in the vertical plane (chi 90°).
    QVERIFY(std::fabs(Geometry::polarization(M_PI / 4, 0, 0) - 0.75) < 1e-12);
    // The arguments are 2θ, chi and the polarization factor. With factor 1 the loss is greatest at
    // chi 0, where cos^2 of 45 degrees leaves the 0.5 of the next check.
    QVERIFY(std::fabs(Geometry::polarization(M_PI / 4, M_PI / 2, 1) - 1.0) < 1e-12);
    QVERIFY(std::fabs(Geometry::polarization(M_PI / 4, 0, 1) - 0.5) < 1e-12);
    // rot3 turns the detector about the beam: 2θ stays, chi turns the other way.
    PoniFile turned = p;
    turned.rot3 = 0.3;
    const Geometry t(turned);
    QVERIFY(std::fabs(t.twoTheta(1300, 500) - M_PI / 4) < 1e-12);
    // The pixel was at chi 0 before the turn, so it must now be at exactly -0.3.
    QVERIFY(std::fabs(t.chi(1300, 500) + 0.3) < 1e-12);
}

void tst_Integrate::uniformImage_data()
{
    QTest::addColumn<int>("split");
    QTest::addColumn<int>("unit");
    // One row for each pairing of splitting and unit. The inner loop relies on the unit kinds
    // being consecutive numbers from TwoThetaDeg to RMm, so a kind placed outside those two is not
    // tested.
    for (int s = 0; s < 2; ++s)
        for (int u = RadialUnit::TwoThetaDeg; u <= RadialUnit::RMm; ++u)
            QTest::addRow("%s %s", s ? "bbox" : "none", qPrintable(RadialUnit(RadialUnit::Kind(u)).name())) << s << u;
}

void tst_Integrate::uniformImage()
{
    // A flat image gives its value in every bin that holds pixels, and every pixel is counted once.
    QFETCH(int, split);
    QFETCH(int, unit);
    IntegrationOptions o;
    o.bins = 97;
    o.unit = RadialUnit(RadialUnit::Kind(unit));
    o.split = split ? IntegrationOptions::Split::BBox : IntegrationOptions::Split::None;
    // The solid angle would divide each pixel by its own factor, and the bins would no longer
    // return the plain 7.25.
    o.solidAngle = false;
    PoniFile p = flatGeometry();
    p.rot1 = 0.1;
    p.rot2 = -0.07;
    const int w = 90, h = 70;
    QString error;
    const auto plan = IntegrationPlan::build(Geometry(p), w, h, o, Corrections(), &error);
    QVERIFY2(plan, qPrintable(error));
    const std::vector<double> values(size_t(w) * h, 7.25);
    Integrator1D integrator;
    const Pattern pat = integrator.integrate(*plan, values.data());
    QCOMPARE(pat.size(), 97);
    double total = 0;
    for (int i = 0; i < pat.size(); ++i) {
        // With bounding boxes a pixel is shared among bins, so a count may be a fraction; only the
        // sum over the bins has to come back to the number of pixels.
        total += pat.count[size_t(i)];
        // An empty bin must read 0 and not the NaN of a 0 / 0 division.
        if (pat.count[size_t(i)] > 0)
            QVERIFY2(std::fabs(pat.intensity[size_t(i)] - 7.25) < 1e-12, qPrintable(QString::number(i)));
        else
            QCOMPARE(pat.intensity[size_t(i)], 0.0);
        if (i > 0)
            QVERIFY(pat.radial[size_t(i)] > pat.radial[size_t(i - 1)]);
    }
    // 90 * 70 = 6300 pixels; the tolerance takes up rounding in the split weights.
    QVERIFY(std::fabs(total - w * h) < 1e-6);
    // The same in single precision input.
    const std::vector<float> floats(size_t(w) * h, 7.25f);
    const Pattern pf = integrator.integrate(*plan, floats.data());
    QCOMPARE(pf.intensity, pat.intensity);
}

void tst_Integrate::corrections()
{
    // dark subtracted, flat divided, masked pixels left out everywhere, NaN pixels left out per image.
    const int w = 64, h = 48;
    IntegrationOptions o;
    o.bins = 40;
    o.solidAngle = false;
    // Unsplit pixels count as whole ones, which lets the totals below be compared as integers.
    o.split = IntegrationOptions::Split::None;
    Corrections c;
    c.set(Corrections::Dark, plane(w, h, 3.0f));
    c.set(Corrections::Flat, plane(w, h, 2.0f));
    auto mask = plane(w, h, 0.0f);
    for (int x = 0; x < w; ++x)
        mask->values[size_t(10 * w + x)] = 1;  // row 10 masked
    c.set(Corrections::Mask, mask);
    QString error;
    const auto plan = IntegrationPlan::build(Geometry(flatGeometry()), w, h, o, c, &error);
    QVERIFY2(plan, qPrintable(error));
    std::vector<double> values(size_t(w) * h, 11.0);
    for (int x = 0; x < w; ++x)
        values[size_t(10 * w + x)] = 1e9;  // masked: must not show
    // The plan is already built and knows nothing of this pixel, so the integrator has to drop it
    // while summing.
    values[size_t(20 * w + 5)] = std::nan("");
    Integrator1D integrator;
    const Pattern pat = integrator.integrate(*plan, values.data());
    double total = 0;
    for (int i = 0; i < pat.size(); ++i) {
        total += pat.count[size_t(i)];
        if (pat.count[size_t(i)] > 0) {
            // Raw 11 less dark 3, over flat 2, gives 4. The error uses the raw 11 without the dark
            // subtraction: a bin of 4 pixels has sigma sqrt(44) / 8, about 0.83.
            QCOMPARE(pat.intensity[size_t(i)], (11.0 - 3.0) / 2.0);
            // Poisson: sqrt(sum of raw counts) over the summed normalisation
            QVERIFY(std::fabs(pat.sigma[size_t(i)] - std::sqrt(11.0 * pat.count[size_t(i)]) / (2.0 * pat.count[size_t(i)]))
                    < 1e-12);
        }
    }
    // 3072 pixels less the masked row of 64 and the one NaN leave 3007.
    QCOMPARE(total, double(w * h - w - 1));

    // A flat image of zeros leaves those pixels out instead of dividing by zero.
    Corrections zeros;
    // Only the first pixel has a zero flat, so the plan must still build and exactly one pixel
    // must go missing from the total.
    auto flat = plane(w, h, 1.0f);
    flat->values[0] = 0;
    zeros.set(Corrections::Flat, flat);
    const auto plan2 = IntegrationPlan::build(Geometry(flatGeometry()), w, h, o, zeros, &error);
    QVERIFY(plan2);
    const Pattern p2 = integrator.integrate(*plan2, std::vector<double>(size_t(w) * h, 1.0).data());
    double total2 = 0;
    for (int i = 0; i < p2.size(); ++i) {
        total2 += p2.count[size_t(i)];
        QVERIFY(std::isfinite(p2.intensity[size_t(i)]));
    }
    QCOMPARE(total2, double(w * h - 1));
}

void tst_Integrate::rangeAndFirstBin()
{
    // Without splitting only pixels inside the range count, the first bin included; with bounding
    // boxes a pixel reaching over an end of the range puts all of its weight into the end bin.
    const int w = 100, h = 80;
    IntegrationOptions o;
    o.bins = 50;
    o.solidAngle = false;
    o.hasRange = true;
    o.rangeLow = 2.0;
    o.rangeHigh = 6.0;
    const Geometry g(flatGeometry());
    QString error;
    o.split = IntegrationOptions::Split::None;
    const auto none = IntegrationPlan::build(g, w, h, o, Corrections(), &error);
    QVERIFY2(none, qPrintable(error));
    // The upper end is stretched to 6 * (1 + FLT_EPSILON), so that a pixel at exactly 6 still
    // falls into the last bin. The bins are thus a hair wider than 4 / 50 = 0.08, and the first
    // centre lies near 2.04.
    QCOMPARE(none->centre(0), 2.0 + 0.5 * 4.0 * (1 + FLT_EPSILON * 6.0 / 4.0) / 50);
    qint64 inside = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double deg = g.twoTheta(x, y) * 180 / M_PI;
            // Counts pixels independently of the plan with the same half-open range, stretched end
            // included.
            if (deg >= 2.0 && deg < 6.0 * (1 + FLT_EPSILON))
                ++inside;
        }
    // Guards against a range that misses the image, where the comparison would hold with nothing
    // counted.
    QVERIFY(inside > 1000);
    Integrator1D integrator;
    const std::vector<double> ones(size_t(w) * h, 1.0);
    Pattern pat = integrator.integrate(*none, ones.data());
    double total = 0;
    for (double n : pat.count)
        total += n;
    QCOMPARE(qint64(total), inside);

    o.split = IntegrationOptions::Split::BBox;
    const auto box = IntegrationPlan::build(g, w, h, o, Corrections(), &error);
    QVERIFY(box);
    pat = integrator.integrate(*box, ones.data());
    total = 0;
    for (double n : pat.count)
        total += n;
    QVERIFY(total > inside);   // the boxes over the ends
    // The farthest pixel centre lies near 4.3 degrees, so it is the 2 degree end that gains. Boxes
    // crossing it add the part below 2 degrees to the first bin, which therefore outweighs its
    // neighbour.
    QVERIFY(pat.count.front() > 1.5 * pat.count[1]);
}

// A plan may be reused only for the inputs it was built from. Each check changes one input and
// expects matches() to say no.
void tst_Integrate::planInputs()
{
    IntegrationOptions o;
    const Geometry g(flatGeometry());
    Corrections c;
    QString error;
    const auto plan = IntegrationPlan::build(g, 32, 16, o, c, &error);
    QVERIFY(plan);
    QVERIFY(plan->matches(g, 32, 16, o, c));
    // Swapped sides keep the pixel count of 512, so comparing counts alone would not notice.
    QVERIFY(!plan->matches(g, 16, 32, o, c));
    IntegrationOptions o2 = o;
    o2.bins = 999;
    QVERIFY(!plan->matches(g, 32, 16, o2, c));
    // Starts again from the original options, so that polarization is the only difference.
    o2 = o;
    o2.polarization = true;
    QVERIFY(!plan->matches(g, 32, 16, o2, c));
    PoniFile p = flatGeometry();
    // Even a change this small must count: the geometry is not compared with a coarse tolerance.
    p.rot2 = 1e-9;
    QVERIFY(!plan->matches(Geometry(p), 32, 16, o, c));
    Corrections c2;
    // A mask of zeros hides no pixel, yet it still makes the inputs differ from having no mask.
    c2.set(Corrections::Mask, plane(32, 16, 0));
    QVERIFY(!plan->matches(g, 32, 16, o, c2));
}

// Each row names the word expected in the message. The height is fixed at 8, and a maskWidth of 0
// means that no mask is set.
void tst_Integrate::planRefusals_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("bins");
    QTest::addColumn<int>("unit");
    QTest::addColumn<bool>("wavelength");
    QTest::addColumn<bool>("maskAll");
    QTest::addColumn<int>("maskWidth");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no size") << 0 << 10 << int(RadialUnit::TwoThetaDeg) << true << false << 0 << "size";
    QTest::newRow("no bins") << 8 << 0 << int(RadialUnit::TwoThetaDeg) << true << false << 0 << "bins";
    QTest::newRow("q without wavelength") << 8 << 10 << int(RadialUnit::QA) << false << false << 0 << "wavelength";
    QTest::newRow("mask of another size") << 8 << 10 << int(RadialUnit::TwoThetaDeg) << true << false << 9 << "mask";
    QTest::newRow("every pixel masked") << 8 << 10 << int(RadialUnit::RMm) << true << true << 8 << "masked";
    // On an 8 by 8 image one pixel's box covers roughly an eighth of the radial range, which is
    // over 100000 of these bins.
    QTest::newRow("bins far narrower than a pixel") << 8 << 900000 << int(RadialUnit::TwoThetaDeg) << true << false << 0
                                                    << "spans more than";
}

void tst_Integrate::planRefusals()
{
    QFETCH(int, width);
    QFETCH(int, bins);
    QFETCH(int, unit);
    QFETCH(bool, wavelength);
    QFETCH(bool, maskAll);
    QFETCH(int, maskWidth);
    QFETCH(QString, reason);
    PoniFile p = flatGeometry();
    // A wavelength of 0 means unknown. Angles and radii do not need one, but q does.
    if (!wavelength)
        p.wavelength = 0;
    IntegrationOptions o;
    o.bins = bins;
    o.unit = RadialUnit(RadialUnit::Kind(unit));
    Corrections c;
    if (maskWidth)
        c.set(Corrections::Mask, plane(maskWidth, 8, maskAll ? 1.0f : 0.0f));
    QString error;
    QVERIFY(!IntegrationPlan::build(Geometry(p), width, 8, o, c, &error));
    // Unlike in poniRefused, the case of the letters matters here.
    QVERIFY2(error.contains(reason), qPrintable(error));
}

// Follows a plan's settings into the text of a saved pattern. The image appears by file name only,
// the dark by its full path, and the solid angle line reflects a default that is not touched here.
void tst_Integrate::header()
{
    IntegrationOptions o;
    o.unit = RadialUnit(RadialUnit::QA);
    o.polarization = true;
    o.polarizationFactor = 0.99;
    Corrections c;
    c.set(Corrections::Dark, plane(16, 8, 1), QStringLiteral("/data/dark.img"));
    QString error;
    const auto plan = IntegrationPlan::build(Geometry(flatGeometry()), 16, 8, o, c, &error);
    QVERIFY(plan);
    Integrator1D integrator;
    // The temporary vector lives until the end of this statement, so the pointer stays valid
    // throughout integrate().
    const Pattern pat = integrator.integrate(*plan, std::vector<double>(16 * 8, 5.0).data());
    const QByteArray text = pat.toXy(PatternHeader::lines(*plan, QStringLiteral("/data/x_00001.img")));
    const QList<QByteArray> lines = text.trimmed().split('\n');
    QVERIFY(text.contains("# 1D pattern of x_00001.img\n"));
    QVERIFY(text.contains("# Unit: q_A^-1\n"));
    QVERIFY(text.contains("# Dark: /data/dark.img\n"));
    QVERIFY(text.contains("# Polarization factor: 0.99\n"));
    QVERIFY(text.contains("# Solid angle: on\n"));
    int data = 0;
    for (const QByteArray &line : lines) {
        if (line.startsWith('#'))
            continue;
        const QList<QByteArray> cols = line.split(' ');
        QCOMPARE(cols.size(), 3);
        bool ok = false;
        const double x = cols[0].toDouble(&ok);
        QVERIFY(ok);
        // Positions must be written with enough digits to be within 1e-8 of the computed value,
        // relative to its size; data is the bin index, since comment lines do not advance it.
        QVERIFY(std::fabs(x - pat.radial[size_t(data)]) <= 1e-8 * std::fabs(x));
        ++data;
    }
    // The options leave bins alone, so this also pins the default of 1000, one line per bin.
    QCOMPARE(data, 1000);
}

QTEST_GUILESS_MAIN(tst_Integrate)
#include "tst_integrate.moc"
