/*
 * Turns counts into little-endian pixel bytes, sums pixel blocks, and writes and reads .img files,
 * which are a padded text header followed by the pixels. The heavy loops go through forPixels(),
 * whose pieces may run at the same time; they need no lock because each one writes its own range
 * of a buffer allocated beforehand. encodeFile() and decodeFile() share the key names and
 * typeName(), so a change to either must be matched in the other. decodeFile() does not set
 * ceiling or pairedCounters, which keep the values the caller gave them.
 */
#include "SimImage.h"

#include "Parallel.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

bool SimImage::isValid() const
{
    // The product is formed in 64 bits, so large sizes cannot overflow int. The byte count must
    // match exactly; a default-made image is invalid.
    return width > 0 && height > 0
           && pixels.size() == qint64(width) * height * SimImg::bytesPerPixel(type);
}

namespace {

// [0, n) in pieces of a fixed size on every core; fn(first, end) for each.
template <typename F>
void forPixels(size_t n, F &&fn, size_t piece = 1 << 18)
{
    // Rounds up, so a remainder gets a piece of its own: 300000 items in pieces of 262144 make
    // two, [0, 262144) and [262144, 300000). With n = 0 there are no pieces.
    const int pieces = int((n + piece - 1) / piece);
    Parallel::forEach(pieces, [&fn, n, piece](int k) { fn(size_t(k) * piece, std::min(n, size_t(k + 1) * piece)); });
}

} // namespace

