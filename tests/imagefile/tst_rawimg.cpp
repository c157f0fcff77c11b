/*
 * Checks RawImg, which gathers .img bytes in a buffer, reads the text header in front and converts
 * the pixels behind it to doubles. Helpers build images with known bytes, and the tests pass them
 * through append() in pieces of several sizes or through loadFile(), then compare public fields,
 * log lines and pixel values. On a stream the order is append, ask whether an image is complete,
 * use it, then cut it off, because the buffer may already hold the start of the next one. Many
 * cases cover headers that lie about lengths and bytes that belong to no image.
 */
#include "RawImg.h"

#include "../common/FileBytes.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using Values = std::vector<double>;
// Registers the vector type with Qt's meta-type system, so that addColumn<Values>() and QFETCH can
// carry expected pixels.
Q_DECLARE_METATYPE(Values)

namespace {

// Header text padded with blanks to exactly `headerBytes` bytes.
QByteArray padHeader(const QByteArray &text, int headerBytes)
{
    // Longer text cannot be padded; in a debug build the assertion stops before a negative count
    // reaches QByteArray.
    Q_ASSERT(text.size() <= headerBytes);
    return text + QByteArray(headerBytes - text.size(), ' ');
}

// A whole image: the usual header items, any further lines, blank padding, then the pixels.
QByteArray makeImage(int headerBytes, int width, int height, const QByteArray &type,
                     const QByteArray &pixels, const QByteArray &moreLines = QByteArray())
{
    // moreLines comes after the usual items. As the first line of a key wins, a repeated key in it
    // must have no effect, which chunkEndsAfterHeaderBytesLine() uses with a second SIZE1.
    const QByteArray text = "{\nHEADER_BYTES=" + QByteArray::number(headerBytes) + ";\nSIZE1="
        + QByteArray::number(width) + ";\nSIZE2=" + QByteArray::number(height) + ";\nData_type="
        + type + ";\n" + moreLines + "}\n";
    return padHeader(text, headerBytes) + pixels;
}

// Writes the low byte first whatever the byte order of the machine: 0x0201 becomes the bytes 01
// 02.
QByteArray u16Pixels(const std::vector<quint16> &v)
{
    QByteArray out(int(v.size() * 2), '\0');
    for (size_t i = 0; i < v.size(); ++i)
        qToLittleEndian(v[i], out.data() + 2 * i);
    return out;
}

QByteArray u32Pixels(const std::vector<quint32> &v)
{
    QByteArray out(int(v.size() * 4), '\0');
    for (size_t i = 0; i < v.size(); ++i)
        qToLittleEndian(v[i], out.data() + 4 * i);
    return out;
}

// The bit pattern is copied, not the value converted, so NaN and the sign of -0.0 reach the reader
// unchanged.
QByteArray f32Pixels(const std::vector<float> &v)
{
    QByteArray out(int(v.size() * 4), '\0');
    for (size_t i = 0; i < v.size(); ++i) {
        quint32 bits;
        std::memcpy(&bits, &v[i], 4);
        qToLittleEndian(bits, out.data() + 4 * i);
    }
    return out;
}

// Takes the first argument of each recorded signal. Inside TestRawImg the slot logLines() hides
// this function, hence the calls written ::logLines().
QStringList logLines(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &args : spy)
        lines << args.at(0).toString();
    return lines;
}

} // namespace

// The .img reader: header rules, stream assembly, pixel conversion, file load and save.
class TestRawImg : public QObject
{
    Q_OBJECT

private slots:
    void headerValue_data();
    void headerValue();
    void parseHeader_data();
    void parseHeader();
    void headerBytesPending_data();
    void headerBytesPending();
    void logLines();
    void sameCount();

    void chunkEndsAfterHeaderBytesLine();
    void chunkEndsInsideHeaderBytesNumber();
    void smallPieces_data();
    void smallPieces();
    void twoImagesBackToBack();
    void zeroRowsNeverComplete();
    void dropImageExaminesTheRest();
    void receiving_data();
    void receiving();
    void stuckReason_data();
    void stuckReason();
    void longStreamWithoutLineFeed();
    void largeFileNotAnImage_data();
    void largeFileNotAnImage();

    void bytesOfNoImageSkipped_data();
    void bytesOfNoImageSkipped();
    void strayBytesAfterImageLeaveNothing();
    void cutHeaderRefused_data();
    void cutHeaderRefused();
    void cutHeaderFileRefused();
    void imageNeverSwallowsNextHeader_data();
    void imageNeverSwallowsNextHeader();

    void pixelValues_data();
    void pixelValues();
    void signedZeroFirstWins();
    void manyPixelsMinMax();

    void loadFile_data();
    void loadFile();
    void loadMissingFile();
    void loadStopsAtImageEnd();
    void roundTrip_data();
    void roundTrip();
    void writeOnlyCurrentImage();
    void writeFailures_data();
    void writeFailures();

private:
    // Shared by several tests, which keep apart by using different file names. Tests that count
    // the files in a folder make one of their own, since leftovers here would spoil the count.
    QTemporaryDir m_dir;
};

// headerValue() is given "-1" as its fallback, so that text in the expected column means the key
// was not found.
void TestRawImg::headerValue_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    QTest::newRow("blanks stay in the value") << QByteArray("HEADER_BYTES=  512;\n") << "HEADER_BYTES="
                                              << "  512";
    // The semicolons go before the key is compared: ";SI;ZE1=1;0;0;" becomes "SIZE1=100".
    QTest::newRow("; anywhere removed") << QByteArray(";SI;ZE1=1;0;0;\n") << "SIZE1=" << "100";
    QTest::newRow("first line wins") << QByteArray("SIZE1=10\nSIZE1=20\n") << "SIZE1=" << "10";
    QTest::newRow("key only at line start") << QByteArray(" SIZE1=10\nXSIZE1=11\n") << "SIZE1=" << "-1";
    QTest::newRow("case sensitive") << QByteArray("size1=10\n") << "SIZE1=" << "-1";
    QTest::newRow("= belongs to the key") << QByteArray("SIZE1 =10\n") << "SIZE1=" << "-1";
    QTest::newRow("CR before LF dropped") << QByteArray("FILENAME=a.img\r\nX\n") << "FILENAME=" << "a.img";
    QTest::newRow("CR elsewhere kept") << QByteArray("FILENAME=a\rb\n") << "FILENAME=" << "a\rb";
    // The lookup accepts a last line without a line feed. Waiting for the end of the HEADER_BYTES
    // line is a separate matter, checked in chunkEndsInsideHeaderBytesNumber().
    QTest::newRow("open last line") << QByteArray("X=1\nFILENAME= a b ") << "FILENAME=" << " a b ";
    QTest::newRow("empty value") << QByteArray("FILENAME=;\n") << "FILENAME=" << "";
    // The length 14 is given because the literal contains a zero byte, at which QByteArray would
    // otherwise stop and lose the SIZE2 line.
    QTest::newRow("past blank and binary lines") << QByteArray("\n\n\x01\xff\x00\nSIZE2=7\n", 14) << "SIZE2="
                                                 << "7";
    QTest::newRow("high bytes as Latin-1") << QByteArray("FILENAME=\xe9t\xe9\n") << "FILENAME="
                                           << QString::fromLatin1("\xe9t\xe9");
    QTest::newRow("absent") << QByteArray("SIZE2=7\n") << "SIZE1=" << "-1";
    // A conversion to Latin-1 usually turns such a character into "?", and the key would then
    // match the line "?=1"; the fallback is expected instead.
    QTest::newRow("key beyond Latin-1") << QByteArray("?=1\n") << QString(QChar(0x263a)) + "=" << "-1";
}

void TestRawImg::headerValue()
{
    QFETCH(QByteArray, buffer);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    RawImg img;
    // Setting the buffer directly leaves out the parsing that append() does, so this tests the
    // line lookup alone.
    img.buffer = buffer;
    QCOMPARE(img.headerValue(key, QStringLiteral("-1")), expected);
}

