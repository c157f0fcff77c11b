/*
 * Exports detector images to TIFF and NumPy files and checks the result with readers that are
 * independent of the exporter: libtiff, a byte-level look at the npy layout, and numpy in a
 * python3 process. makeFixture yields the bytes of an .img file together with the answers expected
 * from it, so nothing is compared with values that went through RawImg or ImgExport. The usual
 * path is fixture, file on disk, RawImg, ImgExport::write, read back. Other tests pass images that
 * must be refused and check that the refusal gives its cause and leaves the target as it was.
 * Tests that touch files each use their own temporary directory.
 */
#include "ImgExport.h"
#include "RawImg.h"

#include "../common/FileBytes.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Input and expected answers are built side by side; a change to the header text in makeFixture
// needs the same change in `keys`.
struct Fixture
{
    QByteArray file;                    // the whole .img
    QByteArray pixels;                  // its pixel bytes, little-endian as in the file
    QMap<QString, QString> keys;        // the header items as a reader of the file sees them
};

// An image of `width` x `height` pixels of the given type, with pixel values chosen to show a wrong
// byte order, a lost high bit or a float read as an integer, and a header with the usual keys, a
// value containing ';' and '=', a line ended by CR LF, and padding of blanks (or NUL bytes).
Fixture makeFixture(const QByteArray &type, int width, int height, bool nulPadding = false)
{
    Fixture fx;
    const int n = width * height;
    // Any name other than the 16-bit one gets 4 bytes per pixel, and an unknown name gets float
    // pixels. The refusal tests rely on this to build files whose type name is the thing at fault.
    const int bytes = type == "unsigned short int" ? 2 : 4;
    fx.pixels.resize(n * bytes);
    for (int i = 0; i < n; ++i) {
        char *p = fx.pixels.data() + i * bytes;
        if (type == "unsigned short int") {
            // From i = 2 on the two bytes differ, so a swap shows: i = 2 gives 517 = 0x0205,
            // stored as 05 02.
            const quint16 v = i == 0 ? 0xffff : i == 1 ? 0x8001 : quint16(i * 257 + 3);
            qToLittleEndian(v, p);
        } else if (type == "unsigned long int") {
            // The product is unsigned and wraps modulo 2^32, which large images reach: i = 2 gives
            // 0x0200005d, and i = 256 wraps to 0x00002b07.
            const quint32 v = i == 0 ? 0xffffffffu : i == 1 ? 0x80000001u : quint32(i) * 16777259u + 7u;
            qToLittleEndian(v, p);
        } else {
            const float specials[] = {std::numeric_limits<float>::quiet_NaN(), -0.0f,
                                      std::numeric_limits<float>::infinity(), -1.5e-38f, 3.4e38f};
            // The special values fill the first five pixels, so an image needs at least five to
            // hold them all. After them come plain fractions, such as about -98.4 for i = 5.
            const float v = i < 5 ? specials[i] : float(i) * 0.37f - 100.25f;
            quint32 bits;
            // The bits are copied rather than converted, so that NaN and -0 reach the file with
            // their exact pattern.
            std::memcpy(&bits, &v, 4);
            qToLittleEndian(bits, p);
        }
    }
    const int headerBytes = 512;
    QByteArray text = "HEADER_BYTES=" + QByteArray::number(headerBytes) + ";\nSIZE1=" + QByteArray::number(width)
        + ";\nSIZE2=" + QByteArray::number(height) + ";\nData_type=" + type + ";\r\n"
        + "FILENAME=/data/run 7/img_0003.img;\nPXD_CREATE_DATETIME=2026/12/15 11:22:33.456;\n"
        + "COMMENT=a=b; c;\nfree text without an item\n";
    fx.keys.insert("HEADER_BYTES", QString::number(headerBytes));
    fx.keys.insert("SIZE1", QString::number(width));
    fx.keys.insert("SIZE2", QString::number(height));
    fx.keys.insert("Data_type", QString::fromLatin1(type));
    fx.keys.insert("FILENAME", "/data/run 7/img_0003.img");
    fx.keys.insert("PXD_CREATE_DATETIME", "2026/12/15 11:22:33.456");
    // The header line is "COMMENT=a=b; c;": the value starts after the first '=', keeps the second
    // one, and loses its semicolons.
    fx.keys.insert("COMMENT", "a=b c");
    // Pads the header to exactly the length that HEADER_BYTES states, as the pixels must start at
    // byte 512. The text above has to stay shorter than that.
    text.append(QByteArray(headerBytes - text.size(), nulPadding ? '\0' : ' '));
    fx.file = text + fx.pixels;
    return fx;
}

