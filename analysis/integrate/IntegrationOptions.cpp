#include "IntegrationOptions.h"

#include <cmath>

bool IntegrationOptions::splitFromName(const QString &name, Split *split)
{
    if (name == QLatin1String("none") || name == QLatin1String("no")) {
        *split = Split::None;
        return true;
    }
    if (name == QLatin1String("bbox")) {
        *split = Split::BBox;
        return true;
    }
    return false;
}

QString IntegrationOptions::splitName(Split split)
{
    return split == Split::None ? QStringLiteral("none") : QStringLiteral("bbox");
}

bool IntegrationOptions::check(QString *error) const
{
    if (bins < 1 || bins > maxBins) {
        *error = QStringLiteral("the number of bins must be 1 to %1").arg(maxBins);
        return false;
    }
    if (hasRange && !(std::isfinite(rangeLow) && std::isfinite(rangeHigh) && rangeLow < rangeHigh)) {
        *error = QStringLiteral("the radial range needs a low end below its high end");
        return false;
    }
    if (polarization && !(polarizationFactor >= -1 && polarizationFactor <= 1)) {
        *error = QStringLiteral("the polarization factor must lie between -1 and 1");
        return false;
    }
    return true;
}

bool IntegrationOptions::operator==(const IntegrationOptions &o) const
{
    return bins == o.bins && unit == o.unit && hasRange == o.hasRange
           && (!hasRange || (rangeLow == o.rangeLow && rangeHigh == o.rangeHigh)) && split == o.split
           && solidAngle == o.solidAngle && polarization == o.polarization
           && (!polarization || polarizationFactor == o.polarizationFactor);
}
