/*
 * Computes simulated detector frames as expected counts per pixel and then draws noise on them.
 * The constructor fills tables that depend only on size and seed: background, distance from the
 * beam centre, texture, a Gaussian profile and normal deviates. meanCounts() adds two drifting
 * rings and a bright spot to the background for a frame index, and counts() scales that by the
 * exposure and replaces each mean with a random count. Nothing changes after construction, so the
 * same arguments give the same frame in whatever order frames are asked for. The mix of float and
 * double and the order of the random draws are part of the result.
 */
#ifndef QVOREX_TESTS_ONEPASSFRAMES_H
#define QVOREX_TESTS_ONEPASSFRAMES_H

// The simulator's frames made in one pass, pixel after pixel, as vorex-sim made them before it made
// them on every core: the oracle its frames must match bit for bit.

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <vector>

class OnePassFrames
{
public:
    // Sizes below 1 become 1, which keeps the divisions by w and h and the table sizes valid.
    OnePassFrames(int width, int height, quint64 seed) : w(std::max(1, width)), h(std::max(1, height)), seed(seed)
    {
        cx = w * 0.52;
        cy = h * 0.47;
        sx = w * 0.71;
        sy = h * 0.28;
        scale = std::min(w, h);
        const size_t n = size_t(w) * size_t(h);
        background.resize(n);
        radius.resize(n);
        texture.resize(n);
        const double halo = 0.35 * scale;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double dx = x - cx, dy = y - cy;
                const double r = std::sqrt(dx * dx + dy * dy);
                const size_t i = size_t(y) * w + x;
                radius[i] = float(r);
                // At the beam centre of a 100 by 100 frame, x = 52 and y = 47, this gives 60 + 90
                // + 13 + 5.64 = 168.64.
                background[i] = float(60.0 + 90.0 * std::exp(-(r * r) / (halo * halo)) + 25.0 * x / w + 12.0 * y / h);
                // The rings are brightest to the left and right of the centre, 1.18, and weakest
                // above and below it, 0.82.
                texture[i] = float(1.0 + 0.18 * std::cos(2.0 * std::atan2(dy, dx)));
            }
        // Covers u from -4 to 4 in steps of 1/128, with entry 512 at the peak. The one entry
        // beyond lutSteps is needed: for u just under 4, u + lutCut can round to 8 in float, which
        // gives index 1024.
        gaussLut.resize(lutSteps + 1);
        for (int k = 0; k <= lutSteps; ++k) {
            const double u = -lutCut + 2.0 * lutCut * k / lutSteps;
            gaussLut[size_t(k)] = float(std::exp(-0.5 * u * u));
        }
        SplitMix rng{seed ^ 0xA5A5A5A5DEADBEEFULL};
        normals.resize(65536);
        for (size_t k = 0; k < normals.size(); k += 2) {
            // uniform() can return 0, whose logarithm is infinite, hence the lower bound. u1 must
            // be drawn before u2.
            const double u1 = std::max(rng.uniform(), 1e-300), u2 = rng.uniform();
            const double m = std::sqrt(-2.0 * std::log(u1));
            normals[k] = float(m * std::cos(2.0 * pi * u2));
            normals[k + 1] = float(m * std::sin(2.0 * pi * u2));
        }
    }

    std::vector<float> meanCounts(quint64 index) const
    {
        std::vector<float> lam(background);
        const float lutScale = lutSteps / (2.0f * lutCut);
        for (int k = 0; k < 2; ++k) {
            const float sigma = float(std::max(1.2, rings[k].width * scale));
            const float centre = float(ringRadius(index, k));
            const float peak = float(rings[k].peak);
            const float inv = 1.0f / sigma;
            // These circles, one pixel wider than the profile on either side, only limit which
            // pixels are visited; the test on u below decides which get intensity.
            const double outer = centre + lutCut * sigma + 1.0;
            const double inner = std::max(0.0, centre - lutCut * sigma - 1.0);
            for (int y = 0; y < h; ++y) {
                const double dy = y - cy;
                if (std::abs(dy) > outer)
                    continue;
                const double xo = std::sqrt(outer * outer - dy * dy);
                // A row that misses the inner circle has no gap, so both runs meet at cx.
                const double xi = std::abs(dy) < inner ? std::sqrt(inner * inner - dy * dy) : 0.0;
                const int runs[2][2] = {{int(std::floor(cx - xo)), int(std::ceil(cx - xi))},
                                        {int(std::floor(cx + xi)), int(std::ceil(cx + xo))}};
                for (int r = 0; r < 2; ++r) {
                    // Starting after the end of the first run keeps a shared pixel from being
                    // added twice: if both meet at 52, the second starts at 53.
                    const int x0 = std::max(0, r == 1 ? std::max(runs[1][0], runs[0][1] + 1) : runs[0][0]);
                    const int x1 = std::min(w - 1, runs[r][1]);
                    const size_t row = size_t(y) * size_t(w);
                    for (int x = x0; x <= x1; ++x) {
                        const size_t i = row + size_t(x);
                        const float u = (radius[i] - centre) * inv;
                        if (u > -lutCut && u < lutCut)
                            lam[i] += peak * texture[i] * gaussLut[size_t((u + lutCut) * lutScale)];
                    }
                }
            }
        }
        const double sigma = std::max(1.5, 0.003 * scale);
        const double peak = 20000.0 * (1.0 + 0.05 * std::sin(double(index) * 0.7));
        // The spot is cut off at four sigma: a scale of 1000 gives sigma 3 and reach 12, a box of
        // 25 by 25 pixels.
        const int reach = int(std::ceil(4.0 * sigma));
        const int x0 = std::max(0, int(sx) - reach), x1 = std::min(w - 1, int(sx) + reach);
        const int y0 = std::max(0, int(sy) - reach), y1 = std::min(h - 1, int(sy) + reach);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const double dx = x - sx, dy = y - sy;
                lam[size_t(y) * w + x] += float(peak * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)));
            }
        return lam;
    }

    std::vector<float> counts(quint64 index, double exposureMs, quint64 stream = 0) const
    {
        std::vector<float> counts = meanCounts(index);
        const float s = float(exposureMs / 100.0);
        // Seed, index and stream fix the start of the sequence, with unsigned overflow wrapping as
        // intended. Another stream gives the same frame different noise.
        SplitMix rng{seed * 0x2545F4914F6CDD1DULL + index * 0x9E3779B97F4A7C15ULL + 1 + stream * 0xD1B54A32D192ED03ULL};
        for (float &c : counts) {
            const float lam = c * s;
            if (lam < 15.0f) {
                // Poisson draw by multiplying uniforms until the product falls to exp(-lam). For
                // lam = 1 the limit is 0.368; draws 0.8, 0.6, 0.5 give 0.8, 0.48, 0.24, so k = 2.
                // The number of draws varies, so a pixel's noise depends on the pixels before it.
                const double limit = std::exp(-double(lam));
                double prod = rng.uniform();
                int k = 0;
                while (prod > limit) {
                    ++k;
                    prod *= rng.uniform();
                }
                c = float(k);
            } else {
                // The top 16 bits give 0 to 65535, exactly the range of the table; its size and
                // this shift must change together.
                const float z = normals[size_t(rng.next() >> 48)];
                c = std::max(0.0f, std::nearbyint(lam + std::sqrt(lam) * z));
            }
        }
        return counts;
    }

