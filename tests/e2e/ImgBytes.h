#ifndef E2E_IMGBYTES_H
#define E2E_IMGBYTES_H

#include <QByteArray>
#include <QString>

// What the end-to-end checks need from an .img image held in memory, read straight from the file
// layout (text header of HEADER_BYTES bytes, then little-endian pixels) and not through the
// program's own reader, so that the two can be compared.
struct ImgBytes
{
    int headerBytes = -1;
    int width = -1;
    int height = -1;
    QString dataType;
    QString createTime;

    // Reads the header at the start of bytes; false until the whole header has arrived and the
    // sizes and the pixel type are known.
    static bool parse(const QByteArray &bytes, ImgBytes *out);
    int pixelBytes() const;
    qint64 totalBytes() const { return qint64(headerBytes) + qint64(width) * height * pixelBytes(); }
    // Sum of all pixel values of the image at the start of bytes.
    double pixelSum(const QByteArray &bytes) const;
};

#endif
