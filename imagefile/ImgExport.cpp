#include "ImgExport.h"

#include "Hdf5Stack.h"
#include "QVorexVersion.h"
#include "RawImg.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The file being written: a new file beside the target, renamed over it once complete, so that the
// target is either the old file or the whole new one. Unlike a save file it is not flushed to the
// disk on every commit: an exported image can be made again from its .img, and a folder of
// thousands converts at the speed of the disk cache.
class PartFile
{
public:
    explicit PartFile(const QString &target) : m_target(target) {}
    ~PartFile() { cancel(); }
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    QFile &file() { return m_file; }

    bool open(QString *error)
    {
        for (int attempt = 0; attempt < 16; ++attempt) {
            m_file.setFileName(QStringLiteral("%1.%2-%3.part")
                                   .arg(m_target)
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
            // New only: never writes into a file that someone else has made meanwhile.
            if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
                m_created = true;
                return true;
            }
            if (m_file.exists())
                continue;
            break;
        }
        *error = m_file.errorString();
        return false;
    }

    bool commit(QString *error)
    {
        m_file.close();
        if (m_file.error() != QFileDevice::NoError) {
            *error = m_file.errorString();
            cancel();
            return false;
        }
        // rename() replaces an existing target in one step, which QFile::rename does not.
        if (std::rename(QFile::encodeName(m_file.fileName()).constData(), QFile::encodeName(m_target).constData()) != 0) {
            *error = QString::fromLocal8Bit(std::strerror(errno));
            cancel();
            return false;
        }
        m_done = true;
        return true;
    }

    // Removes the part file, and only a part file that this object made.
    void cancel()
    {
        if (m_done || !m_created)
            return;
        m_file.close();
        m_file.remove();
        m_done = true;
    }

private:
    QString m_target;
    QFile m_file;
    bool m_created = false;
    bool m_done = false;
};

enum class Pixel { None, UInt16, UInt32, Float32 };

// Only the exact type names describe an encoding the reader converts; anything else is refused
// rather than guessed.
Pixel pixelOf(const QString &dataType)
{
    if (dataType == QLatin1String("unsigned short int"))
        return Pixel::UInt16;
    if (dataType == QLatin1String("unsigned long int"))
        return Pixel::UInt32;
    if (dataType == QLatin1String("float") || dataType == QLatin1String("float IEEE"))
        return Pixel::Float32;
    return Pixel::None;
}

// Strips of about this many bytes: few write calls, and still a size every reader buffers easily.
constexpr qint64 kStripBytes = 1024 * 1024;

// libtiff writes through the part file, so the target is replaced only by a finished image.
tmsize_t tiffRead(thandle_t, void *, tmsize_t)
{
    return 0;
}

tmsize_t tiffWrite(thandle_t h, void *data, tmsize_t size)
{
    return tmsize_t(static_cast<QFile *>(h)->write(static_cast<const char *>(data), qint64(size)));
}

toff_t tiffSeek(thandle_t h, toff_t offset, int whence)
{
    auto *file = static_cast<QFile *>(h);
    qint64 target = qint64(offset);
    if (whence == SEEK_CUR)
        target += file->pos();
    else if (whence == SEEK_END)
        target += file->size();
    if (target < 0 || !file->seek(target))
        return toff_t(-1);
    return toff_t(target);
}

int tiffClose(thandle_t)
{
    return 0;
}

toff_t tiffSize(thandle_t h)
{
    return toff_t(static_cast<QFile *>(h)->size());
}

int tiffMap(thandle_t, void **, toff_t *)
{
    return 0;
}

void tiffUnmap(thandle_t, void *, toff_t) {}

// libtiff's messages about this one file, kept for the caller's error text instead of going to
// the standard error stream.
int tiffMessage(TIFF *, void *user, const char *module, const char *fmt, va_list ap)
{
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, ap);
    auto *out = static_cast<QString *>(user);
    if (!out->isEmpty())
        out->append(QStringLiteral("; "));
    if (module)
        out->append(QString::fromLocal8Bit(module) + QStringLiteral(": "));
    out->append(QString::fromLocal8Bit(text));
    return 1;
}