private:
    struct SplitMix
    {
        quint64 state;
        quint64 next()
        {
            quint64 z = (state += 0x9E3779B97F4A7C15ULL);
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
            return z ^ (z >> 31);
        }
        // The top 53 bits divided by 2^53, so 0 is possible and 1 is not.
        double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
    };
    struct Ring
    {
        double base, drift, period, phase, width, peak;
    };
    static constexpr double pi = 3.14159265358979323846;
    static constexpr float lutCut = 4.0f;
    static constexpr int lutSteps = 1024;
    const Ring rings[2] = {{0.22, 0.015, 240.0, 0.0, 0.0035, 900.0}, {0.36, 0.010, 370.0, 1.3, 0.0050, 450.0}};

    double ringRadius(quint64 index, int ring) const
    {
        const Ring &r = rings[ring == 0 ? 0 : 1];
        // With a scale of 1000, ring 0 has radius 220 at index 0 and 235 at index 60, a quarter of
        // its period.
        return scale * (r.base + r.drift * std::sin(2.0 * pi * double(index) / r.period + r.phase));
    }

    int w, h;
    quint64 seed;
    double cx = 0, cy = 0, sx = 0, sy = 0, scale = 0;
    std::vector<float> background, radius, texture, gaussLut, normals;
};

#endif
