#ifndef QVOREX_GEOMETRY_H
#define QVOREX_GEOMETRY_H

#include "PoniFile.h"
#include "RadialUnit.h"

// Where each detector pixel lies as seen from the sample, and what follows from it: the scattering
// angle 2θ, the scattering vector length q, the distance r from the beam, the azimuth chi, the solid
// angle and the polarization factor. Pixel (x, y) spans detector coordinates x..x+1 and y..y+1 in
// pixel units, its centre at (x + 0.5, y + 0.5); y runs along the rows (axis 1), x along the columns
// (axis 2). The detector plane lies `distance` from the sample, the point of normal incidence at
// (poni1, poni2), and is turned by rot1 about axis 1, rot2 about axis 2 and rot3 about the beam, in
// that order, the convention of the calibration programs whose PONI files are read.
class Geometry
{
public:
    Geometry() = default;
    explicit Geometry(const PoniFile &poni);

    const PoniFile &poni() const { return m_poni; }

    // Laboratory coordinates (metres) of the detector point (d1, d2) given in pixel units along the
    // rows and the columns: t1 and t2 across the beam, t3 along it.
    void lab(double d1, double d2, double *t1, double *t2, double *t3) const
    {
        const double p1 = d1 * m_poni.pixel1 - m_poni.poni1;
        const double p2 = d2 * m_poni.pixel2 - m_poni.poni2;
        const double p3 = m_poni.distance;
        *t1 = m_r[0][0] * p1 + m_r[0][1] * p2 + m_r[0][2] * p3;
        *t2 = m_r[1][0] * p1 + m_r[1][1] * p2 + m_r[1][2] * p3;
        *t3 = m_r[2][0] * p1 + m_r[2][1] * p2 + m_r[2][2] * p3;
    }

    // The radial coordinate of a laboratory point in the unit's base (radians, nm^-1, metres).
    double radialBase(RadialUnit::Kind kind, double t1, double t2, double t3) const;
    double radialBase(RadialUnit::Kind kind, double d1, double d2) const
    {
        double t1, t2, t3;
        lab(d1, d2, &t1, &t2, &t3);
        return radialBase(kind, t1, t2, t3);
    }

    // At the centre of pixel (x, y):
    double twoTheta(int x, int y) const;  // radians
    double chi(int x, int y) const;       // radians, -pi..pi
    double q(int x, int y) const;         // nm^-1 (0 without a wavelength)
    double r(int x, int y) const;         // metres
    // Solid angle of the pixel relative to one at the point of normal incidence: cos^3 of the angle
    // of incidence on the detector plane.
    double solidAngle(int x, int y) const;
    // The fraction of scattered intensity that a partly polarized beam leaves at 2θ, chi;
    // factor -1 (vertical) to 1 (horizontal), 0 unpolarized.
    static double polarization(double twoTheta, double chi, double factor);

private:
    PoniFile m_poni;
    double m_r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

#endif