// KEY=value lines split at their first '='.
QMap<QString, QString> keysOf(const QString &text)
{
    QMap<QString, QString> keys;
    for (const QString &line : text.split('\n', Qt::SkipEmptyParts)) {
        const int eq = line.indexOf('=');
        // Skips lines without '=' as well as lines whose key would be empty. "COMMENT=a=b c" gives
        // the key COMMENT and the value "a=b c".
        if (eq > 0)
            keys.insert(line.left(eq), line.mid(eq + 1));
    }
    return keys;
}

// Always writes to in.img in `dir`, so a second call replaces the file of the first. True means
// the header could be read, not that the image is complete: a file cut within its pixels still
// loads.
bool loadImage(RawImg &img, const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath("in.img");
    return writeBytes(path, bytes) && img.loadFile(path);
}

// What libtiff reads back from a TIFF file.
struct TiffContent
{
    // Empty when the file was opened and every scanline was read.
    QString error;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, format = 0, samples = 0, photometric = 0;
    QString description;
    QByteArray pixels;   // the scanlines one after the other, in the host's byte order
};

TiffContent readTiff(const QString &path)
{
    TiffContent c;
    TIFF *tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tif) {
        c.error = "TIFFOpen failed";
        return c;
    }
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &c.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &c.height);
    // The defaulted calls supply the TIFF default when a tag is absent; a field read with plain
    // TIFFGetField keeps the 0 it was initialised with.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &c.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &c.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &c.samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &c.photometric);
    char *desc = nullptr;
    // The string belongs to the TIFF handle, so it is copied before TIFFClose.
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &desc) && desc)
        c.description = QString::fromLatin1(desc);
    // Bytes in one decoded row, for example 14 for 7 pixels of 16 bits. libtiff swaps samples to
    // the host's order while reading, which is why callers compare with hostOrder().
    const tmsize_t line = TIFFScanlineSize(tif);
    c.pixels.resize(int(line * c.height));
    for (uint32_t y = 0; y < c.height; ++y) {
        if (TIFFReadScanline(tif, c.pixels.data() + y * line, y) < 0) {
            c.error = QString("scanline %1 unreadable").arg(y);
            // Leaves the loop instead of returning, so that the handle is still closed below.
            break;
        }
    }
    TIFFClose(tif);
    return c;
}

// The little-endian pixel bytes of a fixture in the host's byte order.
QByteArray hostOrder(const QByteArray &le, int bytes)
{
    // On a little-endian host the loop leaves this copy unchanged; on a big-endian one it reverses
    // the bytes of each pixel.
    QByteArray out = le;
    for (int i = 0; i + bytes <= out.size(); i += bytes) {
        if (bytes == 2)
            qToUnaligned(qFromLittleEndian<quint16>(le.constData() + i), out.data() + i);
        else
            qToUnaligned(qFromLittleEndian<quint32>(le.constData() + i), out.data() + i);
    }
    return out;
}

} // namespace

// Qt Test runs each slot once for every row of the slot with the same name plus _data, and once if
// there is none.
class TestImgExport : public QObject
{
    Q_OBJECT

private slots:
    void tiffKeepsPixelsAndHeader_data();
    void tiffKeepsPixelsAndHeader();
    void npyKeepsPixels_data();
    void npyKeepsPixels();
    void refusesIncompleteImages_data();
    void refusesIncompleteImages();
    void replacesTargetOnlyWhenDone();
    void formatNames();
};

void TestImgExport::tiffKeepsPixelsAndHeader_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("nulPadding");
    QTest::addColumn<int>("bits");
    QTest::addColumn<int>("format");
    // Width and height differ in every row of this table, so an exporter that swaps them is
    // caught.
    QTest::newRow("u16") << QByteArray("unsigned short int") << 7 << 3 << false << 16 << int(SAMPLEFORMAT_UINT);
    QTest::newRow("u32") << QByteArray("unsigned long int") << 5 << 4 << false << 32 << int(SAMPLEFORMAT_UINT);
    QTest::newRow("float") << QByteArray("float") << 6 << 2 << false << 32 << int(SAMPLEFORMAT_IEEEFP);
    QTest::newRow("float IEEE, NUL padding")
        << QByteArray("float IEEE") << 3 << 5 << true << 32 << int(SAMPLEFORMAT_IEEEFP);
    // Rows of 2400 bytes: the image spans several strips, the last one short.
    QTest::newRow("u32, several strips") << QByteArray("unsigned long int") << 600 << 1000 << false << 32
                                         << int(SAMPLEFORMAT_UINT);
    QTest::newRow("u16, one row") << QByteArray("unsigned short int") << 9 << 1 << false << 16
                                  << int(SAMPLEFORMAT_UINT);
}

