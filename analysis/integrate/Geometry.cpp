#include "Geometry.h"

#include <cmath>

Geometry::Geometry(const PoniFile &poni) : m_poni(poni)
{
    // Detector tilts as one matrix: rot1 about axis 1 and rot2 about axis 2 (both left-handed, as
    // the PONI convention has them), then rot3 about the beam (right-handed), applied in that order.
    const double c1 = std::cos(poni.rot1), s1 = std::sin(poni.rot1);
    const double c2 = std::cos(poni.rot2), s2 = std::sin(poni.rot2);
    const double c3 = std::cos(poni.rot3), s3 = std::sin(poni.rot3);
    const double a[3][3] = {{1, 0, 0}, {0, c1, s1}, {0, -s1, c1}};
    const double b[3][3] = {{c2, 0, -s2}, {0, 1, 0}, {s2, 0, c2}};
    const double c[3][3] = {{c3, -s3, 0}, {s3, c3, 0}, {0, 0, 1}};
    double ba[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            ba[i][j] = 0;
            for (int k = 0; k < 3; ++k)
                ba[i][j] += b[i][k] * a[k][j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            m_r[i][j] = 0;
            for (int k = 0; k < 3; ++k)
                m_r[i][j] += c[i][k] * ba[k][j];
        }
}

double Geometry::radialBase(RadialUnit::Kind kind, double t1, double t2, double t3) const
{
    const double rho = std::sqrt(t1 * t1 + t2 * t2);
    switch (kind) {
    case RadialUnit::RMm:
        return rho;
    case RadialUnit::QNm:
    case RadialUnit::QA:
        if (!(m_poni.wavelength > 0))
            return 0;
        // q = 4 pi / lambda sin(2θ / 2), lambda in metres, q in nm^-1
        return 4.0e-9 * M_PI / m_poni.wavelength * std::sin(std::atan2(rho, t3) / 2.0);
    case RadialUnit::TwoThetaDeg:
        break;
    }
    return std::atan2(rho, t3);
}

double Geometry::twoTheta(int x, int y) const
{
    return radialBase(RadialUnit::TwoThetaDeg, y + 0.5, x + 0.5);
}

double Geometry::chi(int x, int y) const
{
    double t1, t2, t3;
    lab(y + 0.5, x + 0.5, &t1, &t2, &t3);
    return std::atan2(t1, t2);
}

double Geometry::q(int x, int y) const
{
    return radialBase(RadialUnit::QNm, y + 0.5, x + 0.5);
}

double Geometry::r(int x, int y) const
{
    return radialBase(RadialUnit::RMm, y + 0.5, x + 0.5);
}

double Geometry::solidAngle(int x, int y) const
{
    const double p1 = (y + 0.5) * m_poni.pixel1 - m_poni.poni1;
    const double p2 = (x + 0.5) * m_poni.pixel2 - m_poni.poni2;
    const double L = m_poni.distance;
    const double cosa = L / std::sqrt(L * L + p1 * p1 + p2 * p2);
    return cosa * cosa * cosa;
}

double Geometry::polarization(double twoTheta, double chi, double factor)
{
    const double c = std::cos(twoTheta);
    const double cos2 = c * c;
    return 0.5 * (1.0 + cos2 - factor * std::cos(2.0 * chi) * (1.0 - cos2));
}
