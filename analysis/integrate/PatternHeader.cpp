/*
 * Describes how a pattern was made as a list of "key: value" lines. Apart from the image's file
 * name, everything comes from the plan, so the text gives the geometry, options and corrections
 * held by that plan. Two small helpers format the numbers and the correction files.
 */
#include "PatternHeader.h"

#include "IntegrationPlan.h"

#include <QFileInfo>

namespace {

QString num(double v)
{
    return QString::number(v, 'g', 10);
}

// A correction can be present without a path; "(in memory)" keeps that case apart from an absent
// one.
QString fileOrNone(const Corrections &c, Corrections::Kind kind)
{
    if (!c.has(kind))
        return QStringLiteral("none");
    return c.path(kind).isEmpty() ? QStringLiteral("(in memory)") : c.path(kind);
}

} // namespace

QStringList PatternHeader::lines(const IntegrationPlan &plan, const QString &imagePath)
{
    const PoniFile &g = plan.geometry().poni();
    const IntegrationOptions &o = plan.options();
    const Corrections &c = plan.corrections();
    QStringList h;
    h << QStringLiteral("1D pattern of %1").arg(QFileInfo(imagePath).fileName());
    h << QStringLiteral("Geometry: %1").arg(g.path.isEmpty() ? QStringLiteral("(in memory)") : g.path);
    h << QStringLiteral("Distance: %1 m").arg(num(g.distance));
    h << QStringLiteral("Poni1: %1 m").arg(num(g.poni1));
    h << QStringLiteral("Poni2: %1 m").arg(num(g.poni2));
    h << QStringLiteral("Rot1: %1 rad").arg(num(g.rot1));
    h << QStringLiteral("Rot2: %1 rad").arg(num(g.rot2));
    h << QStringLiteral("Rot3: %1 rad").arg(num(g.rot3));
    // The wavelength is optional in a geometry file, so a value that is not above 0 is shown as
    // "none".
    h << QStringLiteral("Wavelength: %1").arg(g.wavelength > 0 ? num(g.wavelength) + QStringLiteral(" m")
                                                               : QStringLiteral("none"));
    h << QStringLiteral("Pixel size: %1 x %2 m").arg(num(g.pixel1), num(g.pixel2));
    h << QStringLiteral("Image: %1 x %2 pixels").arg(plan.width()).arg(plan.height());
    h << QStringLiteral("Unit: %1").arg(o.unit.name());
    // The upper end is worked out from the plan as low + bins * step, and both ends are then
    // scaled to the chosen unit: low 0 with 1000 bins of 0.01 ends at 10 before scaling.
    h << QStringLiteral("Bins: %1, range %2 to %3%4")
             .arg(o.bins)
             .arg(num(plan.low() * o.unit.scale()), num((plan.low() + plan.bins() * plan.step()) * o.unit.scale()),
                  o.hasRange ? QString() : QStringLiteral(" (all pixels)"));
    h << QStringLiteral("Pixel splitting: %1").arg(IntegrationOptions::splitName(o.split));
    h << QStringLiteral("Mask: %1").arg(fileOrNone(c, Corrections::Mask));
    h << QStringLiteral("Dark: %1").arg(fileOrNone(c, Corrections::Dark));
    h << QStringLiteral("Flat: %1").arg(fileOrNone(c, Corrections::Flat));
    h << QStringLiteral("Solid angle: %1").arg(o.solidAngle ? QStringLiteral("on") : QStringLiteral("off"));
    h << QStringLiteral("Polarization factor: %1").arg(o.polarization ? num(o.polarizationFactor) : QStringLiteral("off"));
    h << QStringLiteral("Error: Poisson");
    return h;
}
