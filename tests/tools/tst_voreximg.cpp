/*
 * Exercises a command line image tool from the outside: the tests build .img files in temporary
 * folders, run the tool as a child process, and compare its exit status, its text output and the
 * files it writes with values known beforehand. makeImage supplies both the file bytes and the
 * expected pixels, so no sample images are needed. runTool gathers the result of a run, infoKeys
 * parses what "info" prints, and tiffPixels reads converted TIFFs back through libtiff. The
 * expected statuses are 0 for full success, 1 when a file is refused or skipped, and 2 for a wrong
 * command line.
 */
#include "../common/FileBytes.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A test image: its pixel values as doubles (what statistics are computed from) and the .img bytes.
struct TestImage
{
    QByteArray type;
    int width = 0, height = 0;
    // Row by row, in the same order as pixels. A double holds every 16-bit, 32-bit integer and
    // float value exactly, so comparisons with these need no tolerance.
    std::vector<double> values;
    QByteArray pixels;   // little-endian, as in the file
    QByteArray file;
};

// With `nanAt` >= 0 a float image holds a NaN at that pixel.
TestImage makeImage(const QByteArray &type, int width, int height, int seed, int nanAt = -1)
{
    // The result depends only on the arguments, so a failing case can be repeated. The seed also
    // shows up in the header, which lets tests tell images apart.
    TestImage t;
    t.type = type;
    t.width = width;
    t.height = height;
    const int bytes = type == "unsigned short int" ? 2 : 4;
    t.pixels.resize(width * height * bytes);
    // Unsigned arithmetic wraps modulo 2^32 by definition. The multiplier is odd, so different
    // seeds start from different states.
    quint32 s = quint32(seed) * 2654435761u + 1;
    for (int i = 0; i < width * height; ++i) {
        s = s * 1664525u + 1013904223u;
        char *p = t.pixels.data() + i * bytes;
        if (bytes == 2) {
            // The first pixel is forced to the largest value of the type, so the maximum of every
            // integer image is known to touch the upper limit. A reader that treated the samples
            // as signed would get it wrong.
            const quint16 v = i == 0 ? 0xffff : quint16(s >> 16);
            qToLittleEndian(v, p);
            t.values.push_back(v);
        } else if (type == "unsigned long int") {
            const quint32 v = i == 0 ? 0xffffffffu : s;
            qToLittleEndian(v, p);
            t.values.push_back(v);
        } else {
            // s >> 8 leaves 24 bits, 0 to 16777215. Subtracting 8388608 centres that on zero and
            // dividing by 1024 gives -8192 up to just under 8192. A float has 24 significant bits,
            // so each value is exact, with both signs and fractions present.
            const float v = i == nanAt ? std::numeric_limits<float>::quiet_NaN()
                                       : float(int(s >> 8) - (1 << 23)) / 1024.0f;
            quint32 bits;
            // Copying the bit pattern lets the float go through the same integer byte swap as the
            // other types, without a conversion of its value.
            std::memcpy(&bits, &v, 4);
            qToLittleEndian(bits, p);
            t.values.push_back(v);
        }
    }
    // The header is KEY=value; lines. With seed 5 it holds FILENAME=img_5.img and a time ending in
    // 09:00:05; only the last digit of the seed goes into the seconds, so the time stays valid for
    // large seeds.
    QByteArray head = "HEADER_BYTES=  1024;\nSIZE1=" + QByteArray::number(width) + ";\nSIZE2="
                      + QByteArray::number(height) + ";\nData_type=" + type
                      + ";\nFILENAME=img_" + QByteArray::number(seed) + ".img;\nPXD_CREATE_DATETIME=2026/12/15 09:00:0"
                      + QByteArray::number(seed % 10) + ";\n";
    // Pads with spaces up to the length HEADER_BYTES declares, so that the pixels start at offset
    // 1024. The text above must stay shorter than that, or the padding size would go negative.
    head.append(QByteArray(1024 - head.size(), ' '));
    t.file = head + t.pixels;
    return t;
}

struct Run
{
    // Stays -1 when the tool did not exit by itself, a value that none of the tests expects.
    int status = -1;
    QString out, err;
};

