#ifndef QVOREX_RADIALUNIT_H
#define QVOREX_RADIALUNIT_H

#include <QString>

// The radial coordinate of a 1D pattern. Positions are computed in a base unit (radians, nm^-1,
// metres) and shown in the unit's own scale.
class RadialUnit
{
public:
    enum Kind { TwoThetaDeg, QNm, QA, RMm };

    RadialUnit() = default;
    explicit RadialUnit(Kind kind) : m_kind(kind) {}

    // "2th_deg", "q_nm^-1", "q_A^-1" or "r_mm" (the names pattern files and calibration programs use).
    static bool fromName(const QString &name, RadialUnit *unit);
    static QString names();  // the accepted names, for messages

    Kind kind() const { return m_kind; }
    QString name() const;
    // A label for axes: "2θ (°)", "q (nm⁻¹)" and so on.
    QString label() const;
    // Shown value = base value x scale.
    double scale() const;
    bool needsWavelength() const { return m_kind == QNm || m_kind == QA; }

    bool operator==(const RadialUnit &o) const { return m_kind == o.m_kind; }
    bool operator!=(const RadialUnit &o) const { return m_kind != o.m_kind; }

private:
    Kind m_kind = TwoThetaDeg;
};

#endif