// Expected fields for headers of 512 bytes. A key that is absent gives -1, and a length that
// cannot be known gives -1 for dataBytes and totalBytes together with a log line that says why.
void TestRawImg::parseHeader_data()
{
    QTest::addColumn<QByteArray>("text");     // header text, padded to 512 bytes
    QTest::addColumn<QByteArray>("pixels");   // bytes after the header
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("dataType");
    QTest::addColumn<int>("pixelBytes");
    QTest::addColumn<qint64>("dataBytes");
    QTest::addColumn<qint64>("totalBytes");
    QTest::addColumn<QString>("why");         // start of the line that explains an unknown length

    const QString none;
    const QString notPositive = QStringLiteral("Image length undetermined: width");
    const QString tooLarge = QStringLiteral("Image length undetermined: ");
    const QByteArray hb = "HEADER_BYTES=512;\n";

    // Blanks and tabs around numbers do not count: 100 x 50 pixels of 2 bytes are 10000 bytes, and
    // 10512 with the header.
    QTest::newRow("blanks around numbers")
        << QByteArray("HEADER_BYTES=  512;\nSIZE1= 100 \nSIZE2=\t50;\nData_type=  unsigned short int ;\n")
        << QByteArray() << 100 << 50 << "unsigned short int" << 2 << qint64(10000) << qint64(10512) << none;
    QTest::newRow("; anywhere") << QByteArray("HEADER;_BYTES=512;\n;SIZE1=1;00\nSI;ZE2=2;;\nData_type=float;;\n")
                                << QByteArray() << 100 << 2 << "float" << 4 << qint64(800) << qint64(1312)
                                << none;
    QTest::newRow("first line wins")
        << QByteArray(hb + "SIZE1=10\nSIZE1=20\nSIZE2=3\nSIZE2=4\nData_type=float IEEE\nData_type=unsigned short int\n")
        << QByteArray() << 10 << 3 << "float IEEE" << 4 << qint64(120) << qint64(632) << none;
    QTest::newRow("CRLF lines") << QByteArray("HEADER_BYTES=512\r\nSIZE1=8\r\nSIZE2=2\r\nData_type=unsigned long int\r\n")
                                << QByteArray() << 8 << 2 << "unsigned long int" << 4 << qint64(64)
                                << qint64(576) << none;
    // None of the three width lines matches, so the width is -1 while the height is 5. One unknown
    // size is enough to leave the length unknown.
    QTest::newRow("keys only at line start")
        << QByteArray(hb + " SIZE1=10\nxSIZE1=11\nsize1=12\nSIZE2=5\nData_type=float\n") << QByteArray() << -1 << 5
        << "float" << 4 << qint64(-1) << qint64(-1) << notPositive;
    // When the type text holds several names, the order of the names does not decide. Here short
    // beats long: 2 x 2 x 2 = 8 bytes, 520 in all.
    QTest::newRow("long then short: short")
        << QByteArray(hb + "SIZE1=2\nSIZE2=2\nData_type=unsigned long int / unsigned short int\n") << QByteArray()
        << 2 << 2 << "unsigned long int / unsigned short int" << 2 << qint64(8) << qint64(520) << none;
    // Float in turn beats short: 2 x 2 x 4 = 16 bytes, 528 in all.
    QTest::newRow("short then float: float")
        << QByteArray(hb + "SIZE1=2\nSIZE2=2\nData_type=unsigned short int as float\n") << QByteArray() << 2 << 2
        << "unsigned short int as float" << 4 << qint64(16) << qint64(528) << none;
    // The stored type has its runs of blanks and tabs reduced to single blanks. A contained
    // "float" is enough for the pixel size, whereas pixelValues() wants the exact type name.
    QTest::newRow("simplified, contained")
        << QByteArray(hb + "SIZE1=2\nSIZE2=2\nData_type=  my   float\tdata \n") << QByteArray() << 2 << 2
        << "my float data" << 4 << qint64(16) << qint64(528) << none;
    // Without a known type name the pixel size is -1, so the length stays unknown although both
    // sizes are good.
    QTest::newRow("no type name") << QByteArray(hb + "SIZE1=2\nSIZE2=2\nData_type=signed char\n") << QByteArray()
                                  << 2 << 2 << "signed char" << -1 << qint64(-1) << qint64(-1) << notPositive;
    // Text that is no number gives 0, which tells it apart from the -1 of a missing key.
    QTest::newRow("not a number is 0") << QByteArray(hb + "SIZE1=abc\nSIZE2=2\nData_type=float\n") << QByteArray()
                                       << 0 << 2 << "float" << 4 << qint64(-1) << qint64(-1) << notPositive;
    QTest::newRow("0 rows") << QByteArray(hb + "SIZE1=10\nSIZE2=0\nData_type=float\n") << QByteArray() << 10 << 0
                            << "float" << 4 << qint64(-1) << qint64(-1) << notPositive;
    QTest::newRow("negative width") << QByteArray(hb + "SIZE1=-5\nSIZE2=3\nData_type=float\n") << QByteArray()
                                    << -5 << 3 << "float" << 4 << qint64(-1) << qint64(-1) << notPositive;
    // 99999999999 does not fit into an int and reads as 0, like text that is no number.
    QTest::newRow("beyond 32 bits") << QByteArray(hb + "SIZE1=99999999999\nSIZE2=3\nData_type=float\n")
                                    << QByteArray() << 0 << 3 << "float" << 4 << qint64(-1) << qint64(-1)
                                    << notPositive;
    // 65536 x 32768 x 2 is 2^32, which 32-bit arithmetic turns into 0; 46341^2 x 2 wraps to 16066.
    QTest::newRow("product wraps to 0 in 32 bits")
        << QByteArray(hb + "SIZE1=65536\nSIZE2=32768\nData_type=unsigned short int\n") << QByteArray() << 65536
        << 32768 << "unsigned short int" << 2 << qint64(-1) << qint64(-1) << tooLarge + "65536 x 32768";
    QTest::newRow("product wraps to small positive")
        << QByteArray(hb + "SIZE1=46341\nSIZE2=46341\nData_type=unsigned short int\n") << QByteArray() << 46341
        << 46341 << "unsigned short int" << 2 << qint64(-1) << qint64(-1) << tooLarge + "46341 x 46341";
    // These sizes times 4 bytes exceed even a signed 64-bit number, so the limit has to hold
    // without relying on the plain product.
    QTest::newRow("largest sizes") << QByteArray(hb + "SIZE1=2147483647\nSIZE2=2147483647\nData_type=float\n")
                                   << QByteArray() << 2147483647 << 2147483647 << "float" << 4 << qint64(-1)
                                   << qint64(-1) << tooLarge + "2147483647 x 2147483647";
    // 16384 x 16384 x 4 is exactly 2^30 bytes. The header's 512 bytes come on top and must not
    // push the image over the limit.
    QTest::newRow("1 GiB is accepted") << QByteArray(hb + "SIZE1=16384\nSIZE2=16384\nData_type=float\n")
                                       << QByteArray() << 16384 << 16384 << "float" << 4 << (qint64(1) << 30)
                                       << qint64(512) + (qint64(1) << 30) << none;
    // The pixel bytes read like header lines. Only the first 512 bytes may be searched for keys,
    // so both sizes stay -1.
    QTest::newRow("keys after the header are pixels")
        << QByteArray(hb + "Data_type=float\n") << QByteArray("\nSIZE1=4\nSIZE2=4\n") << -1 << -1 << "float"
        << 4 << qint64(-1) << qint64(-1) << notPositive;
}

void TestRawImg::parseHeader()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, pixels);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, dataType);
    QFETCH(int, pixelBytes);
    QFETCH(qint64, dataBytes);
    QFETCH(qint64, totalBytes);
    QFETCH(QString, why);

    RawImg img;
    QSignalSpy log(&img, &RawImg::Log);
    // The 512 bytes of header arrive in one piece, so the header is settled by this call even in
    // rows without a pixel byte.
    img.append(padHeader(text, 512) + pixels);
    QVERIFY(!img.headerPending);
    QCOMPARE(img.headerBytes, 512);
    QCOMPARE(img.width, width);
    QCOMPARE(img.height, height);
    QCOMPARE(img.dataType, dataType);
    QCOMPARE(img.pixelBytes, pixelBytes);
    QCOMPARE(img.dataBytes, dataBytes);
    QCOMPARE(img.totalBytes, totalBytes);

    const QStringList lines = ::logLines(log);
    const int whyLines = int(std::count_if(lines.begin(), lines.end(), [](const QString &l) {
        return l.startsWith(QLatin1String("Image length undetermined"));
    }));
    // A header writes four lines: sizes, file name, creation time and same count. An unknown
    // length puts its reason in front of them as a fifth.
    if (why.isEmpty()) {
        QCOMPARE(whyLines, 0);
        QCOMPARE(lines.size(), 4);
    } else {
        QCOMPARE(whyLines, 1);
        QVERIFY2(lines.first().startsWith(why), qPrintable(lines.first()));
        QCOMPARE(lines.size(), 5);
    }
    // A header whose length is not known never completes, however many bytes follow.
    img.append(QByteArray(4096, '\0'));
    // 4096 zeros have followed by now. The row with 1312 bytes in all is therefore complete, the
    // one with 10512 is not, and one with -1 stays incomplete.
    QCOMPARE(img.isComplete(), totalBytes > 0 && totalBytes <= 512 + pixels.size() + 4096);
}

