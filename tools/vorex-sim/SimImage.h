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
    // Largest count a pixel (or a binned block) can hold, like a detector counter that saturates;
    // 0: the pixel type's own range.
    double ceiling = 0;
    // Each 32-bit pixel holds two 16-bit counters, the first in the low half; binning sums each
    // counter on its own.
    bool pairedCounters = false;

    bool isValid() const;
};

namespace SimImg {

// The Data_type text of a pixel type, e.g. "unsigned short int".
QString typeName(PixelType type);
// Parses a Data_type text (or a short alias: u16, u32, f32, ieee); false when unknown.
bool typeFromName(const QString &name, PixelType *type);
int bytesPerPixel(PixelType type);

// Converts counts to pixel bytes of the given type, clamping integer types to their range and to
// ceiling when that is above 0.
QByteArray encodePixels(const std::vector<float> &counts, PixelType type, double ceiling = 0);
// Two counters per pixel in one 32-bit word, each clamped to 0..65535: low + 65536 x high.
QByteArray encodePairs(const std::vector<float> &low, const std::vector<float> &high);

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