int tiffIgnore(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

bool ImgExport::formatFromName(const QString &name, Format *format)
{
    const QString n = name.toLower();
    if (n == QLatin1String("tiff") || n == QLatin1String("tif")) {
        *format = Format::Tiff;
        return true;
    }
    if (n == QLatin1String("npy")) {
        *format = Format::Npy;
        return true;
    }
    if (n == QLatin1String("h5")) {
        *format = Format::Hdf5;
        return true;
    }
    return false;
}

QString ImgExport::suffix(Format format)
{
    switch (format) {
    case Format::Npy:
        return QStringLiteral("npy");
    case Format::Hdf5:
        return QStringLiteral("h5");
    case Format::Tiff:
        break;
    }
    return QStringLiteral("tif");
}

ImgExport::Format ImgExport::formatForPath(const QString &path, Format fallback)
{
    const QString s = QFileInfo(path).suffix().toLower();
    if (s == QLatin1String("tif") || s == QLatin1String("tiff"))
        return Format::Tiff;
    if (s == QLatin1String("npy"))
        return Format::Npy;
    if (s == QLatin1String("h5") || s == QLatin1String("hdf5") || s == QLatin1String("nxs"))
        return Format::Hdf5;
    return fallback;
}

bool ImgExport::check(const RawImg &img, QString *error)
{
    if (img.headerPending || img.headerBytes < 1)
        return fail(error, QStringLiteral("no header: no usable HEADER_BYTES= line"));
    if (img.width <= 0 || img.height <= 0)
        return fail(error, QStringLiteral("no image size: SIZE1=%1, SIZE2=%2").arg(img.width).arg(img.height));
    if (pixelOf(img.dataType) == Pixel::None)
        return fail(error, QStringLiteral("unknown pixel type \"%1\"").arg(img.dataType));
    if (img.totalBytes <= 0)
        return fail(error, QStringLiteral("image length undetermined (%1 x %2 pixels of %3 bytes)")
                               .arg(img.width)
                               .arg(img.height)
                               .arg(img.pixelBytes));
    if (img.buffer.size() < img.totalBytes)
        return fail(error, QStringLiteral("truncated: %1 of %2 bytes").arg(img.buffer.size()).arg(img.totalBytes));
    return true;
}

QStringList ImgExport::headerLines(const RawImg &img)
{
    QStringList lines;
    if (img.headerBytes < 1)
        return lines;
    const QByteArray header = img.buffer.left(img.headerBytes);
    for (QByteArray line : header.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        line.replace(';', QByteArray());
        // A text tag ends at its first NUL byte: a NUL inside a line would cut the description short.
        line.replace('\0', QByteArray());
        if (line.contains('='))
            lines << QString::fromLatin1(line);
    }
    return lines;
}

bool ImgExport::write(const RawImg &img, const QString &path, Format format, QString *error)
{
    switch (format) {
    case Format::Npy:
        return writeNpy(img, path, error);
    case Format::Hdf5:
        return writeHdf5(img, path, error);
    case Format::Tiff:
        break;
    }
    return writeTiff(img, path, error);
}

bool ImgExport::writeHdf5(const RawImg &img, const QString &path, QString *error)
{
    if (!check(img, error))
        return false;
    Hdf5Stack stack;
    Hdf5Stack::Options options;
    options.compression = Hdf5Stack::Compression::Gzip;
    options.creator = QStringLiteral("qVorex " QVOREX_VERSION);
    // Written beside the path and renamed over it by close(): an existing file is replaced only whole.
    if (!stack.open(path, options, error) || !stack.append(img, QString(), error))
        return false;
    return stack.close(error);
}

bool ImgExport::writeTiff(const RawImg &img, const QString &path, QString *error)
{
    if (!check(img, error))
        return false;
    const Pixel pixel = pixelOf(img.dataType);
    const int bytes = pixel == Pixel::UInt16 ? 2 : 4;
    const qint64 rowBytes = qint64(img.width) * bytes;
    const uint32_t rowsPerStrip = uint32_t(std::clamp<qint64>(kStripBytes / rowBytes, 1, img.height));

    PartFile part(path);
    QString reason;
    if (!part.open(&reason))
        return fail(error, reason);
    QFile &file = part.file();

    QString tiffError;
    const QByteArray name = path.toLocal8Bit();
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, tiffMessage, &tiffError);
    TIFFOpenOptionsSetWarningHandlerExtR(options, tiffIgnore, nullptr);
    // "l": little-endian, the byte order of the image's own pixels, so they are written as they are;
    // "m": no memory mapping of a file that is being written.
    TIFF *tif = TIFFClientOpenExt(name.constData(), "wlm", &file, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                  tiffSize, tiffMap, tiffUnmap, options);
    TIFFOpenOptionsFree(options);
    if (!tif)
        return fail(error, tiffError.isEmpty() ? QStringLiteral("cannot start the TIFF file") : tiffError);

    const QByteArray description = headerLines(img).join(QLatin1Char('\n')).toLatin1();
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(img.width))
              && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(img.height))
              && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1))
              && TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8 * bytes))
              && TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
                              uint16_t(pixel == Pixel::Float32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT))
              && TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK))
              && TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG))
              && TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE))
              && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip)
              && TIFFSetField(tif, TIFFTAG_SOFTWARE, "qVorex")
              && (description.isEmpty() || TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.constData()));

    // Uncompressed little-endian strips are the image's pixel bytes: written straight from the buffer.
    // libtiff only reads from it, whatever its signature says.
    char *pixels = const_cast<char *>(img.buffer.constData()) + img.headerBytes;
    for (uint32_t row = 0; ok && row < uint32_t(img.height); row += rowsPerStrip) {
        const uint32_t rows = std::min<uint32_t>(rowsPerStrip, uint32_t(img.height) - row);
        const tmsize_t size = tmsize_t(rows * rowBytes);
        ok = TIFFWriteRawStrip(tif, row / rowsPerStrip, pixels + qint64(row) * rowBytes, size) == size;
    }
    ok = ok && TIFFWriteDirectory(tif);
    TIFFClose(tif);
    if (!ok) {
        reason = tiffError.isEmpty() ? file.errorString() : tiffError;
        return fail(error, reason.isEmpty() ? QStringLiteral("TIFF writing failed") : reason);
    }
    if (!part.commit(&reason))
        return fail(error, reason);
    return true;
}