// Header lengths that cannot be used. 0, a negative number and text that is no number keep the
// value read, while a misspelt key leaves -1.
void TestRawImg::headerBytesPending_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("headerBytes");

    QTest::newRow("0") << QByteArray("HEADER_BYTES=0;\n") << 0;
    QTest::newRow("negative") << QByteArray("HEADER_BYTES=-20;\n") << -20;
    QTest::newRow("not a number") << QByteArray("HEADER_BYTES=lots;\n") << 0;
    QTest::newRow("absent") << QByteArray("HEADERBYTES=64;\n") << -1;
    // The usable 64 in the second line must not rescue the 0 in the first.
    QTest::newRow("later line loses") << QByteArray("HEADER_BYTES=0\nHEADER_BYTES=64\n") << 0;
}

void TestRawImg::headerBytesPending()
{
    QFETCH(QByteArray, line);
    QFETCH(int, headerBytes);
    RawImg img;
    QSignalSpy log(&img, &RawImg::Log);
    img.append(line + "SIZE1=2\nSIZE2=2\nData_type=float\n");
    // 2000 line feeds end every open line and give more than enough bytes for a header, so what
    // keeps the header pending is its length alone.
    for (int i = 0; i < 20; ++i)
        img.append(QByteArray(100, '\n'));
    QVERIFY(img.headerPending);
    QCOMPARE(img.headerBytes, headerBytes);
    // The sizes are in the buffer, but they are not read before the header length is known;
    // nothing is logged either.
    QCOMPARE(img.width, -1);
    QVERIFY(!img.isComplete());
    QCOMPARE(log.count(), 0);
}

void TestRawImg::logLines()
{
    RawImg img;
    QSignalSpy log(&img, &RawImg::Log);
    // 3 x 2 pixels of 2 bytes are 12 bytes, 524 with the header. The blank after "FILENAME="
    // belongs to the value, which is why the log line shows two blanks.
    img.append(makeImage(512, 3, 2, "unsigned short int", QByteArray(12, '\0'),
                         "FILENAME= /srv/img/a_0001.img;\nPXD_CREATE_DATETIME=2024-05-06 07:08:09;\n"));
    const QStringList expected{
        "Image Size (3, 2)[pix], Size of 1pix : 2[byte], Header 512[byte], Total 524[byte]",
        "File Name on Server :  /srv/img/a_0001.img",
        "Create Time of the Data : 2024-05-06 07:08:09",
        "The same count : 0",
    };
    QCOMPARE(::logLines(log), expected);
    QCOMPARE(img.createTime, QStringLiteral("2024-05-06 07:08:09"));

    // Undetermined sizes appear as -1 behind the line that says why.
    RawImg bad;
    QSignalSpy badLog(&bad, &RawImg::Log);
    // SIZE1 and Data_type are missing, so width, pixel size and total are all -1 in the line of
    // sizes, while the height of 2 is still reported.
    bad.append(padHeader("HEADER_BYTES=64\nSIZE2=2\n", 64));
    const QStringList lines = ::logLines(badLog);
    QCOMPARE(lines.size(), 5);
    QVERIFY(lines.at(0).startsWith("Image length undetermined"));
    QCOMPARE(lines.at(1),
             QStringLiteral("Image Size (-1, 2)[pix], Size of 1pix : -1[byte], Header 64[byte], Total -1[byte]"));
    QCOMPARE(lines.at(2), QStringLiteral("File Name on Server : "));
}

void TestRawImg::sameCount()
{
    // No time at all counts as the same as the empty start value.
    const QList<QByteArray> times{"", "T1", "T1", "T1", "T2", "T2", "T1"};
    // Each image is compared with the one just before it. The third T1 in a row gives 2, T2 starts
    // again at 0, and the last T1 gives 0 because T2 came between.
    const QList<int> expected{1, 0, 1, 2, 0, 1, 0};
    RawImg img;
    QString previous;
    for (int i = 0; i < times.size(); ++i) {
        const QByteArray line = times[i].isEmpty() ? QByteArray() : "PXD_CREATE_DATETIME=" + times[i] + ";\n";
        // Alternate the two kinds of reset: both keep the sequence.
        if (i % 2)
            img.reset();
        else {
            // Clearing the buffer and calling resetHeader() by hand must keep the creation time of
            // the last image, just as reset() does; otherwise the count would restart with each
            // image.
            img.buffer.clear();
            img.resetHeader();
        }
        img.append(makeImage(256, 1, 1, "float", QByteArray(4, '\0'), line));
        QCOMPARE(img.sameCount, expected[i]);
        QCOMPARE(img.createTime, QString::fromLatin1(times[i]));
        // Holds the time of the image before, which is the value that sameCount is worked out
        // from.
        QCOMPARE(img.prevCreateTime, previous);
        previous = img.createTime;
    }
}

// Once the HEADER_BYTES line is whole, the length is known, but the other keys must wait until all
// 512 bytes are there. Reading them at this point would find no sizes and settle on an unknown
// length.
void TestRawImg::chunkEndsAfterHeaderBytesLine()
{
    // The second SIZE1 sits behind the first in the header, so the width has to stay 4.
    const QByteArray image = makeImage(512, 4, 2, "unsigned short int", u16Pixels({1, 2, 3, 4, 5, 6, 7, 8}),
                                       "SIZE1=99\n");
    const int cut = image.indexOf("SIZE1=");
    RawImg img;
    QSignalSpy log(&img, &RawImg::Log);
    img.append(image.left(cut));
    QVERIFY(img.headerPending);
    QCOMPARE(img.headerBytes, 512);
    QCOMPARE(log.count(), 0);

    img.append(image.mid(cut));
    QVERIFY(!img.headerPending);
    QCOMPARE(img.width, 4);
    QCOMPARE(img.totalBytes, qint64(512 + 16));
    QVERIFY(img.isComplete());
    // Four lines in all: the header is logged once, when it is complete, and not again for the
    // piece that came before.
    QCOMPARE(log.count(), 4);
}

// A piece that stops inside "512" must not fix the header length at 5 or 51.
void TestRawImg::chunkEndsInsideHeaderBytesNumber()
{
    const QByteArray image = makeImage(512, 2, 2, "float", f32Pixels({1, 2, 3, 4}));
    // The first piece ends after the "5" and the second after the "51". The number counts only
    // once the line feed behind it has arrived, so headerBytes stays -1 until the third piece.
    const int cut = image.indexOf("512") + 1;
    RawImg img;
    img.append(image.left(cut));
    QCOMPARE(img.headerBytes, -1);
    img.append(image.mid(cut, 1));
    QCOMPARE(img.headerBytes, -1);
    img.append(image.mid(cut + 1));
    QCOMPARE(img.headerBytes, 512);
    QVERIFY(img.isComplete());
    double lo, hi;
    QCOMPARE(img.pixelValues(lo, hi), (Values{1, 2, 3, 4}));
}

void TestRawImg::smallPieces_data()
{
    QTest::addColumn<int>("piece");
    QTest::newRow("1 byte") << 1;
    QTest::newRow("7 bytes") << 7;
    QTest::newRow("333 bytes") << 333;
}

void TestRawImg::smallPieces()
{
    QFETCH(int, piece);
    // 300 pixels fill 20 x 15. With 4 bytes each and a header of 1024 the image has 2224 bytes.
    std::vector<quint32> pixels(300);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = quint32(i * 1000003u);
    const QByteArray image = makeImage(1024, 20, 15, "unsigned long int", u32Pixels(pixels));
    RawImg img;
    QSignalSpy log(&img, &RawImg::Log);
    int completions = 0;
    for (int pos = 0; pos < image.size(); pos += piece) {
        // Asked before each piece, this shows that the image is never complete early. Pieces of 7
        // and 333 bytes do not divide 2224, so the last one is shorter and ends exactly at the
        // image's end.
        QVERIFY(!img.isComplete());
        img.append(image.mid(pos, piece));
        completions += img.isComplete() ? 1 : 0;
    }
    QCOMPARE(completions, 1);
    // Joining the pieces must neither lose nor repeat a byte, and the header must have been logged
    // a single time.
    QCOMPARE(img.buffer, image);
    QCOMPARE(log.count(), 4);
    double lo, hi;
    const Values &v = img.pixelValues(lo, hi);
    QCOMPARE(v, Values(pixels.begin(), pixels.end()));
}

