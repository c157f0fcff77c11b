#ifndef SIMIMAGE_H
#define SIMIMAGE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

// Pixel types of the .img files the detector server writes.
enum class PixelType { UShort, ULong, Float, FloatIeee };

// One image as the simulator holds it: geometry, pixel type and the little-endian pixel bytes,
// row after row, first row first.
struct SimImage
{
    int width = 0;
    int height = 0;
    PixelType type = PixelType::UShort;
    QByteArray pixels;
    QString name; // file name reported in the header

    bool isValid() const;
};

namespace SimImg {

// The Data_type text of a pixel type, e.g. "unsigned short int".
QString typeName(PixelType type);
// Parses a Data_type text (or a short alias: u16, u32, f32, ieee); false when unknown.
bool typeFromName(const QString &name, PixelType *type);
int bytesPerPixel(PixelType type);

// Converts counts to pixel bytes of the given type, clamping integer types to their range.
QByteArray encodePixels(const std::vector<float> &counts, PixelType type);

// Pixel value at index i as double (the bytes must hold that pixel).
double pixelValue(const SimImage &image, int i);

// Sums factor x factor blocks; a remainder row or column is dropped. Integer types saturate.
SimImage binned(const SimImage &image, int factor);

// A complete .img file: padded ASCII header (a multiple of 512 bytes), then the pixels.
// extra holds further "KEY=value" items written into the header as they are.
QByteArray encodeFile(const SimImage &image, const QString &createTime, const QStringList &extra = {});

// Reads a complete .img file; false with a reason when the header or the length is unusable.
bool decodeFile(const QByteArray &file, SimImage *image, QString *error);

} // namespace SimImg

#endif
