/*
 * Checks how detector images are made, stored and replayed, from pixel encoding up to whole
 * simulated frames. Small hand-made count lists go through encodePixels, encodeFile, decodeFile
 * and binned, and pixelValue reads the results back to compare with sums worked out here. The
 * ImageMaker tests compare frame(), which is noisy and typed, with meanCounts() and counts(), so
 * they test statistics and ceilings rather than stored pictures. ImageReplay is tested on a
 * temporary folder filled with files from the same encoder. Each test builds its own objects, so
 * no order between tests is needed.
 */
#include "ImageMaker.h"
#include "ImageReplay.h"
#include "SimImage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Synthetic images, pixel encoding, binning and the replay of a folder.
class TestSimImage : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots as tests. A slot ending in _data is not a test itself: it
    // supplies the rows for the slot of the same name without the suffix, which then runs once per
    // row, so the two names must stay in step.
    void typeNames_data();
    void typeNames();
    void fileRoundTrip_data();
    void fileRoundTrip();
    void headerLayout();
    void decodeRejects_data();
    void decodeRejects();
    void binningSums_data();
    void binningSums();
    void seedDeterminesFrames();
    void ringSitsAtItsRadiusAndDrifts();
    void brightestPixelIsTheSpot();
    void noiseIsPoissonLike();
    void replaySortsAndCycles();
    void countsScaleWithExposure_data();
    void countsScaleWithExposure();
    void modeSaturation_data();
    void modeSaturation();
    void differentialIsChangeSincePrevious();
    void twoCountersSplitTheExposure();
};

namespace {

// Counts are taken row by row and must hold w * h values, because the size is stored separately
// from the encoded pixels and nothing here compares the two. The fixed name is what fileRoundTrip
// expects to read back from the header.
SimImage makeImage(int w, int h, PixelType type, const std::vector<float> &counts)
{
    SimImage img;
    img.width = w;
    img.height = h;
    img.type = type;
    img.pixels = SimImg::encodePixels(counts, type);
    img.name = QStringLiteral("t.img");
    return img;
}

} // namespace

void TestSimImage::typeNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("known");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<QString>("canonical");

    QTest::newRow("ushort") << "unsigned short int" << true << 2 << "unsigned short int";
    QTest::newRow("ulong") << "unsigned long int" << true << 4 << "unsigned long int";
    QTest::newRow("float") << "float" << true << 4 << "float";
    QTest::newRow("float IEEE") << "float IEEE" << true << 4 << "float IEEE";
    // Blanks at the ends and repeated blanks between words are ignored, and typeName gives back
    // the tidy form.
    QTest::newRow("extra blanks") << "  unsigned   short int " << true << 2 << "unsigned short int";
    QTest::newRow("alias u32") << "u32" << true << 4 << "unsigned long int";
    QTest::newRow("alias ieee") << "ieee" << true << 4 << "float IEEE";
    // For unknown names only the false result is compared, so the size and canonical columns are
    // mere fillers here.
    QTest::newRow("double") << "double" << false << 0 << "";
    QTest::newRow("wrong case") << "Float" << false << 0 << "";
}

void TestSimImage::typeNames()
{
    QFETCH(QString, text);
    QFETCH(bool, known);
    QFETCH(int, bytes);
    QFETCH(QString, canonical);
    // Starting from UShort means that, for the rows of other types, a lookup returning true
    // without writing t would fail the size or name comparison.
    PixelType t = PixelType::UShort;
    QCOMPARE(SimImg::typeFromName(text, &t), known);
    if (known) {
        QCOMPARE(SimImg::bytesPerPixel(t), bytes);
        QCOMPARE(SimImg::typeName(t), canonical);
    }
}

