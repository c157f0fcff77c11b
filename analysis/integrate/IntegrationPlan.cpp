#include "IntegrationPlan.h"

#include "Parallel.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>

namespace {

// Rows are worked on in bands, each by one thread; a band shares its corner rows between its pixels.
constexpr int kBandRows = 16;

// The upper end of an automatic range is moved up by one part in 2^23 (the single precision epsilon)
// so that the outermost pixel falls into the last bin, as the calibration programs do.
constexpr double kUpperNudge = 1.0 + double(FLT_EPSILON);

template <typename F>
void forBands(int height, F &&fn)
{
    const int bands = (height + kBandRows - 1) / kBandRows;
    Parallel::forEach(bands, [&](int band) { fn(band * kBandRows, std::min(height, (band + 1) * kBandRows)); });
}

// Radial positions of one row of pixels: centres and, for bounding boxes, the largest distance from
// the centre to any of the pixel's four corners.
class RowRadial
{
public:
    RowRadial(const Geometry &g, RadialUnit::Kind kind, int width, bool corners)
        : m_g(g), m_kind(kind), m_width(width), m_corners(corners)
    {
        if (corners) {
            m_top.resize(size_t(width) + 1);
            m_bottom.resize(size_t(width) + 1);
        }
    }

    // Row y: centre and half width of every pixel. Rows must come in order within one object.
    void row(int y, double *centre, double *half)
    {
        if (m_corners) {
            if (m_topRow != y) {
                cornerRow(y, m_top);
            } else {
                m_top.swap(m_bottom);
            }
            cornerRow(y + 1, m_bottom);
            m_topRow = y + 1;
        }
        for (int x = 0; x < m_width; ++x) {
            const double c = m_g.radialBase(m_kind, y + 0.5, x + 0.5);
            centre[x] = c;
            if (m_corners) {
                const double d = std::max(std::max(std::fabs(m_top[x] - c), std::fabs(m_top[x + 1] - c)),
                                          std::max(std::fabs(m_bottom[x] - c), std::fabs(m_bottom[x + 1] - c)));
                half[x] = d;
            }
        }
    }

private:
    // Corner positions are kept to single precision, as the calibration programs keep them, so
    // that the boxes, and with them the bins' shares of a pixel, are the same as theirs.
    void cornerRow(int y, std::vector<double> &out) const
    {
        for (int x = 0; x <= m_width; ++x)
            out[size_t(x)] = double(float(m_g.radialBase(m_kind, y, x)));
    }

    const Geometry &m_g;
    RadialUnit::Kind m_kind;
    int m_width;
    bool m_corners;
    int m_topRow = -1;  // the row whose corners are in m_bottom (the next row's top)
    std::vector<double> m_top, m_bottom;
};

} // namespace

const float *IntegrationPlan::dark() const
{
    const auto &d = m_corrections.image(Corrections::Dark);
    return d ? d->values.data() : nullptr;
}

bool IntegrationPlan::matches(const Geometry &geometry, int width, int height, const IntegrationOptions &options,
                              const Corrections &corrections) const
{
    const PoniFile &a = m_geometry.poni(), &b = geometry.poni();
    return m_width == width && m_height == height && m_options == options && m_corrections == corrections
           && a.distance == b.distance && a.poni1 == b.poni1 && a.poni2 == b.poni2 && a.rot1 == b.rot1
           && a.rot2 == b.rot2 && a.rot3 == b.rot3 && a.wavelength == b.wavelength && a.pixel1 == b.pixel1
           && a.pixel2 == b.pixel2;
}

std::shared_ptr<const IntegrationPlan> IntegrationPlan::build(const Geometry &geometry, int width, int height,
                                                              const IntegrationOptions &options,
                                                              const Corrections &corrections, QString *error)
{
    if (width <= 0 || height <= 0 || qint64(width) * height > (qint64(1) << 31) - 1) {
        *error = QStringLiteral("no usable image size %1 x %2").arg(width).arg(height);
        return nullptr;
    }
    if (!options.check(error) || !corrections.fits(width, height, error))
        return nullptr;
    if (options.unit.needsWavelength() && !(geometry.poni().wavelength > 0)) {
        *error = QStringLiteral("the geometry has no wavelength, which %1 needs").arg(options.unit.name());
        return nullptr;
    }
    std::shared_ptr<IntegrationPlan> plan(new IntegrationPlan);
    plan->m_geometry = geometry;
    plan->m_width = width;
    plan->m_height = height;
    plan->m_options = options;
    plan->m_corrections = corrections;
    if (!plan->fill(error))
        return nullptr;
    return plan;
}

