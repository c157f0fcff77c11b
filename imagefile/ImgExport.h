#ifndef QVOREX_IMGEXPORT_H
#define QVOREX_IMGEXPORT_H

#include <QString>
#include <QStringList>

class RawImg;

// Writes one loaded .img image in forms that general analysis programs open: a TIFF with one grey
// channel (16- and 32-bit unsigned pixels stay integers, float pixels stay 32-bit float, the header
// lines kept in its ImageDescription), a numpy .npy array of shape (height, width) or an HDF5 file
// holding the image as a stack of one frame (Hdf5Stack). The pixel bytes are written as they are in
// the image, so the values are identical, not converted.
class ImgExport
{
public:
    enum class Format { Tiff, Npy, Hdf5 };

    // "tiff", "tif", "npy" or "h5", in any case.
    static bool formatFromName(const QString &name, Format *format);
    // The file name suffix of a format, without the dot: "tif", "npy" or "h5".
    static QString suffix(Format format);
    // The format a file name's suffix asks for (.tif, .tiff, .npy, .h5, .hdf5, .nxs), else `fallback`.
    static Format formatForPath(const QString &path, Format fallback);

    // Whether `img` holds a whole image with a known pixel type; otherwise why not.
    static bool check(const RawImg &img, QString *error);
    // The header items of `img` as the reader understands them: the lines of the header that hold
    // a "=", each with every ';' and the line end removed. The blank padding is left out.
    static QStringList headerLines(const RawImg &img);

    // Writes the image to `path`, replacing an existing file only once the new one is complete.
    // On failure `error` says why and `path` is left as it was.
    static bool write(const RawImg &img, const QString &path, Format format, QString *error);
    static bool writeTiff(const RawImg &img, const QString &path, QString *error);
    static bool writeNpy(const RawImg &img, const QString &path, QString *error);
    // One frame, gzip-compressed, in the layout of "vorex-img convert --to h5".
    static bool writeHdf5(const RawImg &img, const QString &path, QString *error);
};

#endif