void TestSimImage::fileRoundTrip_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("big");     // a value beyond the type's range, or a fraction
    QTest::addColumn<double>("stored");  // what the file holds for it
    // Saturation matters here because a plain 16-bit cut would wrap 70000 to 70000 - 65536 = 4464,
    // turning a very bright pixel into a dim one.
    QTest::newRow("ushort saturates") << int(PixelType::UShort) << 70000.0 << 65535.0;
    // 3.0e9 is a multiple of 256, the spacing of floats between 2^31 and 2^32, so passing through
    // the float count list loses nothing. Being above 2^31 - 1, it also fails if the pixel is ever
    // treated as signed.
    QTest::newRow("ulong above 2^31") << int(PixelType::ULong) << 3.0e9 << 3.0e9;
    QTest::newRow("float keeps fraction") << int(PixelType::Float) << 2.5 << 2.5;
    // A negative fraction shows that float pixels are neither clipped at zero nor rounded; -1.25
    // is exact in binary.
    QTest::newRow("float IEEE") << int(PixelType::FloatIeee) << -1.25 << -1.25;
}

void TestSimImage::fileRoundTrip()
{
    QFETCH(int, type);
    QFETCH(double, big);
    QFETCH(double, stored);
    const PixelType t = PixelType(type);
    // The row's special value sits at index 3, between plain ones, so a pixel of the wrong width
    // would also upset its neighbours. Six values fill the 3 x 2 image.
    const std::vector<float> counts = {0.0f, 1.0f, 2.0f, float(big), 1000.0f, 7.0f};
    const SimImage img = makeImage(3, 2, t, counts);
    const QByteArray file = SimImg::encodeFile(img, QStringLiteral("2026/01/01 00:00:00.000 #1"));
    SimImage back;
    QString error;
    QVERIFY2(SimImg::decodeFile(file, &back, &error), qPrintable(error));
    QCOMPARE(back.width, 3);
    QCOMPARE(back.height, 2);
    QCOMPARE(back.type, t);
    QCOMPARE(back.name, QString("t.img"));
    QCOMPARE(SimImg::pixelValue(back, 0), 0.0);
    QCOMPARE(SimImg::pixelValue(back, 2), 2.0);
    QCOMPARE(SimImg::pixelValue(back, 3), stored);
    QCOMPARE(SimImg::pixelValue(back, 5), 7.0);
    // Little-endian on the wire, whatever the host: pixel 2 (value 2) has its low byte first.
    const int off = file.size() - 6 * SimImg::bytesPerPixel(t) + 2 * SimImg::bytesPerPixel(t);
    // The offset is counted from the end of the file, so it holds for any header length. For
    // 16-bit pixels it is 12 bytes back and 4 forward, which puts pixel 2 at 8 bytes before the
    // end.
    if (t == PixelType::UShort)
        QCOMPARE(file.mid(off, 2), QByteArray("\x02\x00", 2));
    if (t == PixelType::ULong)
        QCOMPARE(file.mid(off, 4), QByteArray("\x02\x00\x00\x00", 4));
}

void TestSimImage::headerLayout()
{
    // Many extra items push the header beyond one 512-byte block.
    QStringList extra;
    // Each item takes 18 or 19 bytes with its semicolon and newline, so the forty alone need 750
    // bytes and force the header to grow to a further block.
    for (int i = 0; i < 40; ++i)
        extra << QStringLiteral("NOTE_%1=some text").arg(i);
    for (const QStringList &items : {QStringList(), extra}) {
        const SimImage img = makeImage(2, 2, PixelType::UShort, {1, 2, 3, 4});
        const QByteArray file = SimImg::encodeFile(img, QStringLiteral("x"), items);
        const int lf = file.indexOf('\n');
        const QByteArray first = file.left(lf);
        QVERIFY(first.startsWith("HEADER_BYTES="));
        QVERIFY(first.endsWith(";"));
        // The key with its equals sign is 13 characters, and 14 also takes off the closing
        // semicolon. From "HEADER_BYTES=  512;" this leaves "  512", which is trimmed and read as
        // 512.
        const int headerBytes = first.mid(13, first.size() - 14).trimmed().toInt();
        QCOMPARE(headerBytes % 512, 0);
        // Four 16-bit pixels make 8 bytes. They must start right at the length the header
        // declares, since a reader finds the pixels by that number alone.
        QCOMPARE(file.size(), headerBytes + 8);
        QCOMPARE(file.at(headerBytes - 1), '\n');
        if (items.isEmpty())
            QCOMPARE(first, QByteArray("HEADER_BYTES=  512;"));
        else
            QVERIFY(file.left(headerBytes).contains("NOTE_39=some text;\n"));
    }
}