void TestRawImg::twoImagesBackToBack()
{
    const QByteArray a = makeImage(256, 2, 1, "unsigned short int", u16Pixels({10, 20}),
                                   "PXD_CREATE_DATETIME=A\n");
    const QByteArray b = makeImage(300, 1, 3, "float", f32Pixels({-1, 0.5, 7}), "PXD_CREATE_DATETIME=B\n");
    RawImg img;
    // Both images arrive in one call, 260 and 312 bytes long. The fields and pixels must describe
    // the first one and leave the second alone.
    img.append(a + b);
    QVERIFY(img.isComplete());
    double lo, hi;
    QCOMPARE(img.pixelValues(lo, hi), (Values{10, 20}));
    QCOMPARE(img.createTime, QStringLiteral("A"));

    // The panel cuts the finished image off and forgets its header.
    img.buffer = img.buffer.mid(int(img.totalBytes));
    // resetHeader() forgets the header but does not look at the buffer, so the image already
    // waiting there stays unseen until append() is called, even with no bytes. dropImage() does
    // both steps at once.
    img.resetHeader();
    QVERIFY(!img.isComplete());
    QVERIFY(img.headerPending);
    QCOMPARE(img.buffer, b);

    // The next image is looked at when the next bytes arrive.
    img.append(QByteArray());
    QVERIFY(img.isComplete());
    QCOMPARE(img.pixelValues(lo, hi), (Values{-1, 0.5, 7}));
    QCOMPARE(lo, -1.0);
    QCOMPARE(hi, 7.0);
    QCOMPARE(img.createTime, QStringLiteral("B"));
    QCOMPARE(img.prevCreateTime, QStringLiteral("A"));
    // The creation time changed from A to B, so the count is 0; prevCreateTime has survived the
    // reset of the header.
    QCOMPARE(img.sameCount, 0);
}

// Cutting a finished image off looks at what follows at once: an image already complete there is
// complete now, not when the next bytes arrive.
void TestRawImg::dropImageExaminesTheRest()
{
    const QByteArray a = makeImage(256, 2, 1, "unsigned short int", u16Pixels({10, 20}), "PXD_CREATE_DATETIME=A\n");
    const QByteArray b = makeImage(300, 1, 3, "float", f32Pixels({-1, 0.5, 7}), "PXD_CREATE_DATETIME=B\n");
    const QByteArray c = makeImage(256, 2, 1, "unsigned short int", u16Pixels({1, 2}), "PXD_CREATE_DATETIME=C\n");
    RawImg img;
    // Two whole images and the first 100 of the 256 header bytes of a third, so that the two calls
    // of dropImage() below meet a complete image and then a partial one.
    img.append(a + b + c.left(100));
    QVERIFY(img.isComplete());
    img.dropImage();
    QVERIFY(img.isComplete());
    QCOMPARE(img.createTime, QStringLiteral("B"));
    // The bytes of c still follow in the buffer, so only the first totalBytes of it are compared
    // with b.
    QCOMPARE(img.buffer.left(int(img.totalBytes)), b);
    double lo, hi;
    QCOMPARE(img.pixelValues(lo, hi), (Values{-1, 0.5, 7}));
    img.dropImage();
    QVERIFY(!img.isComplete());
    // 100 bytes of a header may still become an image, so the reader counts as receiving although
    // nothing is complete.
    QVERIFY(img.receiving());
    QCOMPARE(img.buffer, c.left(100));
    img.append(c.mid(100));
    QVERIFY(img.isComplete());
    QCOMPARE(img.createTime, QStringLiteral("C"));
    img.dropImage();
    QVERIFY(img.buffer.isEmpty());
    // With an empty buffer after the last image there is nothing left to wait for.
    QVERIFY(!img.receiving());
}

// Whether bytes that may still become an image are here: a request must then not throw them away.
void TestRawImg::receiving_data()
{
    // 256 bytes of header and 16 pixels of 2 bytes make 288 bytes. The first 20 end just behind
    // the HEADER_BYTES line, and the first 270 include 14 bytes of pixels.
    const QByteArray good = makeImage(256, 4, 4, "unsigned short int", u16Pixels(std::vector<quint16>(16, 3)));
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("receiving");
    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("part of a header") << good.left(20) << true;
    QTest::newRow("header and some pixels") << good.left(270) << true;
    // A finished image is no longer being received, since no further byte is needed for it.
    QTest::newRow("complete") << good << false;
    // With 0 rows the length stays unknown, so the bytes can never complete and must not hold back
    // a request.
    QTest::newRow("no usable length") << makeImage(256, 4, 0, "unsigned short int", QByteArray(40, 'x')) << false;
}

void TestRawImg::receiving()
{
    QFETCH(QByteArray, bytes);
    RawImg img;
    img.append(bytes);
    QTEST(img.receiving(), "receiving");
}

// One bound for images on the data port and from files; the reason names what is wrong.
void TestRawImg::stuckReason_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<qint64>("total");
    QTest::newRow("a little text") << QByteArray(1000, 'x') << QString() << qint64(-1);
    // One byte more than the search bound, as the bound itself is still allowed;
    // longStreamWithoutLineFeed() meets the same edge.
    QTest::newRow("no header within the bound") << QByteArray(int(RawImg::maxHeaderSearch) + 1, 'x')
                                                << "no \"HEADER_BYTES=\" line within the first 1048576 bytes" << qint64(-1);
    QTest::newRow("header length zero") << QByteArray("HEADER_BYTES=0;\n") << "\"HEADER_BYTES=0\" is no usable header length"
                                        << qint64(-1);
    QTest::newRow("no rows") << makeImage(128, 10, 0, "float", QByteArray())
                             << "the header gives no image length (width 10, height 0, pixel size 4)" << qint64(-1);
    // 16400 x 16400 32-bit pixels: just above 1 GiB, within the bound.
    QTest::newRow("16400 x 16400 float") << makeImage(512, 16400, 16400, "float", QByteArray(100, '\0')) << QString()
                                         << qint64(512) + qint64(16400) * 16400 * 4;
    // 40000 x 40000 x 4 + 512 = 6400000512 bytes. The reason names this size, while totalBytes
    // stays -1 so that the image can never count as complete.
    QTest::newRow("beyond the bound") << makeImage(512, 40000, 40000, "float", QByteArray())
                                      << "the image of 6400000512 bytes exceeds the limit of 2146435072 bytes"
                                      << qint64(-1);
}

void TestRawImg::stuckReason()
{
    QFETCH(QByteArray, bytes);
    RawImg img;
    img.append(bytes);
    // An empty reason means the stream can still go on, as for short text or an image whose pixels
    // are yet to come.
    QTEST(img.stuckReason(), "reason");
    QTEST(qint64(img.totalBytes), "total");
}

// A stream without line feeds is looked at once per piece, not from its start again every time,
// and is given up once it is longer than any header may be.
void TestRawImg::longStreamWithoutLineFeed()
{
    RawImg img;
    const QByteArray piece(64 * 1024, 'x');
    QElapsedTimer t;
    t.start();
    int pieces = 0;
    // The cap of 512 pieces ends the loop should the reader never give up; the count below then
    // fails the test.
    while (img.stuckReason().isEmpty() && pieces < 512) {
        img.append(piece);
        ++pieces;
    }
    // 1048576 / 65536 = 16 pieces reach the bound exactly and are still accepted, so the 17th
    // brings the reason.
    QCOMPARE(pieces, int(RawImg::maxHeaderSearch / piece.size()) + 1);
    QVERIFY2(t.elapsed() < 5000, "sanity bound");
}

// Large files that are not images are refused at once with a clear message, not read 4 KiB at a
// time into an ever-copied buffer.
void TestRawImg::largeFileNotAnImage_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("16 MB of text") << QByteArray(16 << 20, 'a');
    QTest::newRow("32 MB of zeros") << QByteArray(32 << 20, '\0');
    QByteArray lines;
    // Well-formed item lines that lack HEADER_BYTES: looking like a header must not keep the
    // search going past the bound.
    while (lines.size() < (16 << 20))
        lines += "KEY=value;\n";
    QTest::newRow("16 MB of lines") << lines;
}

void TestRawImg::largeFileNotAnImage()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("junk.img"));
    QVERIFY(writeBytes(path, content));
    RawImg img;
    QSignalSpy log(&img, &RawImg::Log);
    QElapsedTimer t;
    t.start();
    QVERIFY(!img.loadFile(path));
    QVERIFY2(t.elapsed() < 5000, "sanity bound");
    // Reading stops at the first read that passes the bound, so the buffer may exceed it by one
    // read of 4096 bytes at most and does not hold the whole file.
    QVERIFY(img.buffer.size() <= RawImg::maxHeaderSearch + 4096);
    QVERIFY(::logLines(log).contains(QStringLiteral("not an image file: no \"HEADER_BYTES=\" line within the first 1048576 bytes")));
}

void TestRawImg::zeroRowsNeverComplete()
{
    RawImg img;
    // A length of 0 bytes would make this image complete as soon as its header is read. The length
    // is therefore unknown, and the 10000 bytes that follow change nothing.
    img.append(makeImage(128, 10, 0, "float", QByteArray()));
    for (int i = 0; i < 10; ++i)
        img.append(QByteArray(1000, '\x7f'));
    QVERIFY(!img.headerPending);
    QCOMPARE(img.dataBytes, qint64(-1));
    QVERIFY(!img.isComplete());
    double lo, hi;
    QVERIFY(img.pixelValues(lo, hi).empty());
}