namespace SimImg {

// These texts go into the file header and are compared with it again on reading, so changing one
// makes files already written unreadable.
QString typeName(PixelType type)
{
    switch (type) {
    case PixelType::UShort: return QStringLiteral("unsigned short int");
    case PixelType::ULong: return QStringLiteral("unsigned long int");
    case PixelType::Float: return QStringLiteral("float");
    case PixelType::FloatIeee: return QStringLiteral("float IEEE");
    }
    return QString();
}

bool typeFromName(const QString &name, PixelType *type)
{
    // Runs of blanks are evened out, but upper and lower case must match. *type is left alone when
    // the name is unknown.
    const QString n = name.simplified();
    struct Alias { const char *text; PixelType type; };
    static const Alias aliases[] = {
        {"unsigned short int", PixelType::UShort}, {"u16", PixelType::UShort},
        {"unsigned long int", PixelType::ULong},   {"u32", PixelType::ULong},
        {"float", PixelType::Float},               {"f32", PixelType::Float},
        {"float IEEE", PixelType::FloatIeee},      {"ieee", PixelType::FloatIeee},
    };
    for (const Alias &a : aliases) {
        if (n == QLatin1String(a.text)) {
            *type = a.type;
            return true;
        }
    }
    return false;
}

int bytesPerPixel(PixelType type)
{
    return type == PixelType::UShort ? 2 : 4;
}

namespace {

// Writes one pixel at dst, which needs no alignment. Integer types are clamped before the cast,
// because converting an out-of-range double to an integer is undefined: 70000 becomes 65535 and -3
// becomes 0 as UShort.
void putPixel(uchar *dst, PixelType type, double v)
{
    switch (type) {
    case PixelType::UShort: {
        const double c = std::clamp(std::nearbyint(v), 0.0, 65535.0);
        qToLittleEndian<quint16>(quint16(c), dst);
        break;
    }
    case PixelType::ULong: {
        const double c = std::clamp(std::nearbyint(v), 0.0, 4294967295.0);
        qToLittleEndian<quint32>(quint32(c), dst);
        break;
    }
    case PixelType::Float:
    case PixelType::FloatIeee: {
        // Both float types get the same bytes and differ only in their header name. memcpy takes
        // the bit pattern without breaking the aliasing rules.
        const float f = float(v);
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        qToLittleEndian<quint32>(bits, dst);
        break;
    }
    }
}

} // namespace

QByteArray encodePixels(const std::vector<float> &counts, PixelType type, double ceiling)
{
    const int bpp = bytesPerPixel(type);
    // Left uninitialised to save a pass over the memory, as the pieces below fill every byte.
    QByteArray out(int(counts.size()) * bpp, Qt::Uninitialized);
    uchar *dst = reinterpret_cast<uchar *>(out.data());
    // Infinity stands for "no ceiling", so the minimum below works without a special case.
    const double cap = ceiling > 0 ? ceiling : std::numeric_limits<double>::infinity();
    forPixels(counts.size(), [&](size_t i0, size_t i1) {
        if (type == PixelType::UShort) {
            // The lower of ceiling and type range wins: with a ceiling of 1000, a count of 1500 is
            // stored as 1000. Adding 0.5 before the cast rounds halves up, 2.5 to 3, and cannot
            // overflow, since 65535.5 is cut to 65535.
            const double hi = std::min(cap, 65535.0);
            for (size_t i = i0; i < i1; ++i) {
                const double c = std::min(std::max(double(counts[i]), 0.0), hi);
                qToLittleEndian<quint16>(quint16(c + 0.5), dst + 2 * i);
            }
        } else if (type == PixelType::ULong) {
            // The work is done in double because float cannot hold 4294967295 and would round it
            // up past the range.
            const double hi = std::min(cap, 4294967295.0);
            for (size_t i = i0; i < i1; ++i) {
                const double c = std::min(std::max(double(counts[i]), 0.0), hi);
                qToLittleEndian<quint32>(quint32(c + 0.5), dst + 4 * i);
            }
        } else {
            for (size_t i = i0; i < i1; ++i) {
                // Float pixels are neither rounded nor raised to 0; only a ceiling above 0 changes
                // them.
                const float f = ceiling > 0 ? float(std::min(double(counts[i]), cap)) : counts[i];
                quint32 bits;
                std::memcpy(&bits, &f, sizeof bits);
                qToLittleEndian<quint32>(bits, dst + 4 * i);
            }
        }
    });
    return out;
}

QByteArray encodePairs(const std::vector<float> &low, const std::vector<float> &high)
{
    QByteArray out(int(low.size()) * 4, Qt::Uninitialized);
    uchar *dst = reinterpret_cast<uchar *>(out.data());
    // The length comes from low, so high must hold at least as many values. Counts of 3 and 2
    // become 3 + 2 x 65536 = 131075.
    forPixels(low.size(), [&](size_t i0, size_t i1) {
        for (size_t i = i0; i < i1; ++i) {
            const quint32 a = quint32(std::min(std::max(low[i], 0.0f), 65535.0f) + 0.5f);
            const quint32 b = quint32(std::min(std::max(high[i], 0.0f), 65535.0f) + 0.5f);
            qToLittleEndian<quint32>(a | (b << 16), dst + 4 * i);
        }
    });
    return out;
}

double pixelValue(const SimImage &image, int i)
{
    const uchar *p = reinterpret_cast<const uchar *>(image.pixels.constData());
    switch (image.type) {
    // The byte offset is formed in 64 bits, so the multiplication cannot overflow int. Each of the
    // pixel types fits into a double without loss.
    case PixelType::UShort: return qFromLittleEndian<quint16>(p + 2 * qint64(i));
    case PixelType::ULong: return qFromLittleEndian<quint32>(p + 4 * qint64(i));
    case PixelType::Float:
    case PixelType::FloatIeee: {
        const quint32 bits = qFromLittleEndian<quint32>(p + 4 * qint64(i));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    }
    return 0.0;
}

SimImage binned(const SimImage &image, int factor)
{
    // With nothing to sum, or an image whose bytes do not match its size, the input is handed back
    // unchanged; the loops below rely on a valid image.
    if (factor <= 1 || !image.isValid())
        return image;
    SimImage out;
    out.type = image.type;
    out.name = image.name;
    out.ceiling = image.ceiling;
    out.pairedCounters = image.pairedCounters;
    // Whole division drops the remainder: 10 columns binned by 3 give 3, and the tenth is not
    // read.
    out.width = image.width / factor;
    out.height = image.height / factor;
    if (out.width <= 0 || out.height <= 0) {
        // Too small to bin: a 1x1 image of the whole sum keeps the file well formed.
        out.width = out.height = 1;
    }
    const int bpp = bytesPerPixel(image.type);
    out.pixels = QByteArray(out.width * out.height * bpp, Qt::Uninitialized);
    uchar *dst = reinterpret_cast<uchar *>(out.pixels.data());
    // Output rows in pieces on every core; each output pixel is summed in the same order as in one pass.
    if (image.pairedCounters && image.type == PixelType::ULong) {
        // The halves are summed apart, since adding the packed words would carry a full low
        // counter into the high one. Two low counts of 40000 give 80000, stored as 65535, and the
        // high counter is untouched. The limit is that of 16 bits; ceiling plays no part here.
        const uchar *src = reinterpret_cast<const uchar *>(image.pixels.constData());
        // Here a piece is 16 output rows, as the last argument says: 40 rows make pieces of 16, 16
        // and 8.
        forPixels(size_t(out.height), [&](size_t oy0, size_t oy1) {
            for (int oy = int(oy0); oy < int(oy1); ++oy) {
                for (int ox = 0; ox < out.width; ++ox) {
                    quint64 low = 0, high = 0;
                    // The edge tests matter only for the 1x1 fallback, where the block can reach
                    // past the image: a 2x2 image with factor 4 sums just its four pixels.
                    for (int dy = 0; dy < factor && oy * factor + dy < image.height; ++dy) {
                        for (int dx = 0; dx < factor && ox * factor + dx < image.width; ++dx) {
                            const quint32 v = qFromLittleEndian<quint32>(
                                src + 4 * (qint64(oy * factor + dy) * image.width + ox * factor + dx));
                            low += v & 0xffffu;
                            high += v >> 16;
                        }
                    }
                    const quint32 packed = quint32(std::min<quint64>(low, 65535)) | quint32(std::min<quint64>(high, 65535)) << 16;
                    qToLittleEndian<quint32>(packed, dst + 4 * (qint64(oy) * out.width + ox));
                }
            }
        }, 16);
        return out;
    }
    forPixels(size_t(out.height), [&](size_t oy0, size_t oy1) {
        // One set of sums per piece, so pieces running at the same time share nothing they write
        // to.
        std::vector<double> row(size_t(out.width), 0.0);
        for (int oy = int(oy0); oy < int(oy1); ++oy) {
            std::fill(row.begin(), row.end(), 0.0);
            // Input rows are read one after the other, each adding to the sums of its output row,
            // so memory is walked in order.
            for (int dy = 0; dy < factor; ++dy) {
                const int y = oy * factor + dy;
                if (y >= image.height)
                    break;
                for (int ox = 0; ox < out.width; ++ox) {
                    double s = 0.0;
                    for (int dx = 0; dx < factor; ++dx) {
                        const int x = ox * factor + dx;
                        if (x < image.width)
                            s += pixelValue(image, y * image.width + x);
                    }
                    row[size_t(ox)] += s;
                }
            }
            for (int ox = 0; ox < out.width; ++ox) {
                // The ceiling applies to the sum of the block, not to its single pixels, and
                // putPixel() then clamps to the type. Four UShort pixels of 20000 add up to 80000
                // and give 65535, or 50000 with a ceiling of 50000.
                const double v = out.ceiling > 0 ? std::min(row[size_t(ox)], out.ceiling) : row[size_t(ox)];
                putPixel(dst + (qint64(oy) * out.width + ox) * bpp, out.type, v);
            }
        }
    }, 16);
    return out;
}

QByteArray encodeFile(const SimImage &image, const QString &createTime, const QStringList &extra)
{
    QStringList items;
    items << QStringLiteral("DIM=2") << QStringLiteral("BYTE_ORDER=little_endian")
          << QStringLiteral("Data_type=%1").arg(typeName(image.type))
          << QStringLiteral("SIZE1=%1").arg(image.width) << QStringLiteral("SIZE2=%1").arg(image.height)
          << QStringLiteral("FILENAME=%1").arg(image.name)
          << QStringLiteral("PXD_CREATE_DATETIME=%1").arg(createTime);
    // Extra items come last, and headerValue() takes the first match, so on reading back they
    // cannot replace the standard keys.
    items << extra;
    QByteArray body;
    for (const QString &item : qAsConst(items))
        body += item.toLatin1() + ";\n";
    // The first line has a fixed width, so the header length is known before it is written.
    const int firstLine = int(qstrlen("HEADER_BYTES=  512;\n"));
    // The 1 is for the line feed that closes the header. The first line takes 20 bytes, so a body
    // of 491 just fills 512, while one of 492 needs 1024.
    int headerBytes = 512;
    while (headerBytes < firstLine + body.size() + 1)
        headerBytes += 512;
    // The number is padded with blanks to five places, which keeps the line at the length counted
    // above.
    QByteArray header = QStringLiteral("HEADER_BYTES=%1;\n").arg(headerBytes, 5).toLatin1();
    header += body;
    // One byte is held back for the final line feed. The loop above made sure that the number of
    // blanks is not negative.
    header += QByteArray(headerBytes - header.size() - 1, ' ');
    header += '\n';
    // The pixels are copied in pieces on every core: a large image's copy is most of a file's cost.
    QByteArray file(header.size() + image.pixels.size(), Qt::Uninitialized);
    char *out = file.data();
    std::memcpy(out, header.constData(), size_t(header.size()));
    const char *src = image.pixels.constData();
    // The items are bytes here, so a piece is 262144 bytes, not pixels.
    forPixels(size_t(image.pixels.size()), [&](size_t i0, size_t i1) {
        std::memcpy(out + header.size() + i0, src + i0, i1 - i0);
    });
    return file;
}

namespace {

// Value of the first header line that starts with key once ';' is removed, or def.
QString headerValue(const QByteArray &header, const char *key, const QString &def)
{
    // The key must stand at the very start of a line and includes its "=". Every ';' is removed,
    // not just the last one, and blanks around the value are left to the caller.
    const QList<QByteArray> lines = header.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        line.replace(";", "");
        if (line.startsWith(key))
            return QString::fromLatin1(line.mid(int(qstrlen(key))));
    }
    return def;
}

} // namespace

bool decodeFile(const QByteArray &file, SimImage *image, QString *error)
{
    // The header length is not known yet, so HEADER_BYTES is looked for in the first 65536 bytes
    // only, which spares splitting a large file into lines.
    const QByteArray head = file.left(65536);
    bool ok = false;
    const int headerBytes = headerValue(head, "HEADER_BYTES=", QString()).trimmed().toInt(&ok);
    if (!ok || headerBytes < 1 || headerBytes > file.size()) {
        *error = QStringLiteral("no usable HEADER_BYTES");
        return false;
    }
    // The other keys are searched in the header alone, so pixel bytes that happen to look like a
    // header line cannot match.
    const QByteArray header = file.left(headerBytes);
    bool okW = false, okH = false;
    const int w = headerValue(header, "SIZE1=", QString()).trimmed().toInt(&okW);
    const int h = headerValue(header, "SIZE2=", QString()).trimmed().toInt(&okH);
    // At most 2^28 pixels, which at 4 bytes each is 2^30 bytes and still fits the int cast below.
    if (!okW || !okH || w <= 0 || h <= 0 || qint64(w) * h > (1LL << 28)) {
        *error = QStringLiteral("no usable SIZE1 or SIZE2");
        return false;
    }
    // Files carry the full type names only; the short aliases are for the command line.
    const QString typeText = headerValue(header, "Data_type=", QString()).simplified();
    // This start value means nothing by itself; known tells whether a name matched.
    PixelType type = PixelType::UShort;
    bool known = false;
    for (PixelType t : {PixelType::UShort, PixelType::ULong, PixelType::Float, PixelType::FloatIeee}) {
        if (typeText == typeName(t)) {
            type = t;
            known = true;
        }
    }
    if (!known) {
        *error = QStringLiteral("unknown Data_type");
        return false;
    }
    const qint64 dataBytes = qint64(w) * h * bytesPerPixel(type);
    // Only a file that is too short is refused; bytes after the last pixel are ignored.
    if (file.size() < headerBytes + dataBytes) {
        *error = QStringLiteral("file shorter than its header says");
        return false;
    }
    // *image is written only after all the checks, so a failed read leaves it as it was.
    image->width = w;
    image->height = h;
    image->type = type;
    // Takes exactly the bytes that width, height and type call for, so isValid() holds afterwards.
    image->pixels = file.mid(headerBytes, int(dataBytes));
    image->name = headerValue(header, "FILENAME=", QString()).trimmed();
    return true;
}

} // namespace SimImg
