#ifndef QVOREX_PONIFILE_H
#define QVOREX_PONIFILE_H

#include <QByteArray>
#include <QString>

// A detector geometry as calibration programs save it in a PONI text file (versions 1 and 2): the
// sample-detector distance, the point of normal incidence on the detector (poni1 along the rows, poni2
// along the columns, metres from the first pixel's outer corner), three rotations in radians, the
// wavelength and the pixel sizes. Only a flat detector described by its pixel sizes is taken; files
// that name a particular detector model, a distortion spline or another orientation are refused,
// because their pixel layout is not what these numbers alone describe.
class PoniFile
{
public:
    int version = 0;
    double distance = 0;    // metres
    double poni1 = 0;       // metres, along the rows (y)
    double poni2 = 0;       // metres, along the columns (x)
    double rot1 = 0;        // radians
    double rot2 = 0;
    double rot3 = 0;
    double wavelength = 0;  // metres; 0 when the file gives none
    double pixel1 = 0;      // metres, pixel height (along y)
    double pixel2 = 0;      // metres, pixel width (along x)
    int maxShape1 = 0;      // detector rows, 0 when not given
    int maxShape2 = 0;      // detector columns, 0 when not given
    QString path;           // the file read, for headers and messages

    // Reads `path`; on failure `error` says why and the object is left as it was.
    bool read(const QString &path, QString *error);
    // The same from the file's text.
    bool parse(const QByteArray &text, QString *error);
    // The geometry as PONI version 2 text, which read() and other calibration programs accept.
    QByteArray toText() const;
};

#endif
