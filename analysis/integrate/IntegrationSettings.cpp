/*
 * Turns configuration text into one settings value and holds the process-wide copy of it. Parsing
 * fills a local value and touches no shared state, so a bad key costs only its own entry. Storing
 * and fetching the shared copy both go through one mutex and may therefore happen on different
 * threads.
 */
#include "IntegrationSettings.h"

#include <mutex>

namespace {

std::mutex &defaultsMutex()
{
    static std::mutex m;
    return m;
}

// The caller must hold defaultsMutex() for as long as it uses the returned reference.
IntegrationSettings &stored()
{
    static IntegrationSettings s;
    return s;
}

} // namespace

IntegrationSettings IntegrationSettings::fromConfig(
    const std::function<QString(const QString &, const QString &)> &value, QStringList *problems)
{
    IntegrationSettings s;
    s.poniFile = value(QStringLiteral("PONI_FILE"), QString());
    s.maskFile = value(QStringLiteral("MASK_FILE"), QString());
    s.darkFile = value(QStringLiteral("DARK_FILE"), QString());
    s.flatFile = value(QStringLiteral("FLAT_FILE"), QString());
    s.calibrant = value(QStringLiteral("CALIBRANT"), QString());
    // The two switches lean opposite ways: anything but "0" leaves the solid angle on, anything
    // but "1" leaves saving off, and odd text is not reported. With "no" for both, the correction
    // is on and nothing is saved.
    s.options.solidAngle = value(QStringLiteral("SOLID_ANGLE"), QStringLiteral("1")) != QLatin1String("0");
    s.savePatterns = value(QStringLiteral("SAVE_PATTERNS"), QStringLiteral("0")) == QLatin1String("1");

    const QString pol = value(QStringLiteral("POLARIZATION"), QString());
    if (!pol.isEmpty()) {
        bool ok = false;
        const double f = pol.toDouble(&ok);
        // Text that parses as not-a-number fails the range test as well and is reported.
        if (ok && f >= -1 && f <= 1) {
            s.options.polarization = true;
            s.options.polarizationFactor = f;
        } else {
            *problems << QStringLiteral("POLARIZATION %1 is not a factor from -1 to 1").arg(pol);
        }
    }
    const QString bins = value(QStringLiteral("PATTERN_BINS"), QString());
    if (!bins.isEmpty()) {
        bool ok = false;
        const int n = bins.toInt(&ok);
        if (ok && n >= 1 && n <= IntegrationOptions::maxBins)
            s.options.bins = n;
        else
            *problems << QStringLiteral("PATTERN_BINS %1 is not a number of bins").arg(bins);
    }
    const QString unit = value(QStringLiteral("PATTERN_UNIT"), QString());
    if (!unit.isEmpty() && !RadialUnit::fromName(unit, &s.options.unit))
        *problems << QStringLiteral("PATTERN_UNIT %1 is not one of %2").arg(unit, RadialUnit::names());
    const QString split = value(QStringLiteral("PATTERN_SPLIT"), QString());
    if (!split.isEmpty() && !IntegrationOptions::splitFromName(split, &s.options.split))
        *problems << QStringLiteral("PATTERN_SPLIT %1 is not bbox or none").arg(split);
    return s;
}

void IntegrationSettings::setDefaults(const IntegrationSettings &settings)
{
    std::lock_guard<std::mutex> lock(defaultsMutex());
    stored() = settings;
}

IntegrationSettings IntegrationSettings::defaults()
{
    // The returned copy is made before the lock is released, so it cannot mix two settings.
    std::lock_guard<std::mutex> lock(defaultsMutex());
    return stored();
}
