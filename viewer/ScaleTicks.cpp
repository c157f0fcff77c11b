/*
 * Picks round tick values between the two ends of a scale, each with its position as a fraction
 * from 0 at the low end to 1 at the high end. Logarithmic scales step by decades, linear ones by
 * 1, 2, 5 or 10 times a power of ten. Labels are made for the whole set at once, so all ticks
 * share one format and digit count.
 */
#include "ScaleTicks.h"

#include <algorithm>
#include <cmath>

std::vector<ScaleTick> scaleTicks(double low, double high, bool logarithmic, int most)
{
    std::vector<ScaleTick> out;
    if (!std::isfinite(low) || !std::isfinite(high) || !(high > low) || most < 2)
        return out;
    if (logarithmic) {
        if (!(low > 0))
            return out;
        const double span = std::log10(high / low);
        const int first = int(std::ceil(std::log10(low) - 1e-9)), last = int(std::floor(std::log10(high) + 1e-9));
        // Few decades: 1, 2 and 5 of each; many: every decade, or every other one.
        const bool fine = last - first + 1 < most / 2;
        const int stride = last - first + 1 > most ? 2 : 1;
        // Starts a decade early, since its 2 or 5 may still be in range: low = 30 gives first = 2,
        // yet 50 belongs to e = 1.
        for (int e = first - 1; e <= last; ++e) {
            for (double m : {1.0, 2.0, 5.0}) {
                if (m != 1.0 && !fine)
                    continue;
                if (m == 1.0 && !fine && (e - first) % stride != 0)
                    continue;
                const double v = m * std::pow(10.0, e);
                if (v < low * (1 - 1e-9) || v > high * (1 + 1e-9))
                    continue;
                out.push_back({v, std::log10(v / low) / span});
            }
        }
        return out;
    }
    // For 0 to 100 with most = 6, raw is 20 and power 10, so m = 2 gives step 20 and six ticks.
    const double raw = (high - low) / (most - 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    double step = power;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) {
            step = m * power;
            break;
        }
    for (double v = std::ceil(low / step - 1e-9) * step; v <= high + step * 1e-9; v += step) {
        // Zero shows as 0, not as a rounding residue.
        const double shown = std::abs(v) < step * 1e-9 ? 0.0 : v;
        out.push_back({shown, (shown - low) / (high - low)});
    }
    return out;
}

QStringList scaleTickLabels(const std::vector<ScaleTick> &ticks)
{
    bool plain = true;
    for (const ScaleTick &t : ticks) {
        const double a = std::abs(t.value);
        if (a != 0 && (a < 1e-4 || a >= 1e6))
            plain = false;
    }
    const char format = plain ? 'f' : 'e';
    // The fewest digits that give every value back.
    for (int digits = 0;; ++digits) {
        QStringList out;
        bool exact = true;
        for (const ScaleTick &t : ticks) {
            const QString text = QString::number(t.value, format, digits);
            exact = exact && std::abs(text.toDouble() - t.value) <= 1e-9 * std::max(std::abs(t.value), 1e-300);
            out << text;
        }
        // The cap ends the loop for values that no short text reproduces; 0.25 in plain format
        // stops at two digits.
        if (exact || digits >= 8)
            return out;
    }
}