// Runs the tool to its end and blocks meanwhile. The executable path is fixed at build time by the
// VOREX_IMG_PATH macro.
Run runTool(const QStringList &args)
{
    QProcess p;
    p.start(VOREX_IMG_PATH, args);
    Run r;
    // Also false when the program could not be started at all. After kill() the second wait lets
    // the child really end before QProcess is destroyed.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not finish";
        return r;
    }
    // After a crash the exit code has no meaning, so it is replaced by -1.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(p.readAllStandardError());
    return r;
}

// The KEY=value lines of one file's "info" block.
QMap<QString, QString> infoKeys(const QString &block)
{
    QMap<QString, QString> keys;
    for (const QString &line : block.split('\n', Qt::SkipEmptyParts)) {
        // Splits at the first '=' only, so a value may itself contain one. Lines without a key are
        // dropped, and a repeated key keeps its last value.
        const int eq = line.indexOf('=');
        if (eq > 0)
            keys.insert(line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

// The pixel bytes of a TIFF, little-endian like the .img, with its size and sample format.
QByteArray tiffPixels(const QString &path, int *width, int *height, int *bits, int *format, QString *description)
{
    TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    // An empty result stands for a file that cannot be opened; the output parameters then keep
    // what the caller put in them.
    if (!tif)
        return QByteArray();
    uint32_t w = 0, h = 0;
    uint16_t b = 0, f = 0;
    char *desc = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    // The Defaulted variant fills in the TIFF default where a tag is absent, so a file without
    // SAMPLEFORMAT reads as unsigned integer.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &b);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &f);
    // The string belongs to the TIFF handle and is copied here, before TIFFClose releases it.
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &desc) && desc)
        *description = QString::fromLatin1(desc);
    const tmsize_t line = TIFFScanlineSize(tif);
    QByteArray data(int(line * h), '\0');
    for (uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(tif, data.data() + y * line, y) < 0)
            data.clear();
    TIFFClose(tif);
    *width = int(w);
    *height = int(h);
    *bits = b;
    *format = f;
    // libtiff hands out samples in the byte order of the host. They are put back to little-endian
    // so that callers can compare them byte for byte with TestImage::pixels; on a little-endian
    // host this changes nothing.
    for (int i = 0; i + b / 8 <= data.size(); i += b / 8) {
        if (b == 16)
            qToLittleEndian(qFromUnaligned<quint16>(data.constData() + i), data.data() + i);
        else
            qToLittleEndian(qFromUnaligned<quint32>(data.constData() + i), data.data() + i);
    }
    return data;
}

} // namespace

// Qt Test runs each private slot as a test. A slot with the suffix _data fills a table first, and
// its partner then runs once per row.
class TestVorexImg : public QObject
{
    Q_OBJECT

private slots:
    void infoDescribesImage_data();
    void infoDescribesImage();
    void infoRefusesInvalidFiles_data();
    void infoRefusesInvalidFiles();
    void convertFolderSkipsDamagedFile_data();
    void convertFolderSkipsDamagedFile();
    void convertNamesAndCollisions();
    void convertManyFilesInOneRun();
    void usage_data();
    void usage();
};

void TestVorexImg::infoDescribesImage_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("nanAt");
    // The QByteArray must be spelled out: a bare literal streamed into a row becomes a QString and
    // would not match the column type.
    QTest::newRow("u16") << QByteArray("unsigned short int") << -1;
    QTest::newRow("u32") << QByteArray("unsigned long int") << -1;
    QTest::newRow("float") << QByteArray("float") << -1;
    QTest::newRow("float IEEE") << QByteArray("float IEEE") << -1;
    // NaN is counted apart and left out of the figures, first pixel or not.
    QTest::newRow("float, NaN first") << QByteArray("float") << 0;
    // The image is 13 by 7, so pixel 40 is column 1 of row 3, well away from the edges of the
    // data.
    QTest::newRow("float, NaN inside") << QByteArray("float IEEE") << 40;
}