void TestRawImg::pixelValues_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QByteArray>("pixels");
    QTest::addColumn<Values>("expected");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");

    // Ten pixels: the first eight go through the wide loop, the last two through the tail.
    QTest::newRow("16-bit little-endian")
        << QByteArray("unsigned short int") << 5 << 2
        << QByteArray("\x01\x02\xff\xff\x00\x00\x34\x12\x00\x80\xff\x7f\x05\x00\x06\x00\xfe\xff\x00\x01", 20)
        << Values{513, 65535, 0, 0x1234, 32768, 32767, 5, 6, 65534, 256} << 0.0 << 65535.0;
    // Read as signed numbers, 0xffffffff would become -1 and 0x80000000 would be negative. Ten
    // pixels take these values through the wide loop and the tail alike.
    QTest::newRow("32-bit unsigned, all bits set")
        << QByteArray("unsigned long int") << 10 << 1
        << u32Pixels({0xffffffffu, 1, 0x80000000u, 0x7fffffffu, 0, 9, 0xfffffffeu, 3, 0xffffffffu, 0x80000001u})
        << Values{4294967295.0, 1, 2147483648.0, 2147483647.0, 0, 9, 4294967294.0, 3, 4294967295.0, 2147483649.0}
        << 0.0 << 4294967295.0;
    // Three pixels are too few for a step of eight, so the large unsigned values must come out
    // right in the tail on its own.
    QTest::newRow("32-bit unsigned, tail only")
        << QByteArray("unsigned long int") << 3 << 1 << QByteArray("\xff\xff\xff\xff\x01\x00\x00\x00\x00\x00\x00\x80", 12)
        << Values{4294967295.0, 1, 2147483648.0} << 1.0 << 4294967295.0;
    // The expected values are floats widened to double: 0.1f is not the double 0.1, and no
    // rounding may be added on the way.
    QTest::newRow("float") << QByteArray("float") << 3 << 3 << f32Pixels({-1.5f, 2.25f, 1e30f, -1e-30f, 0.1f, 7, -8, 65536.5f, 3})
                           << Values{-1.5, 2.25, double(1e30f), double(-1e-30f), double(0.1f), 7, -8, 65536.5, 3}
                           << -8.0 << double(1e30f);
    QTest::newRow("float IEEE") << QByteArray("float IEEE") << 2 << 1 << f32Pixels({3.0f, -4.0f})
                                << Values{3, -4} << -4.0 << 3.0;
    QTest::newRow("rows in file order") << QByteArray("unsigned short int") << 2 << 3 << u16Pixels({1, 2, 3, 4, 5, 6})
                                        << Values{1, 2, 3, 4, 5, 6} << 1.0 << 6.0;
    // The header promises 6 pixels, but 5 bytes hold two whole ones; the odd last byte is left out
    // and is not read past.
    QTest::newRow("truncated: whole pixels only") << QByteArray("unsigned short int") << 3 << 2
                                                  << QByteArray("\x05\x00\x06\x00\x07", 5) << Values{5, 6}
                                                  << 5.0 << 6.0;
    // Three bytes are less than one float. Without a pixel the extremes keep their start values,
    // 1e300 and -1e300, so a minimum above the maximum tells a caller that there was no data.
    QTest::newRow("no pixels at all") << QByteArray("float") << 4 << 4 << QByteArray("\x01\x02\x03", 3)
                                      << Values{} << 1e300 << -1e300;
    // "float data" gives a pixel size in the header, but the conversion wants the exact name and
    // returns nothing here.
    QTest::newRow("contained type name is not enough")
        << QByteArray("float data") << 2 << 1 << f32Pixels({1, 2}) << Values{} << 1e300 << -1e300;
    QTest::newRow("padded type is simplified") << QByteArray("  float  ") << 2 << 1 << f32Pixels({1, 2})
                                               << Values{1, 2} << 1.0 << 2.0;
    // An infinity takes part in the extremes like any other value, unlike NaN.
    QTest::newRow("infinities count") << QByteArray("float") << 3 << 1
                                      << f32Pixels({1, std::numeric_limits<float>::infinity(), -2})
                                      << Values{1, std::numeric_limits<double>::infinity(), -2} << -2.0
                                      << std::numeric_limits<double>::infinity();
    // Large images are converted in pieces on several threads: every value and both extremes as in one
    // pass, wherever the extremes lie (here in the second and the last piece).
    {
        // 350000 pixels, enough for the conversion to be split over threads.
        const int w = 700, h = 500;
        std::vector<float> f(size_t(w * h));
        std::vector<uint32_t> u(size_t(w * h));
        Values fv, uv;
        for (int i = 0; i < w * h; ++i) {
            // The filling stays within -500.5..499.5 and, for the integers, 10..100009. The values
            // set below lie outside these ranges, so each extreme exists at one known place.
            f[size_t(i)] = float((i * 37) % 1001) - 500.5f;
            u[size_t(i)] = uint32_t((i * 7919u) % 100000u + 10u);
        }
        f[200000] = -9999.25f;
        f[size_t(w * h - 3)] = 8888.5f;
        u[150000] = 3;
        // Above 2^31, so a signed conversion in any of the pieces would give a wrong maximum.
        u[size_t(w * h - 1)] = 4000000000u;
        for (float x : f)
            fv.push_back(double(x));
        for (uint32_t x : u)
            uv.push_back(double(x));
        QTest::newRow("float in pieces") << QByteArray("float") << w << h << f32Pixels(f) << fv << -9999.25 << 8888.5;
        QTest::newRow("32-bit in pieces") << QByteArray("unsigned long int") << w << h << u32Pixels(u) << uv << 3.0
                                          << 4000000000.0;
    }
}

void TestRawImg::pixelValues()
{
    QFETCH(QByteArray, type);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QByteArray, pixels);
    QFETCH(Values, expected);
    QFETCH(double, min);
    QFETCH(double, max);

    RawImg img;
    img.append(makeImage(128, width, height, type, pixels));
    QVERIFY(!img.headerPending);
    double lo = 0, hi = 0;
    const Values &v = img.pixelValues(lo, hi);
    // The result is a reference to the reader's own vector, not a copy. A later conversion
    // overwrites it, so a caller that needs the old values has to copy them first.
    QVERIFY(&v == &img.values);
    QCOMPARE(v, expected);
    QCOMPARE(lo, min);
    QCOMPARE(hi, max);

    // A second conversion starts from an empty vector again.
    img.pixelValues(lo, hi);
    // Values appended to the earlier ones would make the vector twice as long.
    QCOMPARE(img.values, expected);
}

// Of equal candidates the earliest wins; among doubles only +0 and -0 tell that apart. NaN never wins.
void TestRawImg::signedZeroFirstWins()
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        std::vector<float> pixels;
        // Expected sign bits of the two extremes. They are checked only where the extreme is a
        // zero, so the flag has no meaning in the other cases.
        bool minNegative, maxNegative;
    };
    // In the third case +0 comes before -0 and both are the smallest value: the first one wins, so
    // the minimum is +0. The maximum is 2, and its flag is not looked at.
    const Case cases[] = {
        {{nan, 0.0f, -0.0f}, false, false},
        {{-0.0f, nan, 0.0f, 0.0f, -0.0f, 0.0f}, true, true},
        {{1.0f, 0.0f, 1.0f, 1.0f, -0.0f, 2.0f}, false, false},
        {{-1.0f, -0.0f, -1.0f, -1.0f, 0.0f, -2.0f}, false, true},
        {{-1.0f, 0.0f, 0.0f, 0.0f, -0.0f, -0.0f}, false, false},
        {{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.0f, 5.0f}, false, false},
        // Sixteen pixels: the zeros fall into different lanes of the wide loop.
        {{1, -0.0f, 1, 1, 1, 1, 1, 1, 0.0f, 1, 1, 1, 1, 1, 1, 1}, true, false},
        {{1, 0.0f, 1, 1, 1, 1, 1, 1, -0.0f, 1, 1, 1, 1, 1, 1, 1}, false, false},
        {{-1, -1, -1, -1, -1, -1, -1, 0.0f, -0.0f, -1, -1, -1, -1, -1, -1, -1}, false, false},
        {{-1, -1, -1, -1, -1, -1, -1, -0.0f, 0.0f, -1, -1, -1, -1, -1, -1, -1}, false, true},
        {{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -0.0f, 0.0f}, false, true},
    };
    for (const Case &c : cases) {
        RawImg img;
        img.append(makeImage(128, int(c.pixels.size()), 1, "float", f32Pixels(c.pixels)));
        double lo, hi;
        const Values &v = img.pixelValues(lo, hi);
        QCOMPARE(v.size(), c.pixels.size());
        QVERIFY(!std::isnan(lo) && !std::isnan(hi));
        // Ranks NaN above every number, so the reference minimum is the smallest real value as
        // long as there is one. A plain a < b would keep a NaN that comes first.
        QCOMPARE(lo, double(*std::min_element(c.pixels.begin(), c.pixels.end(), [](float a, float b) {
            return !std::isnan(a) && (std::isnan(b) || a < b);
        })));
        // +0 and -0 compare as equal, so the comparison above cannot tell them apart; the sign bit
        // can.
        if (lo == 0.0)
            QCOMPARE(std::signbit(lo), c.minNegative);
        if (hi == 0.0)
            QCOMPARE(std::signbit(hi), c.maxNegative);
    }
}