void TestSimImage::decodeRejects_data()
{
    QTest::addColumn<QByteArray>("file");
    const QByteArray pad(400, ' ');
    auto header = [&pad](const QByteArray &body) {
        QByteArray h = "HEADER_BYTES=  512;\n" + body + pad;
        return h.left(511) + "\n";
    };
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("no HEADER_BYTES") << QByteArray("SIZE1=1;\nSIZE2=1;\n");
    // The header claims 512 bytes while the whole file has 29, so the claimed length must be
    // checked against the data before it is used.
    QTest::newRow("header longer than file") << QByteArray("HEADER_BYTES=  512;\nSIZE1=1;\n");
    QTest::newRow("unknown type") << header("Data_type=double;\nSIZE1=1;\nSIZE2=1;\n") + QByteArray(8, 0);
    QTest::newRow("alias is not a file type")
        << header("Data_type=u16;\nSIZE1=1;\nSIZE2=1;\n") + QByteArray(2, 0);
    QTest::newRow("zero rows") << header("Data_type=float;\nSIZE1=4;\nSIZE2=0;\n") + QByteArray(16, 0);
    QTest::newRow("truncated pixels")
        << header("Data_type=unsigned short int;\nSIZE1=4;\nSIZE2=2;\n") + QByteArray(15, 0);
}

void TestSimImage::decodeRejects()
{
    QFETCH(QByteArray, file);
    SimImage img;
    QString error;
    // Both halves of the contract count: the call returns false and it leaves a message that a
    // caller can show. What img holds after a failure is not tested, so nothing should depend on
    // it.
    QVERIFY(!SimImg::decodeFile(file, &img, &error));
    QVERIFY(!error.isEmpty());
}

void TestSimImage::binningSums_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("factor");
    QTest::newRow("ushort 2x2") << int(PixelType::UShort) << 2;
    QTest::newRow("ushort 4x4") << int(PixelType::UShort) << 4;
    QTest::newRow("ulong 2x2") << int(PixelType::ULong) << 2;
    QTest::newRow("float 4x4") << int(PixelType::Float) << 4;
}

// Each binned pixel is the sum of its block (integer types saturating); a remainder is dropped.
void TestSimImage::binningSums()
{
    QFETCH(int, type);
    QFETCH(int, factor);
    const PixelType t = PixelType(type);
    // Neither side is a multiple of the factor, so there is always a remainder to drop. Factor 2
    // gives 9 x 7 binned to 4 x 3, and factor 4 gives 17 x 11 binned to 4 x 2.
    const int w = 4 * factor + 1, h = 2 * factor + 3;
    std::vector<float> counts(size_t(w * h));
    // Only the first two pixels are raised, and both fall in the first block. With factor 2 that
    // block holds 60000, 60037, 30 and 67, in all 120134: 16-bit pixels must stop at 65535, while
    // 32-bit pixels keep the full sum. The other blocks stay small and check plain adding.
    for (int i = 0; i < w * h; ++i)
        counts[size_t(i)] = float((i * 37) % 101) + (i < 2 ? 60000.0f : 0.0f);
    const SimImage img = makeImage(w, h, t, counts);
    const SimImage b = SimImg::binned(img, factor);
    QCOMPARE(b.width, w / factor);
    QCOMPARE(b.height, h / factor);
    QVERIFY(b.isValid());
    // 1e300 stands for no limit, as no sum in these rows comes near the 32-bit range.
    const double cap = t == PixelType::UShort ? 65535.0 : 1e300;
    for (int by = 0; by < b.height; ++by) {
        for (int bx = 0; bx < b.width; ++bx) {
            double sum = 0;
            for (int y = by * factor; y < (by + 1) * factor; ++y)
                for (int x = bx * factor; x < (bx + 1) * factor; ++x)
                    sum += SimImg::pixelValue(img, y * w + x);
            QCOMPARE(SimImg::pixelValue(b, by * b.width + bx), std::min(sum, cap));
        }
    }
}