void TestVorexImg::infoDescribesImage()
{
    QFETCH(QByteArray, type);
    QFETCH(int, nanAt);
    QTemporaryDir dir;
    // Width and height differ, so swapping them would be noticed. Seed 5 fixes the file name and
    // time expected below.
    const TestImage t = makeImage(type, 13, 7, 5, nanAt);
    const QString path = dir.filePath("one.img");
    QVERIFY(writeBytes(path, t.file));

    const Run r = runTool({"info", path});
    QCOMPARE(r.status, 0);
    QVERIFY2(r.err.isEmpty(), qPrintable(r.err));
    const QMap<QString, QString> k = infoKeys(r.out);
    QCOMPARE(k.value("file"), path);
    // The header value is written with leading spaces, and the test does not care whether the tool
    // keeps them.
    QCOMPARE(k.value("HEADER_BYTES").trimmed(), QString("1024"));
    QCOMPARE(k.value("Data_type"), QString::fromLatin1(type));
    QCOMPARE(k.value("FILENAME"), QString("img_5.img"));
    QCOMPARE(k.value("PXD_CREATE_DATETIME"), QString("2026/12/15 09:00:05"));
    QCOMPARE(k.value("width"), QString("13"));
    QCOMPARE(k.value("height"), QString("7"));
    QCOMPARE(k.value("pixel_type"), QString::fromLatin1(type));
    QCOMPARE(k.value("header_length"), QString("1024"));

    // Starting from the infinities, the first number replaces both. At most one of the 91 pixels
    // is NaN, so the division by numbers further down is never by zero.
    double min = std::numeric_limits<double>::infinity(), max = -min, sum = 0;
    int numbers = 0;
    for (double v : t.values) {
        if (std::isnan(v))
            continue;
        min = std::min(min, v);
        max = std::max(max, v);
        sum += v;
        ++numbers;
    }
    // The key may be left out when there are no NaN pixels, hence the default of 0.
    QCOMPARE(k.value("nan_pixels", "0").toInt(), int(t.values.size()) - numbers);
    // Exact: an integer in full (4294967295, not 4.29497e+09), a float to the float it is.
    const bool isFloat = type.startsWith("float");
    // A float may be printed with just enough digits to identify it: 8191.99902 parsed as a double
    // differs from the stored 8191.9990234375, but narrowing it to float gives the same value
    // again.
    const auto printed = [&k, isFloat](const char *key) {
        const double v = k.value(key).toDouble();
        return isFloat ? double(float(v)) : v;
    };
    QVERIFY2(printed("min") == min, qPrintable(k.value("min")));
    QVERIFY2(printed("max") == max, qPrintable(k.value("max")));
    // The mean depends on summation order and printed digits, so it gets a tolerance relative to
    // the largest magnitude: about 4.3 for an image reaching 4294967295.
    QVERIFY2(std::abs(k.value("mean").toDouble() - sum / numbers) <= 1e-9 * std::max(std::abs(min), std::abs(max)),
             qPrintable(k.value("mean")));
}

void TestVorexImg::infoRefusesInvalidFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    const TestImage t = makeImage("unsigned long int", 8, 8, 1);
    // The 8 by 8 image takes 1024 + 256 bytes; three missing bytes leave the header whole and cut
    // only the last pixel.
    QTest::newRow("truncated") << t.file.left(t.file.size() - 3) << "truncated";
    QByteArray unknown = t.file;
    // The replacement has the same length, 17 characters, so the header stays 1024 bytes long and
    // the type is the only thing wrong.
    unknown.replace("unsigned long int", "unsigned long  xx");
    QTest::newRow("unknown type") << unknown << "pixel type";
    QTest::newRow("no header") << QByteArray(3000, 'x') << "HEADER_BYTES";
    QTest::newRow("empty") << QByteArray() << "HEADER_BYTES";
}

