#ifndef QVOREX_TESTS_IMGHEADER_H
#define QVOREX_TESTS_IMGHEADER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>

#include <cstring>

// What tests need from an .img image held in memory, read straight from the file layout (a text
// header of HEADER_BYTES bytes with "KEY=value;" lines, then little-endian pixels) and not through
// the program's own reader or the simulator's writer, so that those can be checked against it.
struct ImgHeader
{
    int headerBytes = -1;
    int width = -1;
    int height = -1;
    QString dataType;
    QString fileName;
    QString createTime;
    bool hasFileName = false;
    bool hasCreateTime = false;

    // Reads the header at the start of bytes; false until the whole header has arrived and the
    // sizes and the pixel type are known.
    static bool parse(const QByteArray &bytes, ImgHeader *out)
    {
        ImgHeader h;
        const int at = bytes.indexOf("HEADER_BYTES=");
        const int lineEnd = at < 0 ? -1 : bytes.indexOf('\n', at);
        QByteArray v;
        if (lineEnd < 0 || !value(bytes.mid(at, lineEnd - at), "HEADER_BYTES=", &v))
            return false;
        h.headerBytes = v.toInt();
        if (h.headerBytes <= 0 || bytes.size() < h.headerBytes)
            return false;
        const QList<QByteArray> lines = bytes.left(h.headerBytes).split('\n');
        for (const QByteArray &line : lines) {
            if (value(line, "SIZE1=", &v)) {
                h.width = v.toInt();
            } else if (value(line, "SIZE2=", &v)) {
                h.height = v.toInt();
            } else if (value(line, "Data_type=", &v)) {
                h.dataType = QString::fromLatin1(v).simplified();
            } else if (value(line, "FILENAME=", &v)) {
                h.fileName = QString::fromLatin1(v);
                h.hasFileName = true;
            } else if (value(line, "PXD_CREATE_DATETIME=", &v)) {
                h.createTime = QString::fromLatin1(v);
                h.hasCreateTime = true;
            }
        }
        if (h.width <= 0 || h.height <= 0 || h.pixelBytes() < 0)
            return false;
        *out = h;
        return true;
    }

    int pixelBytes() const
    {
        if (dataType == QLatin1String("unsigned short int"))
            return 2;
        if (dataType == QLatin1String("unsigned long int") || dataType.startsWith(QLatin1String("float")))
            return 4;
        return -1;
    }
    qint64 totalBytes() const { return qint64(headerBytes) + qint64(width) * height * pixelBytes(); }

    // Pixel i (row by row) of the image at the start of bytes.
    double pixel(const QByteArray &bytes, qint64 i) const
    {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + headerBytes;
        if (pixelBytes() == 2)
            return qFromLittleEndian<quint16>(p + 2 * i);
        const quint32 raw = qFromLittleEndian<quint32>(p + 4 * i);
        if (dataType == QLatin1String("unsigned long int"))
            return raw;
        float f;
        std::memcpy(&f, &raw, sizeof f);
        return double(f);
    }

    // Sum of all pixel values of the image at the start of bytes; -1 when it is not all there.
    double pixelSum(const QByteArray &bytes) const
    {
        if (bytes.size() < totalBytes())
            return -1;
        double sum = 0;
        for (qint64 i = 0, n = qint64(width) * height; i < n; ++i)
            sum += pixel(bytes, i);
        return sum;
    }

private:
    // The value of "KEY=value;" on a header line, white space and the semicolon removed.
    static bool value(const QByteArray &line, const char *key, QByteArray *out)
    {
        const QByteArray t = line.trimmed();
        if (!t.startsWith(key))
            return false;
        QByteArray v = t.mid(int(std::strlen(key)));
        const int semi = v.indexOf(';');
        if (semi >= 0)
            v.truncate(semi);
        *out = v.trimmed();
        return true;
    }
};

#endif
