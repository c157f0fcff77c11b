/*
 * Loads a two-dimensional array of numbers from an .img, TIFF or .npy file and turns its element
 * type into float, row after row. read() empties the object, picks a reader by suffix and passes
 * it the path or, for .npy, the bytes. The TIFF and .npy readers check type, size and data length
 * before converting, and fill the object only once nothing can fail any more. Failures come back
 * as false with a message in `error`, which must point to a string.
 */
#include "PixelArrayFile.h"

#include "RawImg.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <tiffio.h>

#include <cstring>
#include <limits>
#include <memory>

namespace {

// A mask or correction image of this many pixels or more is surely not one (2^31 bytes of floats).
constexpr qint64 kMaxPixels = qint64(1) << 29;

// Converts `count` packed values of type T to float. memcpy is used because the source may start
// at any byte offset, where reading through a T pointer would be undefined. Float holds whole
// numbers exactly only up to 2^24, so 16777217 becomes 16777216.
template <typename T>
void convertRows(const uchar *src, qint64 count, float *dst)
{
    for (qint64 i = 0; i < count; ++i) {
        T v;
        std::memcpy(&v, src + i * qint64(sizeof(T)), sizeof(T));
        dst[i] = float(v);
    }
}

bool readImg(const QString &path, PixelArrayFile *out, QString *error)
{
    RawImg img;
    img.loadFile(path);
    if (img.width <= 0 || img.height <= 0 || !img.isComplete()) {
        *error = QStringLiteral("%1 is not a complete .img image").arg(path);
        return false;
    }
    std::vector<double> values;
    double lo = 0, hi = 0;
    img.pixelValuesInto(values, lo, hi);
    // A pixel type that could not be decoded shows up as a wrong number of values, so the count is
    // compared with width x height before anything is stored.
    if (qint64(values.size()) != qint64(img.width) * img.height) {
        *error = QStringLiteral("%1: unknown pixel type \"%2\"").arg(path, img.dataType);
        return false;
    }
    out->width = img.width;
    out->height = img.height;
    out->values.assign(values.begin(), values.end());
    return true;
}

// Lets unique_ptr close the TIFF on every return path, including the many early failures below.
struct TiffCloser
{
    void operator()(TIFF *t) const { TIFFClose(t); }
};

// Swallows libtiff's own messages; the reader reports failures through `error` instead. The
// handlers are set for the whole process, so other libtiff users in it are silenced too.
void quietTiff(const char *, const char *, va_list) {}

bool readTiff(const QString &path, PixelArrayFile *out, QString *error)
{
    TIFFSetWarningHandler(quietTiff);
    TIFFSetErrorHandler(quietTiff);
    std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(QFile::encodeName(path).constData(), "r"));
    if (!tif) {
        *error = QStringLiteral("%1 is not a readable TIFF").arg(path);
        return false;
    }
    uint32_t w = 0, h = 0;
    uint16_t bits = 0, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    // The Defaulted calls fill in the TIFF default when a tag is absent. For the bit depth that is
    // 1, so a file without this tag is refused by the type check below.
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    // Widening to 64 bits comes before the product: 65536 x 65536 would wrap to 0 in 32 bits and
    // pass as small. The limit also keeps both sides within int for the casts at the end.
    if (w == 0 || h == 0 || qint64(w) * h >= kMaxPixels) {
        *error = QStringLiteral("%1: no usable image size").arg(path);
        return false;
    }
    // TIFFReadScanline works on strips only, and the row conversion expects one value per pixel.
    if (samples != 1 || TIFFIsTiled(tif.get())) {
        *error = QStringLiteral("%1: only one-channel TIFF images in strips are read").arg(path);
        return false;
    }
    const bool known = (format == SAMPLEFORMAT_UINT && (bits == 8 || bits == 16 || bits == 32))
                       || (format == SAMPLEFORMAT_INT && (bits == 8 || bits == 16 || bits == 32))
                       || (format == SAMPLEFORMAT_IEEEFP && (bits == 32 || bits == 64));
    if (!known) {
        *error = QStringLiteral("%1: pixels of %2 bits in format %3 are not read").arg(path).arg(bits).arg(format);
        return false;
    }
    const tmsize_t lineBytes = TIFFScanlineSize(tif.get());
    // convertRows reads w values from the line buffer, so a shorter row would make it read past
    // the end. With 1000 pixels of 16 bits, at least 2000 bytes are needed.
    if (lineBytes < tmsize_t(w) * (bits / 8)) {
        *error = QStringLiteral("%1: inconsistent row length").arg(path);
        return false;
    }
    std::vector<uchar> line(static_cast<size_t>(lineBytes));
    std::vector<float> values(size_t(w) * h);
    for (uint32_t y = 0; y < h; ++y) {
        // Rows are read from the top down, since compressed strips can in general be decoded only
        // in sequence.
        if (TIFFReadScanline(tif.get(), line.data(), y) < 0) {
            *error = QStringLiteral("%1: row %2 cannot be read").arg(path).arg(y);
            return false;
        }
        float *dst = values.data() + size_t(y) * w;
        if (format == SAMPLEFORMAT_IEEEFP)
            bits == 32 ? convertRows<float>(line.data(), w, dst) : convertRows<double>(line.data(), w, dst);
        else if (format == SAMPLEFORMAT_INT)
            bits == 8 ? convertRows<int8_t>(line.data(), w, dst)
                      : bits == 16 ? convertRows<int16_t>(line.data(), w, dst) : convertRows<int32_t>(line.data(), w, dst);
        else
            bits == 8 ? convertRows<uint8_t>(line.data(), w, dst)
                      : bits == 16 ? convertRows<uint16_t>(line.data(), w, dst)
                                   : convertRows<uint32_t>(line.data(), w, dst);
    }
    // Reached only when every row was read, so a failure halfway leaves `out` untouched.
    out->width = int(w);
    out->height = int(h);
    out->values = std::move(values);
    return true;
}

} // namespace

