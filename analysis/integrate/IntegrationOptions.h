#ifndef QVOREX_INTEGRATIONOPTIONS_H
#define QVOREX_INTEGRATIONOPTIONS_H

#include "RadialUnit.h"

#include <QString>

// What a 1D pattern is made with, apart from the geometry and the correction images.
struct IntegrationOptions
{
    // How a pixel's intensity goes into the bins: all of it into the bin of its centre ("none"), or
    // shared among the bins its bounding box in the radial coordinate covers, in proportion ("bbox").
    enum class Split { None, BBox };

    int bins = 1000;
    RadialUnit unit;
    bool hasRange = false;   // otherwise the range of all (unmasked) pixels
    double rangeLow = 0;     // in `unit`
    double rangeHigh = 0;
    Split split = Split::BBox;
    bool solidAngle = true;
    bool polarization = false;
    double polarizationFactor = 0;  // -1 ... 1

    // Far more than any detector has pixels along a radius; keeps the per-thread sums small.
    static constexpr int maxBins = 1000000;

    static bool splitFromName(const QString &name, Split *split);
    static QString splitName(Split split);

    // Whether the options make sense on their own; otherwise why not.
    bool check(QString *error) const;

    bool operator==(const IntegrationOptions &o) const;
    bool operator!=(const IntegrationOptions &o) const { return !(*this == o); }
};

#endif