void TestSimImage::seedDeterminesFrames()
{
    ImageMaker::Params p;
    p.width = 64;
    p.height = 48;
    p.seed = 7;
    ImageMaker a(p), b(p);
    p.seed = 8;
    // Only the seed differs from a and b, so a difference between the frames of c and theirs must
    // come from the seed.
    ImageMaker c(p);
    QCOMPARE(a.frame(5).pixels, b.frame(5).pixels);
    QVERIFY(a.frame(5).pixels != a.frame(6).pixels);
    QVERIFY(a.frame(5).pixels != c.frame(5).pixels);
    // A frame does not depend on which frames were made before it.
    QCOMPARE(b.frame(5).pixels, a.frame(5).pixels);
}

void TestSimImage::ringSitsAtItsRadiusAndDrifts()
{
    ImageMaker::Params p;
    p.width = 400;
    p.height = 300;
    ImageMaker m(p);
    // Equals the image height set above and must follow it. The search below then runs from 90 to
    // 45 pixels left of the centre.
    const double scale = 300;
    const int row = int(std::lround(m.centerY()));
    for (quint64 index : {quint64(0), quint64(60), quint64(120)}) {
        const std::vector<float> mean = m.meanCounts(index);
        const double r0 = m.ringRadius(index, 0);
        // Along the row through the beam centre, leftwards (away from the spot), the inner ring is
        // the highest point between 0.15 and 0.3 of the image size.
        double best = -1;
        int bestX = -1;
        for (int x = int(m.centerX() - 0.3 * scale); x <= int(m.centerX() - 0.15 * scale); ++x) {
            const double v = mean[size_t(row * p.width + x)];
            // Strictly greater keeps the leftmost of equal values, and the start at -1 lets the
            // first pixel win, as mean counts are not negative.
            if (v > best) {
                best = v;
                bestX = x;
            }
        }
        // The peak is found at a whole pixel while centre and radius are fractional, hence the
        // tolerance of one pixel.
        QVERIFY2(std::abs((m.centerX() - bestX) - r0) <= 1.0,
                 qPrintable(QString("ring at %1, expected %2").arg(m.centerX() - bestX).arg(r0)));
    }
    // Slow drift: the radius changes between frames, by well under a pixel per frame here.
    const double d1 = std::abs(m.ringRadius(1, 0) - m.ringRadius(0, 0));
    QVERIFY(d1 > 0.0);
    QVERIFY(d1 < 0.5);
    // Together with the limits above, this asks for a drift that is too small to see in one step
    // yet adds up to more than 2 pixels over 60 frames.
    QVERIFY(std::abs(m.ringRadius(60, 0) - m.ringRadius(0, 0)) > 2.0);
    QVERIFY(m.ringRadius(0, 1) > m.ringRadius(0, 0) + 10);
}

void TestSimImage::brightestPixelIsTheSpot()
{
    ImageMaker::Params p;
    p.width = 200;
    p.height = 160;
    // A float type keeps the spot's peak free of an integer ceiling. Clipping could make several
    // pixels equal, and the scan below would then settle on the first of them instead of the
    // centre.
    p.type = PixelType::FloatIeee;
    ImageMaker m(p);
    const SimImage img = m.frame(3);
    int best = 0;
    for (int i = 1; i < img.width * img.height; ++i)
        if (SimImg::pixelValue(img, i) > SimImg::pixelValue(img, best))
            best = i;
    // The pixel index is split into column and row: with a width of 200, index 12345 is column 145
    // of row 61. Two pixels of slack allow for noise moving the maximum near a flat peak.
    QVERIFY(std::abs(best % img.width - m.spotX()) <= 2);
    QVERIFY(std::abs(best / img.width - m.spotY()) <= 2);
}

void TestSimImage::noiseIsPoissonLike()
{
    ImageMaker::Params p;
    p.width = 256;
    p.height = 256;
    // 32-bit pixels leave room for the counts, as clipping bright pixels at 65535 would lower the
    // measured variance.
    p.type = PixelType::ULong;
    ImageMaker m(p);
    const std::vector<float> mean = m.meanCounts(0);
    const SimImage img = m.frame(0);
    // Pixels are whole counts scattered around the mean with a variance close to the mean.
    double sumZ = 0, sumZ2 = 0;
    const int n = img.width * img.height;
    for (int i = 0; i < n; ++i) {
        const double v = SimImg::pixelValue(img, i);
        QCOMPARE(v, std::floor(v));
        // Scales each deviation by the standard deviation a Poisson count has, the root of its
        // mean. A count of 110 where 100 is expected gives z = 1. The mean must be above zero in
        // each pixel, or the sums become NaN and the checks below fail.
        const double z = (v - mean[size_t(i)]) / std::sqrt(double(mean[size_t(i)]));
        sumZ += z;
        sumZ2 += z * z;
    }
    // If the noise is right, z has mean 0 and variance 1. Over 65536 pixels the mean scatters by
    // about 1/256 = 0.004 and the variance by a little more, so the limits below leave wide room
    // for chance but not for a wrong noise model.
    const double avg = sumZ / n, var = sumZ2 / n - avg * avg;
    QVERIFY2(std::abs(avg) < 0.05, qPrintable(QString::number(avg)));
    QVERIFY2(var > 0.9 && var < 1.1, qPrintable(QString::number(var)));
}

