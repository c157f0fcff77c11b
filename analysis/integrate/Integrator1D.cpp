/*
 * Sums each pixel's signal, variance and normalisation into the bins its plan assigns, then
 * divides the sums to get intensity and sigma. Both public overloads lead to one template, which
 * cuts the image into contiguous parts, gives each a separate block of m_sums and merges the
 * blocks afterwards. The parts therefore need no locking among themselves, but two simultaneous
 * calls on one object would overwrite each other's sums.
 */
#include "Integrator1D.h"

#include "Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Pixels per part: large enough that a part's own bins cost little next to its pixels.
constexpr qint64 kPartPixels = 1 << 16;
// All parts' bins together stay within this many doubles.
constexpr qint64 kMaxSumDoubles = qint64(8) << 20;

// signal, variance, normalisation, count of one bin, side by side
struct Bin
{
    double s, v, n, c;
};

// The variance takes the share squared, as for any scaled value: half a pixel of variance 100 adds
// 25, not 50.
inline void add(Bin *bin, double share, double s, double v, double n)
{
    bin->s += share * s;
    bin->v += share * share * v;
    bin->n += share * n;
    bin->c += share;
}

} // namespace

Pattern Integrator1D::integrate(const IntegrationPlan &plan, const double *values)
{
    return run(plan, values);
}

Pattern Integrator1D::integrate(const IntegrationPlan &plan, const float *values)
{
    return run(plan, values);
}

template <typename T>
Pattern Integrator1D::run(const IntegrationPlan &plan, const T *values)
{
    const qint64 N = qint64(plan.width()) * plan.height();
    const int bins = plan.bins();
    const qint64 byPixels = (N + kPartPixels - 1) / kPartPixels;
    // Many bins mean fewer parts: 1000 bins allow 2097 parts, a million bins only 2. A 2048 x 2048
    // image wants 64, so it gets 64 in the first case and 2 in the second.
    const qint64 byMemory = std::max<qint64>(1, kMaxSumDoubles / (4 * qint64(bins)));
    const int parts = int(std::max<qint64>(1, std::min(byPixels, byMemory)));
    m_sums.assign(size_t(parts) * size_t(bins) * 4, 0.0);

    const bool bbox = plan.options().split == IntegrationOptions::Split::BBox;
    const IntegrationPlan::Share *shares = bbox ? plan.shares().data() : nullptr;
    const int32_t *binOf = bbox ? nullptr : plan.binOf().data();
    const float *norm = plan.normalisation().empty() ? nullptr : plan.normalisation().data();
    const float *dark = plan.dark();
    // Relies on Bin being exactly four doubles without padding, the same 4 as in the size of
    // m_sums.
    Bin *const allSums = reinterpret_cast<Bin *>(m_sums.data());

    Parallel::forEach(parts, [&](int part) {
        Bin *sums = allSums + size_t(part) * size_t(bins);
        // Each part ends where the next begins, so no pixel is lost or counted twice: 10 pixels in
        // 3 parts give 0-3, 3-6 and 6-10, ends excluded.
        const qint64 begin = N * part / parts, end = N * (part + 1) / parts;
        for (qint64 p = begin; p < end; ++p) {
            int first, count;
            if (bbox) {
                const uint32_t fc = shares[p].firstAndCount;
                count = int(fc >> 24);
                first = int(fc & 0xffffff);
            } else {
                first = binOf[p];
                count = first >= 0 ? 1 : 0;
            }
            if (count == 0)
                continue;
            const double raw = double(values[p]);
            const double d = dark ? double(dark[p]) : 0.0;
            const double s = raw - d;
            // Skipped before anything is added, since a single NaN or infinity would spoil the
            // whole bin.
            if (!std::isfinite(s))
                continue;
            // Poisson: the raw counts, at least 1. A dark image is an average of many frames as
            // a rule, its own noise small: it is not added (the calibration programs do the same).
            const double v = std::max(raw, 1.0);
            const double n = norm ? double(norm[p]) : 1.0;
            Bin *b = sums + first;
            if (count == 1) {
                add(b, 1.0, s, v, n);
                continue;
            }
            // Two bins (most split pixels): the shares add up to exactly 1.
            const double firstShare = shares[p].firstShare;
            const double lastShare = count == 2 ? 1.0 - firstShare : double(shares[p].lastShare);
            add(b, firstShare, s, v, n);
            if (count > 2) {
                // The bins between share the remainder equally: with 7 bins and end shares of 0.2
                // and 0.3, each of the 5 inner ones gets 0.1.
                const double inner = (1.0 - firstShare - lastShare) / (count - 2);
                for (int k = 1; k < count - 1; ++k)
                    add(b + k, inner, s, v, n);
            }
            add(b + count - 1, lastShare, s, v, n);
        }
    });

    Pattern out;
    out.unit = plan.options().unit;
    out.radial.resize(size_t(bins));
    out.intensity.assign(size_t(bins), 0.0);
    out.sigma.assign(size_t(bins), 0.0);
    out.count.assign(size_t(bins), 0.0);
    out.signal.assign(size_t(bins), 0.0);
    out.normalisation.assign(size_t(bins), 0.0);
    out.variance.assign(size_t(bins), 0.0);
    for (int part = 0; part < parts; ++part) {
        const Bin *sums = allSums + size_t(part) * size_t(bins);
        for (int i = 0; i < bins; ++i) {
            out.signal[size_t(i)] += sums[i].s;
            out.variance[size_t(i)] += sums[i].v;
            out.normalisation[size_t(i)] += sums[i].n;
            out.count[size_t(i)] += sums[i].c;
        }
    }
    for (int i = 0; i < bins; ++i) {
        out.radial[size_t(i)] = plan.centre(i);
        const double n = out.normalisation[size_t(i)];
        // A bin without pixels keeps intensity and sigma 0; its count of 0 tells it from a
        // measured zero.
        if (out.count[size_t(i)] > 0 && n != 0) {
            // A ratio of sums, not a mean of ratios: signals 10 and 10 with normalisations 1 and
            // 0.5 give 20 / 1.5 = 13.3, not 15.
            out.intensity[size_t(i)] = out.signal[size_t(i)] / n;
            out.sigma[size_t(i)] = std::sqrt(out.variance[size_t(i)]) / n;
        }
    }
    return out;
}