void TestImgExport::tiffKeepsPixelsAndHeader()
{
    QFETCH(QByteArray, type);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, nulPadding);
    QFETCH(int, bits);
    QFETCH(int, format);
    QTemporaryDir dir;
    const Fixture fx = makeFixture(type, width, height, nulPadding);
    RawImg img;
    QVERIFY(loadImage(img, dir, fx.file));

    const QString out = dir.filePath("out.tif");
    QString error;
    QVERIFY2(ImgExport::write(img, out, ImgExport::Format::Tiff, &error), qPrintable(error));

    const TiffContent c = readTiff(out);
    QVERIFY2(c.error.isEmpty(), qPrintable(c.error));
    QCOMPARE(int(c.width), width);
    QCOMPARE(int(c.height), height);
    QCOMPARE(int(c.samples), 1);
    QCOMPARE(int(c.bits), bits);
    QCOMPARE(int(c.format), format);
    QCOMPARE(int(c.photometric), int(PHOTOMETRIC_MINISBLACK));
    QVERIFY(c.pixels == hostOrder(fx.pixels, bits / 8));   // bit for bit, NaN and -0 included
    // Comparing whole maps catches a missing key, an extra key and a changed value alike.
    QCOMPARE(keysOf(c.description), fx.keys);
    QVERIFY(!c.description.contains("free text"));
}

void TestImgExport::npyKeepsPixels_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("dtype");
    QTest::newRow("u16") << QByteArray("unsigned short int") << "<u2";
    QTest::newRow("u32") << QByteArray("unsigned long int") << "<u4";
    QTest::newRow("float") << QByteArray("float") << "<f4";
    QTest::newRow("float IEEE") << QByteArray("float IEEE") << "<f4";
}

void TestImgExport::npyKeepsPixels()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, dtype);
    QTemporaryDir dir;
    const int width = 7, height = 3;
    const Fixture fx = makeFixture(type, width, height);
    RawImg img;
    QVERIFY(loadImage(img, dir, fx.file));
    const QString out = dir.filePath("out.npy");
    QString error;
    QVERIFY2(ImgExport::write(img, out, ImgExport::Format::Npy, &error), qPrintable(error));

    // The layout itself: version 1.0, the array data on a 64-byte boundary, then exactly the pixels.
    const QByteArray npy = readBytes(out);
    QVERIFY(npy.startsWith(QByteArray("\x93NUMPY\x01\x00", 8)));
    // The two bytes at offset 8 hold the length of the header text, which starts at offset 10. A
    // length of 118, for instance, puts the data at byte 128, a multiple of 64.
    const int dataStart = 10 + qFromLittleEndian<quint16>(npy.constData() + 8);
    QCOMPARE(dataStart % 64, 0);
    QCOMPARE(npy.at(dataStart - 1), '\n');
    QVERIFY(npy.mid(10, dataStart - 10).contains("'descr': '" + dtype.toLatin1() + "'"));
    // Compares everything up to the end of the file, so missing or surplus bytes after the array
    // fail too.
    QVERIFY(npy.mid(dataStart) == fx.pixels);

    // And numpy's own reading of it.
    // The system's Python is the one with the Debian numpy; another python3 first on the PATH may
    // lack it.
    QString python = QStandardPaths::findExecutable("python3", {"/usr/bin"});
    if (python.isEmpty())
        python = QStandardPaths::findExecutable("python3");
    if (python.isEmpty())
        QSKIP("python3 is not installed");
    QProcess p;
    // Exit code 77 is kept for "numpy cannot be imported", so that it leads to a skip while any
    // other failure fails the test. The script converts the array to little-endian before dumping
    // it, which makes back.bin comparable with the fixture on any host.
    p.start(python, {"-c",
                     "import sys\n"
                     "try:\n    import numpy\nexcept ImportError:\n    sys.exit(77)\n"
                     "a = numpy.load(sys.argv[1])\n"
                     "print(a.dtype.str, a.shape[0], a.shape[1])\n"
                     "open(sys.argv[2], 'wb').write(a.astype(a.dtype.newbyteorder('<')).tobytes())\n",
                     out, dir.filePath("back.bin")});
    QVERIFY(p.waitForFinished(20000));
    if (p.exitCode() == 77)
        QSKIP("numpy is not installed");
    QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    // The shape has the rows first: 7 x 3 pixels of 16 bits must print "<u2 3 7".
    QCOMPARE(QString::fromLatin1(p.readAllStandardOutput()).trimmed(),
             QString("%1 %2 %3").arg(dtype).arg(height).arg(width));
    QVERIFY(readBytes(dir.filePath("back.bin")) == fx.pixels);
}

