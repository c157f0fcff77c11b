/*
 * Decodes the text header of an image and adds up its pixels. parse() finds the header length
 * first and then reads size and type within that length; pixelBytes() turns the type into the
 * pixel width on which totalBytes() and pixelSum() rely.
 */
#include "ImgBytes.h"

#include <QList>
#include <QtEndian>

#include <cstring>

namespace {

// The value of "KEY=value;" on a header line, white space and the semicolon removed.
bool headerValue(const QByteArray &line, const char *key, QByteArray *value)
{
    const QByteArray t = line.trimmed();
    if (!t.startsWith(key))
        return false;
    QByteArray v = t.mid(int(std::strlen(key)));
    const int semi = v.indexOf(';');
    if (semi >= 0)
        v.truncate(semi);
    *value = v.trimmed();
    return true;
}

} // namespace

bool ImgBytes::parse(const QByteArray &bytes, ImgBytes *out)
{
    ImgBytes h;
    const int at = bytes.indexOf("HEADER_BYTES=");
    // The length counts only once its line end is there, as a cut-off "HEADER_BYTES=51" could
    // still become 512.
    const int lineEnd = at < 0 ? -1 : bytes.indexOf('\n', at);
    QByteArray v;
    if (lineEnd < 0 || !headerValue(bytes.mid(at, lineEnd - at), "HEADER_BYTES=", &v))
        return false;
    h.headerBytes = v.toInt();
    if (h.headerBytes <= 0 || bytes.size() < h.headerBytes)
        return false;
    for (const QByteArray &line : bytes.left(h.headerBytes).split('\n')) {
        if (headerValue(line, "SIZE1=", &v))
            h.width = v.toInt();
        else if (headerValue(line, "SIZE2=", &v))
            h.height = v.toInt();
        else if (headerValue(line, "Data_type=", &v))
            h.dataType = QString::fromLatin1(v);
        else if (headerValue(line, "PXD_CREATE_DATETIME=", &v))
            h.createTime = QString::fromLatin1(v);
    }
    // An unknown type has a pixel width of -1 and is refused here, so totalBytes() of a parsed
    // header is larger than the header alone.
    if (h.width <= 0 || h.height <= 0 || h.pixelBytes() < 0)
        return false;
    *out = h;
    return true;
}

int ImgBytes::pixelBytes() const
{
    if (dataType == QLatin1String("unsigned short int"))
        return 2;
    if (dataType == QLatin1String("unsigned long int") || dataType.startsWith(QLatin1String("float")))
        return 4;
    return -1;
}

double ImgBytes::pixelSum(const QByteArray &bytes) const
{
    if (bytes.size() < totalBytes())
        return -1;
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + headerBytes;
    // Widening before the multiplication keeps the pixel count from overflowing int.
    const qint64 n = qint64(width) * height;
    double sum = 0;
    for (qint64 i = 0; i < n; ++i) {
        if (pixelBytes() == 2) {
            sum += qFromLittleEndian<quint16>(p + 2 * i);
        } else if (dataType == QLatin1String("unsigned long int")) {
            sum += qFromLittleEndian<quint32>(p + 4 * i);
        } else {
            // The bits are put into host byte order as an integer and then copied into the float,
            // which avoids an unaligned read through a float pointer.
            const quint32 raw = qFromLittleEndian<quint32>(p + 4 * i);
            float f;
            std::memcpy(&f, &raw, sizeof f);
            sum += double(f);
        }
    }
    return sum;
}
