/*
 * Places numbered ticks on a plot axis by asking scaleTicks for round values and mapping each one
 * linearly to a pixel.
 */
#include "PlotAxis.h"

#include "ScaleTicks.h"

#include <algorithm>
#include <cmath>

std::vector<AxisTick> PlotAxis::ticks(double d0, double d1, double s0, double s1, double spacing,
                                      bool wholeNumbers)
{
    std::vector<AxisTick> out;
    const double length = std::abs(s1 - s0);
    if (!std::isfinite(length) || !(spacing > 0) || !std::isfinite(d0) || !std::isfinite(d1) || d0 == d1)
        return out;
    // Ticks that fit, counting both ends: 300 pixels at a spacing of 50 give 6 gaps and 7 ticks.
    // Under 2, the axis gets none.
    const double most = std::floor(length / spacing) + 1;
    if (most < 2)
        return out;
    const double low = std::min(d0, d1), high = std::max(d0, d1);
    // scaleTicks' step is at least (high - low) / (most - 1), so ticks are at least `spacing` apart.
    for (const ScaleTick &t : scaleTicks(low, high, false, int(std::min(most, 100.0)))) {
        if (wholeNumbers && t.value != std::round(t.value))
            continue;
        const double pixel = s0 + (t.value - d0) * (s1 - s0) / (d1 - d0);
        out.push_back({t.value, pixel, QString::number(t.value, 'g', 6)});
    }
    return out;
}