// Locates the header, takes type, order and shape from it, checks them against the bytes present,
// then converts. The members change only after the last check, so a failed call keeps what they
// held before.
bool PixelArrayFile::parseNpy(const QByteArray &bytes, QString *error)
{
    // Magic, version, header length, then a Python dict literal padded with blanks.
    if (bytes.size() < 10 || !bytes.startsWith("\x93NUMPY")) {
        *error = QStringLiteral("not a .npy file");
        return false;
    }
    const int major = uchar(bytes[6]);
    qint64 headerLen = 0, start = 0;
    if (major == 1) {
        // The length is stored low byte first, in two bytes for version 1 and four for versions 2
        // and 3. Bytes 0x76 0x00 give 118, so the data start at 10 + 118 = 128.
        headerLen = uchar(bytes[8]) | (uchar(bytes[9]) << 8);
        start = 10;
    } else if ((major == 2 || major == 3) && bytes.size() >= 12) {
        headerLen = qint64(uchar(bytes[8])) | (qint64(uchar(bytes[9])) << 8) | (qint64(uchar(bytes[10])) << 16)
                    | (qint64(uchar(bytes[11])) << 24);
        start = 12;
    } else {
        *error = QStringLiteral(".npy version %1 is not read").arg(major);
        return false;
    }
    if (start + headerLen > bytes.size()) {
        *error = QStringLiteral(".npy header is cut short");
        return false;
    }
    const QString header = QString::fromLatin1(bytes.mid(int(start), int(headerLen)));
    // Splits the type into byte order, kind and bytes per element: '<f4' gives '<', 'f' and 4.
    // Complex and structured types do not match and are refused below.
    const QRegularExpressionMatch descr =
        QRegularExpression(QStringLiteral("'descr'\\s*:\\s*'([<>|=])([biuf])(\\d+)'")).match(header);
    const QRegularExpressionMatch fortran =
        QRegularExpression(QStringLiteral("'fortran_order'\\s*:\\s*(True|False)")).match(header);
    // Exactly two dimensions match; (512,) or (2, 512, 512) does not.
    const QRegularExpressionMatch shape =
        QRegularExpression(QStringLiteral("'shape'\\s*:\\s*\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,?\\s*\\)")).match(header);
    if (!descr.hasMatch() || !fortran.hasMatch() || !shape.hasMatch()) {
        *error = QStringLiteral(".npy header does not describe a two-dimensional array of numbers");
        return false;
    }
    const QChar order = descr.captured(1).at(0);
    const QChar kind = descr.captured(2).at(0);
    const int size = descr.captured(3).toInt();
    const qint64 rows = shape.captured(1).toLongLong(), cols = shape.captured(2).toLongLong();
    // Byte order matters only from two bytes up, so a one-byte type passes with any mark.
    if (order == QLatin1Char('>') && size > 1) {
        *error = QStringLiteral(".npy arrays in big-endian order are not read");
        return false;
    }
    // Half floats (f2) are refused here, and so is a size too long for int, which toInt returns as
    // 0.
    const bool known = (kind == QLatin1Char('b') && size == 1) || (kind == QLatin1Char('f') && (size == 4 || size == 8))
                       || ((kind == QLatin1Char('i') || kind == QLatin1Char('u'))
                           && (size == 1 || size == 2 || size == 4 || size == 8));
    if (!known) {
        *error = QStringLiteral(".npy element type %1%2 is not read").arg(kind).arg(size);
        return false;
    }
    // Each side is held to the int range first, so the 64-bit product cannot overflow. A number
    // too long for toLongLong comes back as 0 and is refused as well.
    if (rows <= 0 || cols <= 0 || rows > std::numeric_limits<int>::max() || cols > std::numeric_limits<int>::max()
        || rows * cols >= kMaxPixels) {
        *error = QStringLiteral(".npy array has no usable size");
        return false;
    }
    const qint64 count = rows * cols;
    const qint64 dataStart = start + headerLen;
    // Only missing data is an error; extra bytes after the array are ignored. An array of 3 x 2
    // 'f4' elements needs 24 bytes.
    if (bytes.size() - dataStart < count * size) {
        *error = QStringLiteral(".npy data is cut short");
        return false;
    }
    std::vector<float> tmp(static_cast<size_t>(count));
    const uchar *src = reinterpret_cast<const uchar *>(bytes.constData()) + dataStart;
    // Booleans take the last branch and are read as single unsigned bytes, so True becomes 1.
    if (kind == QLatin1Char('f'))
        size == 4 ? convertRows<float>(src, count, tmp.data()) : convertRows<double>(src, count, tmp.data());
    else if (kind == QLatin1Char('i'))
        size == 1   ? convertRows<int8_t>(src, count, tmp.data())
        : size == 2 ? convertRows<int16_t>(src, count, tmp.data())
        : size == 4 ? convertRows<int32_t>(src, count, tmp.data())
                    : convertRows<int64_t>(src, count, tmp.data());
    else
        size == 1   ? convertRows<uint8_t>(src, count, tmp.data())
        : size == 2 ? convertRows<uint16_t>(src, count, tmp.data())
        : size == 4 ? convertRows<uint32_t>(src, count, tmp.data())
                    : convertRows<uint64_t>(src, count, tmp.data());
    values.clear();
    if (fortran.captured(1) == QLatin1String("True")) {
        // Column after column in the file: turn into rows.
        values.resize(size_t(count));
        // With 2 rows and 3 columns, the element at row 1, column 0 is second in the file and
        // moves from tmp[0 * 2 + 1] = tmp[1] to values[1 * 3 + 0] = values[3].
        for (qint64 c = 0; c < cols; ++c)
            for (qint64 r = 0; r < rows; ++r)
                values[size_t(r * cols + c)] = tmp[size_t(c * rows + r)];
    } else {
        values = std::move(tmp);
    }
    height = int(rows);
    width = int(cols);
    return true;
}