void TestVorexImg::infoRefusesInvalidFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString good = dir.filePath("good.img");
    const QString bad = dir.filePath("bad.img");
    QVERIFY(writeBytes(good, makeImage("unsigned short int", 4, 4, 2).file));
    QVERIFY(writeBytes(bad, bytes));

    // The invalid file between two valid ones: reported with its reason, the others still described.
    const Run r = runTool({"info", good, bad, good});
    QCOMPARE(r.status, 1);
    // "info" describes a file as often as it is named, unlike "convert", which handles a repeated
    // file once.
    QCOMPARE(r.out.count("file=" + good + "\n"), 2);
    QVERIFY(!r.out.contains(bad));
    QVERIFY2(r.err.contains(bad) && r.err.contains(reason), qPrintable(r.err));

    const Run missing = runTool({"info", dir.filePath("none.img")});
    QCOMPARE(missing.status, 1);
    QVERIFY2(missing.err.contains("no such file"), qPrintable(missing.err));
}

void TestVorexImg::convertFolderSkipsDamagedFile_data()
{
    QTest::addColumn<QString>("to");
    QTest::newRow("tiff") << "tiff";
    QTest::newRow("npy") << "npy";
}

void TestVorexImg::convertFolderSkipsDamagedFile()
{
    QFETCH(QString, to);
    QTemporaryDir dir;
    const QString in = dir.filePath("in");
    // Neither folder of this path exists yet, so the tool has to create both levels.
    const QString out = dir.filePath("out/converted");
    QVERIFY(QDir().mkpath(in));
    const QList<TestImage> images = {makeImage("unsigned short int", 9, 4, 1), makeImage("unsigned long int", 5, 6, 2),
                                     makeImage("float", 7, 3, 3), makeImage("float IEEE", 3, 2, 4)};
    // The gap at 0002 is for the damaged file, which thus falls between intact ones in name order
    // and shows that conversion carries on after it.
    const QStringList names = {"img-0000", "img-0001", "img-0003", "img-0004"};
    for (int i = 0; i < images.size(); ++i)
        QVERIFY(writeBytes(in + "/" + names[i] + ".img", images[i].file));
    const TestImage damaged = makeImage("unsigned long int", 5, 6, 9);
    QVERIFY(writeBytes(in + "/img-0002.img", damaged.file.left(damaged.file.size() - 10)));
    QVERIFY(writeBytes(in + "/notes.txt", "not an image"));

    const Run r = runTool({"convert", "--to", to, "--out", out, in});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains("img-0002.img") && r.err.contains("truncated"), qPrintable(r.err));
    // Five, not six: notes.txt is passed over and does not count as a file.
    QVERIFY2(r.err.contains("converted 4 of 5 files, 1 skipped"), qPrintable(r.err));

    const QString suffix = to == "tiff" ? ".tif" : ".npy";
    QStringList expected;
    for (const QString &n : names)
        expected << n + suffix;
    // Comparing the whole listing also proves that the damaged image left no partial output
    // behind.
    QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), expected);
    for (int i = 0; i < images.size(); ++i) {
        const TestImage &t = images[i];
        const QString path = out + "/" + names[i] + suffix;
        if (to == "npy") {
            // An .npy file is a header followed by the raw array, so its tail must equal the pixel
            // bytes of the .img.
            QVERIFY(readBytes(path).endsWith(t.pixels));
            continue;
        }
        int w = 0, h = 0, bits = 0, format = 0;
        QString description;
        QVERIFY(tiffPixels(path, &w, &h, &bits, &format, &description) == t.pixels);
        QCOMPARE(w, t.width);
        QCOMPARE(h, t.height);
        QCOMPARE(bits, t.type == "unsigned short int" ? 16 : 32);
        QCOMPARE(format, t.type.startsWith("float") ? int(SAMPLEFORMAT_IEEEFP) : int(SAMPLEFORMAT_UINT));
        // The newline on both sides makes this match a complete line, with the semicolon of the
        // .img header gone.
        QVERIFY2(description.contains("\nData_type=" + t.type + "\n"), qPrintable(description));
        // Image i was made with seed i + 1, which is the number in its FILENAME.
        QVERIFY2(description.contains(QString("\nFILENAME=img_%1.img\n").arg(i + 1)), qPrintable(description));
    }
}

