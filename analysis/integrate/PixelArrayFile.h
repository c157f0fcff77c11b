#ifndef QVOREX_PIXELARRAYFILE_H
#define QVOREX_PIXELARRAYFILE_H

#include <QString>

#include <vector>

// Reads a detector-sized array of numbers from a file, as masks, dark and flat images come: an .img
// image, a numpy .npy array of two dimensions, or a one-channel TIFF. The format is taken from the
// name's suffix (.img, .npy, .tif/.tiff). Values are returned as float, row after row.
class PixelArrayFile
{
public:
    int width = 0;
    int height = 0;
    std::vector<float> values;

    // On failure `error` says why and the object is left empty.
    bool read(const QString &path, QString *error);

    // The .npy reader on bytes already in memory (also used by the tests with hand-made headers).
    bool parseNpy(const QByteArray &bytes, QString *error);
};

#endif