bool PixelArrayFile::read(const QString &path, QString *error)
{
    // Clearing first means a failed read never leaves an earlier file's values behind.
    width = height = 0;
    values.clear();
    const QFileInfo fi(path);
    if (!fi.isFile() || !fi.isReadable()) {
        *error = QStringLiteral("%1 cannot be read").arg(path);
        return false;
    }
    const QString suffix = fi.suffix().toLower();
    if (suffix == QLatin1String("img"))
        return readImg(path, this, error);
    if (suffix == QLatin1String("tif") || suffix == QLatin1String("tiff"))
        return readTiff(path, this, error);
    if (suffix == QLatin1String("npy")) {
        QFile file(path);
        // The whole file is held in memory, so its size is capped at 2^31 bytes. For 8-byte
        // elements this limit is reached at 2^28 pixels, before the pixel limit.
        if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * kMaxPixels) {
            *error = QStringLiteral("%1 cannot be read").arg(path);
            return false;
        }
        const bool ok = parseNpy(file.readAll(), error);
        // parseNpy knows only bytes, so the path is put in front of its message here.
        if (!ok)
            *error = QStringLiteral("%1: %2").arg(path, *error);
        return ok;
    }
    *error = QStringLiteral("%1: unknown format (.img, .npy, .tif or .tiff)").arg(path);
    return false;
}