void TestVorexImg::convertNamesAndCollisions()
{
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath("a")));
    QVERIFY(QDir().mkpath(dir.filePath("b")));
    const TestImage first = makeImage("unsigned short int", 4, 4, 1);
    const TestImage second = makeImage("unsigned short int", 4, 4, 2);
    QVERIFY(writeBytes(dir.filePath("a/x.img"), first.file));
    QVERIFY(writeBytes(dir.filePath("b/x.img"), second.file));
    // Covers an upper-case suffix and a dot inside the name: only the last suffix may be replaced,
    // giving scan.v2.npy.
    QVERIFY(writeBytes(dir.filePath("a/scan.v2.IMG"), second.file));

    // Without --out each output lands beside its image.
    Run r = runTool({"convert", "--to=npy", dir.filePath("a/x.img"), dir.filePath("a/scan.v2.IMG")});
    QCOMPARE(r.status, 0);
    QVERIFY(readBytes(dir.filePath("a/x.npy")).endsWith(first.pixels));
    QVERIFY(readBytes(dir.filePath("a/scan.v2.npy")).endsWith(second.pixels));

    // Two images of the same name into one folder: the second would overwrite the first and is
    // skipped instead. The same file named twice is converted once, without complaint.
    r = runTool({"convert", "--to", "npy", "--out", dir.filePath("o"), dir.filePath("a/x.img"), dir.filePath("a"),
                 dir.filePath("b/x.img")});
    QCOMPARE(r.status, 1);
    QVERIFY2(r.err.contains(dir.filePath("b/x.img")) && r.err.contains("already written"), qPrintable(r.err));
    QCOMPARE(r.err.count("skipped"), 2);   // the one file, and the count in the last line
    // The two images have different seeds and so different pixels, which shows that the first
    // one's output survived.
    QVERIFY(readBytes(dir.filePath("o/x.npy")).endsWith(first.pixels));
}

void TestVorexImg::convertManyFilesInOneRun()
{
    QTemporaryDir dir;
    const int count = 400;
    QVERIFY(QDir().mkpath(dir.filePath("in")));
    for (int i = 0; i < count; ++i)
        QVERIFY(writeBytes(dir.filePath(QString("in/f%1.img").arg(i, 4, 10, QChar('0'))),
                           makeImage(i % 2 ? "float" : "unsigned long int", 32, 32, i).file));
    // Without --to the output is expected to be TIFF, as the *.tif count below checks.
    const Run r = runTool({"convert", "--out", dir.filePath("out"), dir.filePath("in")});
    QCOMPARE(r.status, 0);
    // arg() replaces both occurrences of %1, so the text ends in "converted 400 of 400 files, 0
    // skipped".
    QVERIFY2(r.err.trimmed().endsWith(QString("converted %1 of %1 files, 0 skipped").arg(count)), qPrintable(r.err));
    QCOMPARE(QDir(dir.filePath("out")).entryList({"*.tif"}, QDir::Files).size(), count);
}

void TestVorexImg::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("nothing") << QStringList() << 2 << "no command";
    QTest::newRow("unknown command") << QStringList{"show", "x.img"} << 2 << "unknown command";
    QTest::newRow("info without files") << QStringList{"info"} << 2 << "no files";
    QTest::newRow("convert without files") << QStringList{"convert", "--to", "tiff"} << 2 << "no files";
    // The test creates no x.img; status 2 rather than 1 is expected because the command line
    // itself is wrong.
    QTest::newRow("unknown format") << QStringList{"convert", "--to", "png", "x.img"} << 2 << "unknown format";
    QTest::newRow("--to without value") << QStringList{"convert", "x.img", "--to"} << 2 << "needs a value";
    QTest::newRow("unknown option") << QStringList{"convert", "--fast", "x.img"} << 2 << "unknown option";
    QTest::newRow("help") << QStringList{"--help"} << 0 << "";
}

void TestVorexImg::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    const Run r = runTool(args);
    QCOMPARE(r.status, status);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // Help that was asked for belongs on standard output, while after a mistake the usage text
    // goes to standard error with the message.
    QVERIFY((status == 0 ? r.out : r.err).contains("Usage: vorex-img info FILE..."));
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestVorexImg)
#include "tst_voreximg.moc"
