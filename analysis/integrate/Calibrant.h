#ifndef QVOREX_CALIBRANT_H
#define QVOREX_CALIBRANT_H

#include <QString>
#include <QStringList>

#include <vector>

// The lattice spacings (Å) of a calibration powder, to draw where its rings fall in a pattern: one
// of the common standards by name, or a text file of d-spacings (one number first on a line; '#'
// starts a comment).
class Calibrant
{
public:
    QString name;
    std::vector<double> dSpacings;   // Å, largest first

    static QStringList names();
    static bool byName(const QString &name, Calibrant *out);
    bool read(const QString &path, QString *error);
    // byName, or else read as a file.
    bool load(const QString &nameOrPath, QString *error);

    // Where ring d (Å) lies in the pattern's unit at this wavelength (m) and distance (m; r_mm only);
    // NaN where it cannot appear.
    static double position(double d, int unitKind, double wavelength, double distance);
};

#endif
