#ifndef QVOREX_INTEGRATIONPLAN_H
#define QVOREX_INTEGRATIONPLAN_H

#include "Corrections.h"
#include "Geometry.h"
#include "IntegrationOptions.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

// Everything about a 1D integration that does not depend on the pixel values, worked out once per
// geometry, image size, options and correction images: the bins, where each pixel's share goes and
// the normalisation of each pixel (flat x solid angle x polarization). Integrating an image is then
// one pass over its pixels. A plan never changes once built; it is built on any thread and shared.
class IntegrationPlan
{
public:
    // Where a pixel goes: `bins` consecutive bins from `first`, the first getting `firstShare` of the
    // pixel, the last `lastShare`, those between an equal part of the rest. count 0: left out.
    struct Share
    {
        uint32_t firstAndCount;  // first bin in the low 24 bits, bin count in the high 8
        float firstShare;
        float lastShare;
    };

    static std::shared_ptr<const IntegrationPlan> build(const Geometry &geometry, int width, int height,
                                                        const IntegrationOptions &options,
                                                        const Corrections &corrections, QString *error);

    // Whether this plan was built for exactly these inputs (so it can be used for another image).
    bool matches(const Geometry &geometry, int width, int height, const IntegrationOptions &options,
                 const Corrections &corrections) const;

    int width() const { return m_width; }
    int height() const { return m_height; }
    int bins() const { return m_options.bins; }
    const IntegrationOptions &options() const { return m_options; }
    const Geometry &geometry() const { return m_geometry; }
    const Corrections &corrections() const { return m_corrections; }

    // Bin edges in the unit's base (radians, nm^-1, metres): bin i spans low + i x step ... + step.
    double low() const { return m_low; }
    double step() const { return m_step; }
    // Bin centre i in the shown unit.
    double centre(int i) const { return (m_low + (i + 0.5) * m_step) * m_options.unit.scale(); }

    // Per pixel, row after row: where it goes (bbox splitting), its bin (no splitting; -1 left out),
    // its normalisation (empty: 1 everywhere) and the dark value (empty: none).
    const std::vector<Share> &shares() const { return m_shares; }
    const std::vector<int32_t> &binOf() const { return m_binOf; }
    const std::vector<float> &normalisation() const { return m_norm; }
    const float *dark() const;

    // The most bins one pixel may be shared among (its count has 8 bits).
    static constexpr int maxBinsPerPixel = 255;

private:
    IntegrationPlan() = default;
    bool fill(QString *error);

    Geometry m_geometry;
    int m_width = 0;
    int m_height = 0;
    IntegrationOptions m_options;
    Corrections m_corrections;
    double m_low = 0;
    double m_step = 1;
    std::vector<Share> m_shares;
    std::vector<int32_t> m_binOf;
    std::vector<float> m_norm;
};

#endif