void TestImgExport::refusesIncompleteImages_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    // 512 header bytes and 4 x 2 x 2 = 16 pixel bytes make 528, so the first row lacks just the
    // final byte.
    const Fixture good = makeFixture("unsigned short int", 4, 2);
    QTest::newRow("truncated") << good.file.left(good.file.size() - 1) << "truncated";
    QTest::newRow("header only") << good.file.left(512) << "truncated";
    QTest::newRow("unknown type") << makeFixture("double", 4, 2).file << "pixel type";
    // Begins with a valid type name, so an exporter that compares only the start of the name would
    // wrongly accept it.
    QTest::newRow("type with extra words") << makeFixture("unsigned short int le", 4, 2).file << "pixel type";
    QTest::newRow("no rows") << makeFixture("float", 4, 0).file << "size";
    // Sizes, type and 16 bytes of data would fit a 2 x 2 float image; the missing header length is
    // what has to be reported.
    QTest::newRow("no HEADER_BYTES") << QByteArray("SIZE1=2;\nSIZE2=2;\nData_type=float;\n") + QByteArray(16, '\0')
                                     << "HEADER_BYTES";
    QTest::newRow("empty file") << QByteArray() << "HEADER_BYTES";
}

void TestImgExport::refusesIncompleteImages()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    RawImg img;
    // The result is left untested on purpose: whatever loading returned, check() and write() must
    // refuse the image.
    loadImage(img, dir, file);
    QString error;
    QVERIFY(!ImgExport::check(img, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    for (ImgExport::Format f : {ImgExport::Format::Tiff, ImgExport::Format::Npy}) {
        const QString out = dir.filePath("out." + ImgExport::suffix(f));
        error.clear();
        // write() has to refuse by itself with the same reason, without the caller having asked
        // check() first.
        QVERIFY(!ImgExport::write(img, out, f, &error));
        QVERIFY2(error.contains(reason), qPrintable(error));
        QVERIFY(!QFile::exists(out));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"in.img"});
}

// Covers both sides of replacing an existing file: success swaps the old contents for the new,
// failure keeps them.
void TestImgExport::replacesTargetOnlyWhenDone()
{
    QTemporaryDir dir;
    const Fixture fx = makeFixture("unsigned long int", 4, 4);
    RawImg img;
    QVERIFY(loadImage(img, dir, fx.file));
    for (ImgExport::Format f : {ImgExport::Format::Tiff, ImgExport::Format::Npy}) {
        const QString out = dir.filePath("old." + ImgExport::suffix(f));
        QVERIFY(writeBytes(out, "previous contents"));
        QString error;
        QVERIFY2(ImgExport::write(img, out, f, &error), qPrintable(error));
        if (f == ImgExport::Format::Tiff)
            QVERIFY(readTiff(out).pixels == hostOrder(fx.pixels, 4));
        else
            QVERIFY(readBytes(out).endsWith(fx.pixels));

        // A failed write leaves the old file alone.
        QVERIFY(writeBytes(out, "previous contents"));
        RawImg broken;
        // 540 bytes are the header and 28 of the 64 pixel bytes. This overwrites in.img, yet `img`
        // is exported again below and in the next round, so it must not depend on that file any
        // more.
        QVERIFY(loadImage(broken, dir, fx.file.left(540)));
        QVERIFY(!ImgExport::write(broken, out, f, &error));
        QCOMPARE(readBytes(out), QByteArray("previous contents"));

        // A folder that does not exist is an error, not a crash or a silent success.
        error.clear();
        // `error` was cleared first because the refused write before it may have filled it; the
        // text checked next must come from this call.
        QVERIFY(!ImgExport::write(img, dir.filePath("no/such/dir/x." + ImgExport::suffix(f)), f, &error));
        QVERIFY(!error.isEmpty());
    }
    // Nothing is left behind by the writes that failed.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"in.img", "old.npy", "old.tif"}));
}

void TestImgExport::formatNames()
{
    // Starts at Npy so that the first lookup has to change it. Each accepted name then switches to
    // the other format, and the refused "png" must leave the last one in place.
    ImgExport::Format f = ImgExport::Format::Npy;
    QVERIFY(ImgExport::formatFromName("TIFF", &f));
    QCOMPARE(int(f), int(ImgExport::Format::Tiff));
    QVERIFY(ImgExport::formatFromName("npy", &f));
    QCOMPARE(int(f), int(ImgExport::Format::Npy));
    QVERIFY(ImgExport::formatFromName("tif", &f));
    QCOMPARE(int(f), int(ImgExport::Format::Tiff));
    QVERIFY(!ImgExport::formatFromName("png", &f));
    QCOMPARE(int(f), int(ImgExport::Format::Tiff));
}

// Needs no display: the tests run under a QCoreApplication.
QTEST_GUILESS_MAIN(TestImgExport)
#include "tst_imgexport.moc"