// Enough pixels to span several conversion blocks, with the extremes at every place of the wide
// loop's lanes, at block edges and in the tail.
void TestRawImg::manyPixelsMinMax()
{
    // 6731 pixels are 841 steps of eight and a tail of 3.
    const int width = 127, height = 53, count = width * height;
    std::vector<quint16> base(static_cast<size_t>(count));
    quint32 x = 12345;
    for (quint16 &p : base) {
        x = x * 1103515245u + 12345u;
        // The filling lies in 1000..50999, so the 7 and the 65000 set below are the only smallest
        // and largest pixels.
        p = quint16(1000 + (x >> 16) % 50000);
    }
    std::vector<int> places;
    for (int i = 0; i < 24; ++i)
        places.push_back(i);
    // The first 24 places cover the eight lanes three times. Then come places on both sides of
    // multiples of 2048, and the first and last pixel of the tail, 6728 and 6730.
    places.insert(places.end(), {2047, 2048, 2055, 4103, 6143, 6144, count - 3, count - 1});
    for (const int place : places) {
        std::vector<quint16> pixels = base;
        pixels[size_t(place)] = 7;
        // Nine further on puts the maximum into another step and another lane than the minimum. At
        // the end it wraps: 6730 + 9 gives place 8, so the minimum lies in the tail and the
        // maximum near the start.
        pixels[size_t((place + 9) % count)] = 65000;
        RawImg img;
        img.append(makeImage(512, width, height, "unsigned short int", u16Pixels(pixels)));
        double lo, hi;
        const Values &v = img.pixelValues(lo, hi);
        QCOMPARE(v, Values(pixels.begin(), pixels.end()));
        QCOMPARE(lo, 7.0);
        QCOMPARE(hi, 65000.0);
    }
}

void TestRawImg::loadFile_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("ok");
    // The number of pixels converted. 0 means that the header was read but gave no pixels, which
    // still counts as a successful load.
    QTest::addColumn<int>("valueCount");  // -1: header not understood

    const QByteArray px1792 = u16Pixels(std::vector<quint16>(1792, 9));
    // 512 + 64 x 28 x 2 = 4096 bytes: the file ends exactly with the first read.
    QTest::newRow("exactly 4096 bytes") << makeImage(512, 64, 28, "unsigned short int", px1792) << true << 1792;
    QTest::newRow("smaller than one read") << makeImage(100, 2, 2, "unsigned short int", u16Pixels({1, 2, 3, 4}))
                                           << true << 4;
    QTest::newRow("larger than one read") << makeImage(512, 100, 100, "float", QByteArray(40000, '\x01')) << true
                                          << 10000;
    // 3999 bytes hold 999 whole floats and 3 spare bytes. A truncated file loads with the pixels
    // it has.
    QTest::newRow("truncated") << makeImage(512, 100, 100, "float", QByteArray(3999, '\x01')) << true << 999;
    QTest::newRow("header only") << padHeader("HEADER_BYTES=64\nSIZE1=2\nSIZE2=2\nData_type=float\n", 64) << true
                                 << 0;
    // "double" is no known type, so there is no length and no pixel, but the header itself was
    // understood and the load succeeds.
    QTest::newRow("length unknown") << makeImage(512, 10, 10, "double", QByteArray(800, '\0')) << true << 0;
    QTest::newRow("no HEADER_BYTES") << QByteArray(10000, ' ') + "\nHEADER\n" << false << -1;
    QTest::newRow("HEADER_BYTES 0") << makeImage(0 + 64, 1, 1, "float", QByteArray(4, '\0')).replace("=64", "=0")
                                    << false << -1;
    // The header claims 9000 bytes in a file of 5000, so it never becomes complete and the load
    // fails.
    QTest::newRow("header longer than file") << padHeader("HEADER_BYTES=9000\n", 5000) << false << -1;
    QTest::newRow("empty file") << QByteArray() << false << -1;

    // Headers longer than one read, with the key before and across the first read's end.
    QTest::newRow("8 KiB header") << makeImage(8192, 3, 3, "unsigned long int", u32Pixels({1, 2, 3, 4, 5, 6, 7, 8, 9}))
                                  << true << 9;
    // 4090 line feeds leave room for the six letters "HEADER" in the first 4096 bytes. The rest of
    // the key comes with the second read, so a search that skipped what it had already seen would
    // miss it.
    QByteArray across = QByteArray(4090, '\n') + "HEADER_BYTES=6000\nSIZE1=1\nSIZE2=2\nData_type=float\n";
    across = padHeader(across, 6000) + f32Pixels({5, 6});
    QTest::newRow("key across the first read") << across << true << 2;
}

void TestRawImg::loadFile()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, ok);
    QFETCH(int, valueCount);
    const QString path = m_dir.filePath(QStringLiteral("load.img"));
    QVERIFY(writeBytes(path, file));

    RawImg img;
    // This pixel must be gone afterwards: had the file been added behind it, the buffer would no
    // longer match the start of the file.
    img.append(makeImage(64, 1, 1, "float", f32Pixels({42})));  // something to be replaced
    QSignalSpy log(&img, &RawImg::Log);
    QCOMPARE(img.loadFile(path), ok);
    QCOMPARE(::logLines(log).value(0), QStringLiteral("Loading Data File : ") + path);
    QVERIFY(file.startsWith(img.buffer));
    // A failed load leaves the header pending, and one that was understood does not, even if it
    // gave no pixels.
    QCOMPARE(img.headerPending, valueCount < 0);
    double lo, hi;
    QCOMPARE(int(img.pixelValues(lo, hi).size()), std::max(valueCount, 0));
    // Reading stops at the image's end, but at least one read of 4096 bytes is made as far as the
    // file reaches. So 108 bytes stay 108, and the 40512 of the large image are read whole.
    if (valueCount > 0)
        QCOMPARE(img.buffer.size(), std::min<qint64>(file.size(), std::max<qint64>(img.totalBytes, 4096)));
}

void TestRawImg::loadMissingFile()
{
    const QString path = m_dir.filePath(QStringLiteral("no such.img"));
    RawImg img;
    img.append(makeImage(64, 1, 1, "float", f32Pixels({42})));
    // The exact message is expected: Qt Test also fails the test if it does not come.
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("can't open the file ") + path));
    // A file that cannot be opened gives true, unlike a file refused as no image. A caller tells
    // the two apart by the empty buffer.
    QVERIFY(img.loadFile(path));
    QVERIFY(img.buffer.isEmpty());
    QVERIFY(img.headerPending);
    QCOMPARE(img.totalBytes, qint64(-1));
    double lo, hi;
    QVERIFY(img.pixelValues(lo, hi).empty());
}

// Bytes after the image in the file stay out of the reader.
void TestRawImg::loadStopsAtImageEnd()
{
    // The image has 5512 bytes, so the first read of 4096 falls short and the second has to be cut
    // at the image's end, before the 3000 bytes that follow.
    const QByteArray image = makeImage(512, 50, 50, "unsigned short int", QByteArray(5000, '\x02'));
    const QString path = m_dir.filePath(QStringLiteral("tail.img"));
    QVERIFY(writeBytes(path, image + QByteArray(3000, '\x55')));
    RawImg img;
    QVERIFY(img.loadFile(path));
    QCOMPARE(img.buffer, image);
    QVERIFY(img.isComplete());
}

void TestRawImg::roundTrip_data()
{
    QTest::addColumn<QByteArray>("image");
    // The three fillings spread over the range of their type; the products for the integers are
    // cut to 16 and 32 bits, which is well defined for unsigned numbers.
    std::vector<quint16> a(300 * 200);
    std::vector<quint32> b(70 * 90);
    std::vector<float> c(33 * 65);
    for (size_t i = 0; i < a.size(); ++i)
        a[i] = quint16(i * 7919);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = quint32(i * 2654435761u);
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = float(std::sin(double(i))) * 1000.0f;
    QTest::newRow("16-bit") << makeImage(4096, 300, 200, "unsigned short int", u16Pixels(a), "FILENAME=x\n");
    QTest::newRow("32-bit") << makeImage(1024, 70, 90, "unsigned long int", u32Pixels(b));
    QTest::newRow("float") << makeImage(512, 33, 65, "float IEEE", f32Pixels(c));
    // The smallest image. Its only pixel is -0.0, whose sign a comparison by value would not
    // notice if it were lost.
    QTest::newRow("tiny") << makeImage(64, 1, 1, "float", f32Pixels({-0.0f}));
}