bool ImgExport::writeNpy(const RawImg &img, const QString &path, QString *error)
{
    if (!check(img, error))
        return false;
    const Pixel pixel = pixelOf(img.dataType);
    const char *descr = pixel == Pixel::UInt16 ? "<u2" : pixel == Pixel::UInt32 ? "<u4" : "<f4";
    QByteArray dict = QByteArray("{'descr': '") + descr + "', 'fortran_order': False, 'shape': ("
                      + QByteArray::number(img.height) + ", " + QByteArray::number(img.width) + "), }";
    // Magic, version 1.0, a 16-bit length, then the dictionary padded with blanks and ended by a line
    // feed so that the array data starts on a 64-byte boundary.
    const int preamble = 6 + 2 + 2;
    const int total = (preamble + dict.size() + 1 + 63) / 64 * 64;
    dict.append(QByteArray(total - preamble - dict.size() - 1, ' '));
    dict.append('\n');
    QByteArray head("\x93NUMPY\x01\x00", 8);
    char length[2];
    qToLittleEndian<quint16>(quint16(dict.size()), length);
    head.append(length, 2);
    head.append(dict);

    PartFile part(path);
    QString reason;
    if (!part.open(&reason))
        return fail(error, reason);
    QFile &file = part.file();
    const qint64 dataBytes = img.totalBytes - img.headerBytes;
    if (file.write(head) != head.size()
        || file.write(img.buffer.constData() + img.headerBytes, dataBytes) != dataBytes)
        return fail(error, file.errorString());
    if (!part.commit(&reason))
        return fail(error, reason);
    return true;
}