void TestSimImage::replaySortsAndCycles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QVERIFY and QCOMPARE return from the function they stand in, which here is only the lambda:
    // a failed write marks the test as failed, but the test goes on. The file is closed when f
    // goes out of scope, so its bytes are complete before the folder is read.
    auto write = [&dir](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), qint64(bytes.size()));
    };
    // Written out of order on purpose. Pixel 0 holds the writing index, so c is 0, a is 1 and b is
    // 2, and replay in name order must yield 1, 2, 0.
    const QStringList names = {"c.img", "a.img", "b.img"};
    for (int k = 0; k < names.size(); ++k) {
        const SimImage img = makeImage(2, 1, PixelType::UShort, {float(k), 9.0f});
        write(names[k], SimImg::encodeFile(img, QStringLiteral("t")));
    }
    // Two files must be passed over: this one has the right suffix but ends before its declared
    // header does, and the next is a well-formed image under another suffix. Hence three files out
    // of five.
    write("broken.img", "HEADER_BYTES=  512;\n");
    write("notes.txt", SimImg::encodeFile(makeImage(1, 1, PixelType::Float, {1.0f}), QStringLiteral("t")));

    ImageReplay replay(dir.path());
    QCOMPARE(replay.files().size(), 3);
    // The fourth entry checks the wrap: with three files, frame 3 is the first file again.
    const QStringList order = {"a.img", "b.img", "c.img", "a.img"};
    const QList<double> first = {1.0, 2.0, 0.0, 1.0}; // pixel 0 as written above
    for (int i = 0; i < order.size(); ++i) {
        const SimImage img = replay.frame(quint64(i));
        QVERIFY(img.isValid());
        QCOMPARE(img.name, order[i]);
        QCOMPARE(SimImg::pixelValue(img, 0), first[i]);
    }
    QVERIFY(ImageReplay(dir.filePath("missing")).files().isEmpty());
}

void TestSimImage::countsScaleWithExposure_data()
{
    QTest::addColumn<double>("shortMs");
    QTest::addColumn<double>("longMs");
    QTest::newRow("20 ms vs 2 s") << 20.0 << 2000.0;
    QTest::newRow("1 ms vs 100 ms") << 1.0 << 100.0;
}

// Counts follow a steady photon rate per pixel: totals scale with the exposure time (within the
// Poisson spread of the totals), and the relative noise of a pixel shrinks with longer exposures.
void TestSimImage::countsScaleWithExposure()
{
    QFETCH(double, shortMs);
    QFETCH(double, longMs);
    ImageMaker::Params p;
    p.width = 128;
    p.height = 96;
    ImageMaker m(p);
    // Both exposures use the same frame index and so the same mean picture; only the time differs.
    const std::vector<float> a = m.counts(4, shortMs), b = m.counts(4, longMs);
    const std::vector<float> mean = m.meanCounts(4);
    double sa = 0, sb = 0, za = 0, zb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        sa += a[i];
        sb += b[i];
        // The mean counts refer to 100 ms, so 20 ms expects a fifth of them and 2000 ms twenty
        // times as many.
        const double la = mean[i] * shortMs / 100.0, lb = mean[i] * longMs / 100.0;
        // A Poisson count has variance lambda, so its squared relative deviation averages lambda /
        // lambda^2 = 1 / lambda.
        za += (a[i] - la) * (a[i] - la) / (la * la);
        zb += (b[i] - lb) * (b[i] - lb) / (lb * lb);
    }
    const double expected = longMs / shortMs;
    // A Poisson total N has relative variance 1 / N, and for a ratio the two add up. With totals
    // of 10000 and 1000000 and an expected ratio of 100, sigma is about 1.005, so a ratio within
    // about 5 of 100 passes.
    const double sigma = expected * std::sqrt(1.0 / sa + 1.0 / sb);
    QVERIFY2(std::abs(sb / sa - expected) < 5 * sigma, qPrintable(QString("%1 vs %2").arg(sb / sa).arg(expected)));
    // Mean squared relative deviation: about 1/lambda, so about expected times smaller.
    QVERIFY2(za / zb > 0.7 * expected && za / zb < 1.4 * expected, qPrintable(QString::number(za / zb)));
}