void TestRawImg::roundTrip()
{
    QFETCH(QByteArray, image);
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.img"));
    const QString second = dir.filePath(QStringLiteral("second.img"));
    QVERIFY(writeBytes(first, image));
    // An old file of twice the length shows that the target is replaced as a whole: writing over
    // its start would leave old bytes at the end.
    QVERIFY(writeBytes(second, QByteArray(image.size() * 2, 'x')));  // longer old file is replaced

    RawImg in;
    QVERIFY(in.loadFile(first));
    double lo1, hi1;
    const Values v1 = in.pixelValues(lo1, hi1);
    // Attached after the load, so the spy holds the lines of writeFile() alone.
    QSignalSpy log(&in, &RawImg::Log);
    QVERIFY(in.writeFile(second));
    QCOMPARE(::logLines(log), QStringList{QStringLiteral("Writing Data File : ") + second});
    QCOMPARE(readBytes(second), image);

    RawImg again;
    QVERIFY(again.loadFile(second));
    double lo2, hi2;
    const Values &v2 = again.pixelValues(lo2, hi2);
    QCOMPARE(v2.size(), v1.size());
    // Compares bit for bit, which also catches a lost sign of zero that == would accept.
    QVERIFY(std::memcmp(v1.data(), v2.data(), v1.size() * sizeof(double)) == 0);
    QCOMPARE(lo2, lo1);
    QCOMPARE(hi2, hi1);
    // The two images and nothing else: a temporary file used for writing, hidden or not, must be
    // gone.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestRawImg::writeOnlyCurrentImage()
{
    const QByteArray a = makeImage(256, 4, 4, "unsigned short int", QByteArray(32, '\x03'));
    RawImg img;
    // The buffer holds a complete image of 288 bytes and the start of the next. Only the first may
    // reach the file, so the length has to come from the header, not from the buffer.
    img.append(a + "{\nHEADER_BYTES=256;\nSIZE1=");
    QVERIFY(img.isComplete());
    const QString path = m_dir.filePath(QStringLiteral("current.img"));
    QVERIFY(img.writeFile(path));
    QCOMPARE(readBytes(path), a);
}

// Each row makes writeFile() fail for another cause: a target that cannot be written, or a reader
// that holds no whole image.
void TestRawImg::writeFailures_data()
{
    QTest::addColumn<QByteArray>("bytes");   // what the reader holds
    QTest::addColumn<QString>("name");       // target inside the temporary folder
    QTest::addColumn<QString>("reason");

    const QByteArray image = makeImage(256, 4, 4, "unsigned short int", QByteArray(32, '\x03'));
    QTest::newRow("folder missing") << image << "missing/dir/out.img" << "";
    QTest::newRow("target is a folder") << image << "." << "";
    // One byte short of 256 + 32 = 288. An incomplete image is not written at all, not even the
    // part that is there.
    QTest::newRow("image incomplete") << image.left(image.size() - 1) << "out.img" << "only 287 of the 288 bytes";
    QTest::newRow("length unknown") << makeImage(256, 4, 0, "float", QByteArray()) << "out.img"
                                    << "the image length is not known";
}

void TestRawImg::writeFailures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    const QByteArray old("an older image that must survive");
    // An older file exists only where the target is a real file name. It is compared at the end,
    // so a failed save must not have touched it.
    if (name == QLatin1String("out.img"))
        QVERIFY(writeBytes(path, old));

    RawImg img;
    img.append(bytes);
    QSignalSpy log(&img, &RawImg::Log);
    QVERIFY(!img.writeFile(path));
    const QStringList lines = ::logLines(log);
    // The attempt is logged first and its failure second, with the path and the reason in
    // parentheses.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("Writing Data File : ") + path);
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("Can't write Data File : ") + path + " ("), qPrintable(lines.at(1)));
    QVERIFY2(lines.at(1).contains(reason), qPrintable(lines.at(1)));
    if (name == QLatin1String("out.img"))
        QCOMPARE(readBytes(path), old);
    // Nothing half-written is left beside the target.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), name == QLatin1String("out.img") ? 1 : 0);
}

namespace {

// The images a data-port reader cuts out of a stream fed in pieces, as the panel does: whole images
// in order, each taken as soon as it is ready.
QList<QByteArray> cutStream(RawImg &img, const QByteArray &stream, int piece)
{
    QList<QByteArray> images;
    // mid() shortens the last piece at the stream's end, so the piece size need not divide the
    // length.
    for (int pos = 0; pos < stream.size(); pos += piece) {
        img.append(stream.mid(pos, piece));
        // A loop and not a single test, since one piece can complete several images; takeImage()
        // also looks at what is left, which makes the next one ready.
        while (img.imageReady())
            images << img.takeImage();
    }
    return images;
}

QString skippedLine(qint64 bytes)
{
    return QStringLiteral("%1 bytes on the data port that belong to no image are skipped").arg(bytes);
}

// HEADER_BYTES of an image rewritten in its place (same width), as a server with a wrong length would.
QByteArray withHeaderBytes(QByteArray image, int stated)
{
    // 13 is the length of "HEADER_BYTES=", so the replacement starts at the first character of the
    // number.
    const int at = image.indexOf("HEADER_BYTES=") + 13;
    const int end = image.indexOf(';', at);
    // The new number is padded with blanks on the left to the old width: 9 in place of 256 becomes
    // "  9". The image keeps its size, and the bytes behind the number keep their places.
    image.replace(at, end - at, QByteArray::number(stated).rightJustified(end - at));
    return image;
}

} // namespace

// Bytes that are not part of an image (text before a header, stray bytes after an image, in any
// pieces) are never part of one: each image comes out byte for byte as sent, and the log says how
// many bytes were skipped.
void TestRawImg::bytesOfNoImageSkipped_data()
{
    // The three images differ in total length (272, 312 and 136 bytes) and in how they begin: a
    // and b with a brace line, c directly with its key.
    const QByteArray a = makeImage(256, 4, 2, "unsigned short int", u16Pixels({1, 2, 3, 4, 5, 6, 7, 8}));
    const QByteArray b = makeImage(300, 3, 1, "float", f32Pixels({-1, 0.5f, 7}), "PXD_CREATE_DATETIME=B\n");
    // The simulator's form: the header starts with its HEADER_BYTES line.
    const QByteArray c = padHeader("HEADER_BYTES=  128;\nDIM=2;\nSIZE1=2;\nSIZE2=2;\nData_type=unsigned short int;\n", 127)
                         + "\n" + u16Pixels({9, 8, 7, 6});
    const QByteArray text("stray text on the data port, not an image\n");
    const QByteArray zeros(33, '\0');
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("images");
    QTest::addColumn<qint64>("skipped");
    QTest::newRow("text line before a header") << text + a << QList<QByteArray>{a} << qint64(text.size());
    QTest::newRow("text before a header without a brace") << text + c << QList<QByteArray>{c} << qint64(text.size());
    // "X=1" alone could open a header, but the line after it is no item, so both lines are
    // dropped: 4 + 6 = 10 bytes.
    QTest::newRow("item lines, then text, then a header")
        << QByteArray("X=1\nstray\n") + a << QList<QByteArray>{a} << qint64(10);
    QTest::newRow("zeros after an image") << a + zeros + b << QList<QByteArray>{a, b} << qint64(zeros.size());
    // The header of c begins in the middle of a line, right behind the zeros. It must be found
    // there, without a line feed in front of it.
    QTest::newRow("zeros before a header on the same line") << a + zeros + c << QList<QByteArray>{a, c}
                                                            << qint64(zeros.size());
    // The brace is the first byte of b, so only the two bytes before it are skipped and b comes
    // out whole.
    QTest::newRow("binary bytes ending in a brace") << a + QByteArray("\xff\x01{", 3) + b.mid(1)
                                                     << QList<QByteArray>{a, b} << qint64(2);
    QTest::newRow("a closing brace line") << a + "}\n" + b << QList<QByteArray>{a, b} << qint64(2);
    QTest::newRow("CR LF after an image") << a + "\r\n" + c + "\r\n" + b << QList<QByteArray>{a, c, b} << qint64(4);
}

