/*
 * Converts a radial unit to and from its name and supplies its axis label and display factor. The
 * table in fromName() and the switch in name() must agree, or a name written out would not read
 * back as the same unit.
 */
#include "RadialUnit.h"

#include <cmath>

bool RadialUnit::fromName(const QString &name, RadialUnit *unit)
{
    static const struct
    {
        const char *name;
        Kind kind;
    } table[] = {{"2th_deg", TwoThetaDeg}, {"q_nm^-1", QNm}, {"q_A^-1", QA}, {"r_mm", RMm}};
    for (const auto &row : table) {
        // The match is exact and case-sensitive; without one, *unit keeps its value.
        if (name == QLatin1String(row.name)) {
            *unit = RadialUnit(row.kind);
            return true;
        }
    }
    return false;
}

QString RadialUnit::names()
{
    return QStringLiteral("2th_deg, q_nm^-1, q_A^-1 or r_mm");
}

QString RadialUnit::name() const
{
    switch (m_kind) {
    case QNm:
        return QStringLiteral("q_nm^-1");
    case QA:
        return QStringLiteral("q_A^-1");
    case RMm:
        return QStringLiteral("r_mm");
    case TwoThetaDeg:
        break;
    }
    return QStringLiteral("2th_deg");
}

QString RadialUnit::label() const
{
    switch (m_kind) {
    case QNm:
        return QStringLiteral("q (nm\u207b\u00b9)");
    case QA:
        return QStringLiteral("q (\u00c5\u207b\u00b9)");
    case RMm:
        return QStringLiteral("r (mm)");
    case TwoThetaDeg:
        break;
    }
    return QStringLiteral("2\u03b8 (\u00b0)");
}

double RadialUnit::scale() const
{
    // From the base units: 25 nm^-1 shows as 2.5 Å^-1, and 0.01 m as 10 mm.
    switch (m_kind) {
    case QNm:
        return 1.0;
    case QA:
        return 0.1;
    case RMm:
        return 1000.0;
    case TwoThetaDeg:
        break;
    }
    return 180.0 / M_PI;
}