void TestSimImage::modeSaturation_data()
{
    QTest::addColumn<int>("imgMode");
    QTest::addColumn<int>("outMode");
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("ceiling");

    QTest::newRow("16 bit") << 0 << 0 << int(PixelType::UShort) << 65535.0;
    QTest::newRow("31 bit") << 1 << 0 << int(PixelType::ULong) << 2147483647.0;
    QTest::newRow("16 bit as float") << 0 << 1 << int(PixelType::FloatIeee) << 65535.0;
    QTest::newRow("31 bit as float") << 1 << 1 << int(PixelType::FloatIeee) << 2147483647.0;
    // Two counters of 65535 each are added into one float, which gives 131070.
    QTest::newRow("two counters as float") << 3 << 1 << int(PixelType::FloatIeee) << 131070.0;
}

// A day-long exposure drives the spot far beyond every counter: the brightest pixel sits exactly at
// the mode's ceiling, in the mode's type, and binning keeps it there.
void TestSimImage::modeSaturation()
{
    QFETCH(int, imgMode);
    QFETCH(int, outMode);
    QFETCH(int, type);
    QFETCH(double, ceiling);
    ImageMaker::Params p;
    p.width = 64;
    p.height = 48;
    // Lets the frame's two mode numbers decide the pixel type, which is why p.type is left alone
    // here.
    p.typeFromModes = true;
    ImageMaker m(p);
    FrameMode mode;
    mode.exposureMs = 86400000.0;
    mode.imgMode = imgMode;
    mode.outMode = outMode;
    const SimImage img = m.frame(2, mode);
    QVERIFY(img.isValid());
    // Checked before the values, because the ceiling is adjusted below by the type actually
    // delivered.
    QCOMPARE(int(img.type), type);
    if (img.type == PixelType::FloatIeee)
        ceiling = double(float(ceiling)); // the nearest float: 2^31 for the 31-bit ceiling
    double top = 0;
    for (int i = 0; i < img.width * img.height; ++i)
        top = std::max(top, SimImg::pixelValue(img, i));
    QCOMPARE(top, ceiling);
    // A 2 x 2 block with one full pixel already reaches the ceiling, so anything its neighbours
    // add has to be cut off again. A plain sum would rise above what the mode can report.
    const SimImage b = SimImg::binned(img, 2);
    double btop = 0;
    for (int i = 0; i < b.width * b.height; ++i)
        btop = std::max(btop, SimImg::pixelValue(b, i));
    QCOMPARE(btop, ceiling);
    // At the reference exposure nothing saturates.
    mode.exposureMs = ImageMaker::referenceExposureMs;
    const SimImage plain = m.frame(2, mode);
    for (int i = 0; i < plain.width * plain.height; ++i)
        QVERIFY(SimImg::pixelValue(plain, i) < 65535.0);
}