void TestRawImg::bytesOfNoImageSkipped()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, images);
    QFETCH(qint64, skipped);
    // The whole stream at once, then pieces that split keys, line ends and stray bytes at
    // different places. Neither the images nor the count may depend on the cuts.
    for (const int piece : {int(stream.size()), 1, 7, 100}) {
        RawImg img;
        QSignalSpy log(&img, &RawImg::Log);
        const QList<QByteArray> got = cutStream(img, stream, piece);
        QCOMPARE(got, images);
        // Called before the log is read, so that skipped bytes not reported so far can still be
        // counted.
        img.reset();
        const QStringList lines = ::logLines(log);
        qint64 total = 0;
        // The bytes may be reported in several lines, so the numbers at the start of these lines
        // are added up and the sum is compared.
        for (const QString &l : lines) {
            if (l.endsWith(QLatin1String(" bytes on the data port that belong to no image are skipped")))
                total += l.section(QLatin1Char(' '), 0, 0).toLongLong();
        }
        QVERIFY2(total == skipped, qPrintable(QStringLiteral("piece %1: %2").arg(piece).arg(lines.join(" | "))));
        // Skipping stray bytes is no refusal; that is kept for images whose header is wrong.
        QCOMPARE(img.takeRefusal(), QString());
    }
}

// After an image, stray bytes leave nothing that could still become one: a request for the next
// image is not held back for them.
void TestRawImg::strayBytesAfterImageLeaveNothing()
{
    const QByteArray a = makeImage(256, 4, 2, "unsigned short int", u16Pixels({1, 2, 3, 4, 5, 6, 7, 8}));
    RawImg img;
    QSignalSpy log(&img, &RawImg::Log);
    img.append(a);
    QVERIFY(img.imageReady());
    QCOMPARE(img.takeImage(), a);
    // 40 zeros, CR, LF and two control bytes: 44 bytes, none of which can start a header. They
    // leave the buffer at once, and their count is in the log after reset() at the latest.
    img.append(QByteArray(40, '\0') + "\r\n\x01\x02");
    QVERIFY(!img.receiving());
    QVERIFY(img.buffer.isEmpty());
    img.reset();
    QCOMPARE(::logLines(log).last(), skippedLine(44));
}

void TestRawImg::cutHeaderRefused_data()
{
    // SIZE1 starts at byte 27, SIZE2 at 36 and Data_type at 45. The rows state header lengths that
    // fall into these lines.
    const QByteArray text = "{\nHEADER_BYTES=256;\nDIM=2;\nSIZE1=4;\nSIZE2=2;\nData_type=unsigned short int;\n}\n";
    const QByteArray a = padHeader(text, 256) + u16Pixels({1, 2, 3, 4, 5, 6, 7, 8});
    QTest::addColumn<QByteArray>("bad");
    QTest::addColumn<QString>("line");  // the key line the stated length cuts
    // Gives a header length that ends `extra` bytes into the named line. The text starts the
    // image, so a place in it is also a length: SIZE2= at 36 plus 3 is 39, which leaves "SIZ".
    const auto cutAt = [&](const char *inside, int extra) {
        return int(text.indexOf(inside)) + extra;
    };
    QTest::newRow("inside the value of SIZE2") << withHeaderBytes(a, cutAt("SIZE2=", 6)) << "SIZE2=";
    QTest::newRow("inside the key SIZE2") << withHeaderBytes(a, cutAt("SIZE2=", 3)) << "SIZ";
    QTest::newRow("inside Data_type") << withHeaderBytes(a, cutAt("Data_type=", 15)) << "Data_type=unsi";
    // Here 35 bytes hold "SIZE1=4;" without its line feed. The value looks whole, yet the line is
    // cut and the header has to be refused.
    QTest::newRow("before the line feed of SIZE1") << withHeaderBytes(a, cutAt("SIZE1=", 8)) << "SIZE1=4";
    // 9 bytes are the brace line and "HEADER_", so the header would end before the very line that
    // states its length.
    QTest::newRow("inside HEADER_BYTES itself") << withHeaderBytes(a, 9) << "HEADER_";
}

// A header whose stated length ends inside one of its key lines is refused: nothing of it becomes
// an image, and the image after it comes out whole.
void TestRawImg::cutHeaderRefused()
{
    QFETCH(QByteArray, bad);
    QFETCH(QString, line);
    const QByteArray good = makeImage(300, 3, 1, "float", f32Pixels({-1, 0.5f, 7}), "PXD_CREATE_DATETIME=B\n");
    for (const int piece : {int(bad.size() + good.size()), 1, 64}) {
        RawImg img;
        QSignalSpy log(&img, &RawImg::Log);
        // The bad image is missing from the result, and the good one behind it comes out unharmed.
        QCOMPARE(cutStream(img, bad + good, piece), QList<QByteArray>{good});
        // takeRefusal() hands out the reason by itself; the log carries the same text behind a
        // fixed beginning.
        const QString why = img.takeRefusal();
        QVERIFY2(why.contains(QStringLiteral("ends inside the line \"") + line), qPrintable(why));
        QVERIFY(::logLines(log).contains(QStringLiteral("Image header refused: ") + why));
    }
}

void TestRawImg::cutHeaderFileRefused()
{
    // SIZE2 starts at byte 29, so a length of 29 + 7 = 36 ends behind "SIZE2=2" and before its
    // semicolon.
    const QByteArray text = "{\nHEADER_BYTES=256;\nSIZE1=4;\nSIZE2=2;\nData_type=unsigned short int;\n}\n";
    const QByteArray bad = withHeaderBytes(padHeader(text, 256) + u16Pixels({1, 2, 3, 4, 5, 6, 7, 8}),
                                           text.indexOf("SIZE2=") + 7);
    const QString path = m_dir.filePath(QStringLiteral("cut.img"));
    QVERIFY(writeBytes(path, bad));
    RawImg img;
    QSignalSpy log(&img, &RawImg::Log);
    // On a stream the reader goes on to the next image; a file with a cut header fails to load as
    // a whole.
    QVERIFY(!img.loadFile(path));
    QVERIFY(::logLines(log).contains(QStringLiteral(
        "not an image file: header refused: its length HEADER_BYTES=%1 ends inside the line \"SIZE2=2\"")
                                         .arg(text.indexOf("SIZE2=") + 7)));
}

void TestRawImg::imageNeverSwallowsNextHeader_data()
{
    const QByteArray a = makeImage(256, 4, 2, "unsigned short int", u16Pixels({1, 2, 3, 4, 5, 6, 7, 8}));
    const QByteArray b = makeImage(300, 3, 1, "float", f32Pixels({-1, 0.5f, 7}), "PXD_CREATE_DATETIME=B\n");
    const QByteArray c = padHeader("HEADER_BYTES=  128;\nSIZE1=2;\nSIZE2=2;\nData_type=unsigned short int;\n", 127)
                         + "\n" + u16Pixels({9, 8, 7, 6});
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QList<QByteArray>>("images");
    QTest::addColumn<qint64>("claimed");
    QTest::addColumn<qint64>("actual");
    // The header claims 384 bytes instead of 256, so the image would take in the first 128 bytes
    // of b: 400 bytes claimed, 272 there.
    QTest::newRow("128 bytes more, next with a brace") << withHeaderBytes(a, 256 + 128) + b + c
                                                        << QList<QByteArray>{b, c} << qint64(a.size() + 128)
                                                        << qint64(a.size());
    QTest::newRow("64 bytes more, next without a brace") << withHeaderBytes(b, 300 + 64) + c + a
                                                          << QList<QByteArray>{c, a} << qint64(b.size() + 64)
                                                          << qint64(b.size());
    // The claim of 272 + 136 + 20 = 428 bytes covers all of c and the start of b. Checking only
    // the end of the claimed bytes would lose c, so headers must be noticed anywhere inside them.
    QTest::newRow("the whole next image") << withHeaderBytes(a, 256 + int(c.size()) + 20) + c + b
                                           << QList<QByteArray>{c, b} << qint64(a.size() + c.size() + 20)
                                           << qint64(a.size());
}

// An image whose header claims more bytes than it has never takes in the header of the image after
// it: it is refused, and the images after it come out whole and at once.
void TestRawImg::imageNeverSwallowsNextHeader()
{
    QFETCH(QByteArray, stream);
    QFETCH(QList<QByteArray>, images);
    QFETCH(qint64, claimed);
    QFETCH(qint64, actual);
    // In small pieces the next header arrives bit by bit, while the wrong image still waits for
    // its claimed bytes; the result must be the same as in one piece.
    for (const int piece : {int(stream.size()), 1, 50, 4096}) {
        RawImg img;
        QSignalSpy log(&img, &RawImg::Log);
        QCOMPARE(cutStream(img, stream, piece), images);
        // Both numbers count from the start of the refused image: the length its header gives, and
        // the place where the next header was found.
        const QString why = QStringLiteral("its header claims %1 bytes, but the next image begins after %2")
                                .arg(claimed)
                                .arg(actual);
        QCOMPARE(img.takeRefusal(), why);
        QVERIFY(::logLines(log).contains(QStringLiteral("Image refused: ") + why));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included after
// the class because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestRawImg)
#include "tst_rawimg.moc"
