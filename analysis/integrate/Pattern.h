#ifndef QVOREX_PATTERN_H
#define QVOREX_PATTERN_H

#include "RadialUnit.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <vector>

// A 1D pattern: per bin its centre, the mean corrected intensity (the sum of the corrected signal
// over the sum of the normalisation of the pixels' shares in it), its Poisson error estimate, the
// number of pixels (shares summed) and the sums themselves. Empty bins hold intensity 0.
struct Pattern
{
    RadialUnit unit;
    std::vector<double> radial;
    std::vector<double> intensity;
    std::vector<double> sigma;
    std::vector<double> count;
    std::vector<double> signal;
    std::vector<double> normalisation;
    std::vector<double> variance;

    int size() const { return int(radial.size()); }

    // The pattern as plain text: the `header` lines each behind "# ", a column heading, then one line
    // per bin with x, I and sigma.
    QByteArray toXy(const QStringList &header) const;
    // Writes toXy() to `path`, replacing an existing file only once the new one is complete.
    bool writeXy(const QString &path, const QStringList &header, QString *error) const;
};

Q_DECLARE_METATYPE(Pattern)

#endif