// Differential: the frame minus the one before it, as floats (negative where counts fell); the
// first frame differs from nothing.
void TestSimImage::differentialIsChangeSincePrevious()
{
    ImageMaker::Params p;
    p.width = 40;
    p.height = 30;
    p.typeFromModes = true;
    ImageMaker m(p);
    FrameMode diff;
    diff.imgMode = 2;
    // The previous exposure is four times as long, so its counts are mostly higher and the
    // difference falls below zero. This is what makes the check for a negative pixel dependable.
    diff.exposureMs = 50;
    diff.prevExposureMs = 200;
    const SimImage d = m.frame(7, diff);
    QCOMPARE(d.type, PixelType::FloatIeee);
    // The frame before index 7 is index 6, taken with its own exposure time. Asking counts() for
    // the same index and time must repeat the very counts used inside frame(), or the exact
    // comparison fails.
    const std::vector<float> now = m.counts(7, 50), before = m.counts(6, 200);
    bool negative = false;
    for (int i = 0; i < d.width * d.height; ++i) {
        QCOMPARE(SimImg::pixelValue(d, i), double(now[size_t(i)] - before[size_t(i)]));
        negative = negative || SimImg::pixelValue(d, i) < 0;
    }
    QVERIFY(negative);
    // A negative previous exposure means there is no earlier frame, so nothing is subtracted and
    // the plain counts come out as floats.
    diff.prevExposureMs = -1;
    const SimImage first = m.frame(0, diff);
    const std::vector<float> alone = m.counts(0, 50);
    for (int i = 0; i < first.width * first.height; ++i)
        QCOMPARE(SimImg::pixelValue(first, i), double(alone[size_t(i)]));
}

// "2 set of 16bit": each 32-bit pixel holds two 16-bit counters, one per half of the exposure;
// together they count what one full exposure would, each saturates on its own, and binning sums
// each counter separately.
void TestSimImage::twoCountersSplitTheExposure()
{
    ImageMaker::Params p;
    p.width = 64;
    p.height = 48;
    p.typeFromModes = true;
    ImageMaker m(p);
    FrameMode two;
    two.imgMode = 3;
    // Each counter gets half, 100 ms, and so about the mean itself. Both together expect twice the
    // mean, the factor used in the loop.
    two.exposureMs = 200;
    const SimImage img = m.frame(1, two);
    QCOMPARE(img.type, PixelType::ULong);
    const std::vector<float> mean = m.meanCounts(1);
    double total = 0, expected = 0, lowSum = 0, highSum = 0;
    for (int i = 0; i < img.width * img.height; ++i) {
        // The double holds any 32-bit value exactly, so the halves can be taken apart again. For
        // 0x00050003 the low counter is 3, the high one 5 and the total 8.
        const quint32 v = quint32(SimImg::pixelValue(img, i));
        lowSum += v & 0xffff;
        highSum += v >> 16;
        total += (v & 0xffff) + (v >> 16);
        expected += mean[size_t(i)] * 2.0;
    }
    QVERIFY2(std::abs(total / expected - 1) < 0.01, qPrintable(QString::number(total / expected)));
    // Compares the halves with each other as well, since a correct total could hide a split that
    // favours one counter.
    QVERIFY2(std::abs(lowSum / highSum - 1) < 0.02, qPrintable(QString::number(lowSum / highSum)));

    const SimImage b = SimImg::binned(img, 2);
    for (int by = 0; by < b.height; ++by) {
        for (int bx = 0; bx < b.width; ++bx) {
            quint32 low = 0, high = 0;
            for (int y = 2 * by; y < 2 * by + 2; ++y)
                for (int x = 2 * bx; x < 2 * bx + 2; ++x) {
                    const quint32 v = quint32(SimImg::pixelValue(img, y * img.width + x));
                    low += v & 0xffff;
                    high += v >> 16;
                }
            const quint32 got = quint32(SimImg::pixelValue(b, by * b.width + bx));
            // A low sum of 70000 must stop at 65535. Adding the 32-bit pixels as they are would
            // leave 4464 in the low half and carry 1 into the high one. The template argument is
            // needed because 65535 is an int and std::min wants both types equal.
            QCOMPARE(got & 0xffff, std::min<quint32>(low, 65535));
            QCOMPARE(got >> 16, std::min<quint32>(high, 65535));
        }
    }
    // A day's exposure saturates both counters, not one into the other.
    two.exposureMs = 86400000.0;
    const SimImage full = m.frame(1, two);
    double top = 0;
    for (int i = 0; i < full.width * full.height; ++i)
        top = std::max(top, SimImg::pixelValue(full, i));
    // Both halves at 65535 give 0xffffffff, which a double represents exactly.
    QCOMPARE(top, double(0xffffffffu));
}

// Supplies a main() with a core application and no GUI. The moc include after it is needed because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSimImage)
#include "tst_simimage.moc"