bool IntegrationPlan::fill(QString *error)
{
    const int W = m_width, H = m_height;
    const qint64 N = qint64(W) * H;
    const bool bbox = m_options.split == IntegrationOptions::Split::BBox;
    const RadialUnit::Kind kind = m_options.unit.kind();
    const double scale = m_options.unit.scale();

    // The bins: the range asked for, or that of the pixels (with bounding boxes: of the unmasked
    // pixels' boxes, never below 0; without: of all pixel centres).
    double low = 0, high = 0;
    if (m_options.hasRange) {
        low = m_options.rangeLow / scale;
        high = m_options.rangeHigh / scale;
    } else {
        const int bands = (H + kBandRows - 1) / kBandRows;
        std::vector<double> bandLow(size_t(bands), HUGE_VAL), bandHigh(size_t(bands), -HUGE_VAL);
        forBands(H, [&](int y0, int y1) {
            RowRadial rr(m_geometry, kind, W, bbox);
            std::vector<double> c(static_cast<size_t>(W)), d(static_cast<size_t>(W));
            double lo = HUGE_VAL, hi = -HUGE_VAL;
            for (int y = y0; y < y1; ++y) {
                rr.row(y, c.data(), d.data());
                for (int x = 0; x < W; ++x) {
                    if (bbox) {
                        if (m_corrections.masked(qint64(y) * W + x))
                            continue;
                        lo = std::min(lo, c[size_t(x)] - d[size_t(x)]);
                        hi = std::max(hi, c[size_t(x)] + d[size_t(x)]);
                    } else {
                        lo = std::min(lo, c[size_t(x)]);
                        hi = std::max(hi, c[size_t(x)]);
                    }
                }
            }
            bandLow[size_t(y0 / kBandRows)] = lo;
            bandHigh[size_t(y0 / kBandRows)] = hi;
        });
        low = *std::min_element(bandLow.begin(), bandLow.end());
        high = *std::max_element(bandHigh.begin(), bandHigh.end());
        if (!(low <= high)) {
            *error = QStringLiteral("every pixel is masked");
            return false;
        }
        if (bbox)
            low = std::max(low, 0.0);
    }
    high *= kUpperNudge;
    if (!(high > low)) {
        *error = QStringLiteral("the pixels span no radial range");
        return false;
    }
    m_low = low;
    m_step = (high - low) / m_options.bins;
    const double step = m_step;
    const int bins = m_options.bins;

    // Normalisation: only when some correction applies.
    const bool solid = m_options.solidAngle;
    const bool polar = m_options.polarization;
    const float *flat = m_corrections.has(Corrections::Flat) ? m_corrections.image(Corrections::Flat)->values.data()
                                                             : nullptr;
    const bool normalise = solid || polar || flat;
    if (normalise)
        m_norm.assign(size_t(N), 0.0f);
    if (bbox)
        m_shares.assign(size_t(N), Share{0, 0, 0});
    else
        m_binOf.assign(size_t(N), -1);

    const double factor = m_options.polarizationFactor;
    std::atomic<bool> tooWide{false};
    const PoniFile &poni = m_geometry.poni();
    forBands(H, [&](int y0, int y1) {
        RowRadial rr(m_geometry, kind, W, bbox);
        std::vector<double> c(static_cast<size_t>(W)), d(static_cast<size_t>(W));
        for (int y = y0; y < y1; ++y) {
            rr.row(y, c.data(), d.data());
            for (int x = 0; x < W; ++x) {
                const qint64 p = qint64(y) * W + x;
                if (m_corrections.masked(p))
                    continue;
                double norm = 1.0;
                if (normalise) {
                    if (flat)
                        norm = flat[p];
                    if (solid) {
                        const double p1 = (y + 0.5) * poni.pixel1 - poni.poni1;
                        const double p2 = (x + 0.5) * poni.pixel2 - poni.poni2;
                        const double L = poni.distance;
                        const double cosa = L / std::sqrt(L * L + p1 * p1 + p2 * p2);
                        norm *= cosa * cosa * cosa;
                    }
                    if (polar) {
                        double t1, t2, t3;
                        m_geometry.lab(y + 0.5, x + 0.5, &t1, &t2, &t3);
                        const double rho2 = t1 * t1 + t2 * t2;
                        const double len2 = rho2 + t3 * t3;
                        const double cos2tth = t3 * t3 / len2;
                        // cos(2 chi) from chi = atan2(t1, t2); 1 on the beam itself, where it does not matter
                        const double cos2chi = rho2 > 0 ? (t2 * t2 - t1 * t1) / rho2 : 1.0;
                        norm *= 0.5 * (1.0 + cos2tth - factor * cos2chi * (1.0 - cos2tth));
                    }
                    const float stored = float(norm);
                    // A pixel whose normalisation is zero or not a number cannot be corrected: left out.
                    if (!(stored != 0.0f) || !std::isfinite(stored))
                        continue;
                    m_norm[size_t(p)] = stored;
                }
                const double cx = c[size_t(x)];
                if (!bbox) {
                    if (!(cx >= low && cx < high))
                        continue;
                    const int b = std::min(int((cx - low) / step), bins - 1);
                    m_binOf[size_t(p)] = b;
                    continue;
                }
                // The box, never below 0, in bins. A box reaching beyond the range ends keeps its
                // whole weight: the part outside goes to the end bin, as the calibration programs do.
                const double lo = cx - d[size_t(x)], hi = cx + d[size_t(x)];
                const double f0 = (lo - low) / step, f1 = (hi - low) / step;
                if (!(f1 > -1.0) || !(f0 < bins))  // bin numbers are truncated towards zero
                    continue;
                const int b0 = std::max(int(f0), 0);
                const int b1 = std::min(int(f1), bins - 1);
                Share &s = m_shares[size_t(p)];
                if (b0 == b1) {
                    s.firstAndCount = uint32_t(b0) | (1u << 24);
                    s.firstShare = 1.0f;
                    s.lastShare = 1.0f;
                    continue;
                }
                const int count = b1 - b0 + 1;
                if (count > maxBinsPerPixel) {
                    // Bins far narrower than a pixel: refused below rather than shared wrongly.
                    tooWide = true;
                    continue;
                }
                const double inv = 1.0 / (f1 - f0);
                s.firstAndCount = uint32_t(b0) | (uint32_t(count) << 24);
                s.firstShare = float((b0 + 1 - f0) * inv);
                s.lastShare = float((f1 - b1) * inv);
            }
        }
    });
    if (tooWide) {
        *error = QStringLiteral("with %1 bins a pixel spans more than %2 of them: fewer bins, or no splitting")
                     .arg(m_options.bins)
                     .arg(maxBinsPerPixel);
        return false;
    }
    return true;
}
