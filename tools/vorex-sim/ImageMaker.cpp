#include "ImageMaker.h"

#include "Parallel.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double pi = 3.14159265358979323846;

// Small, fast, portable generator so a seed gives the same frames on every platform.
struct SplitMix
{
    quint64 state;
    quint64 next()
    {
        // The state advances by a fixed step and wraps modulo 2^64; the shifts and multiplications
        // only scramble the copy that is returned.
        quint64 z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The top 53 bits fill a double's precision, and dividing by 2^53 gives a value from 0 up to
    // but not including 1.
    double uniform() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }
};

struct Ring
{
    double base;   // radius as a fraction of the smaller image side
    double drift;  // amplitude of the slow drift, same unit
    double period; // frames per drift cycle
    double phase;
    double width;  // Gaussian sigma, fraction of the smaller side
    double peak;   // counts at the ring's crest
};

// With a smaller side of 1024, ring 0 has a mean radius of 0.22 * 1024 = 225.28 pixels and drifts
// by 15.36 either way.
const Ring rings[2] = {
    {0.22, 0.015, 240.0, 0.0, 0.0035, 900.0},
    {0.36, 0.010, 370.0, 1.3, 0.0050, 450.0},
};

constexpr double spotPeak = 20000.0;

// Frames are made in pieces on every core. The pieces depend only on the image size, never on the
// number of threads, and each pixel is computed by the same operations in the same order as in one
// pass, so a frame is the same whoever makes it.
constexpr int bandRows = 16;          // rows per piece of the smooth parts
constexpr size_t noiseChunk = 65536;  // pixels per piece of the noise

// Rows [y0, y1) split into pieces of bandRows rows, fn(first, end) run for each.
template <typename F>
void forBands(int rows, F &&fn)
{
    const int bands = (rows + bandRows - 1) / bandRows;
    Parallel::forEach(bands, [&fn, rows](int b) { fn(b * bandRows, std::min(rows, (b + 1) * bandRows)); });
}

constexpr quint64 golden = 0x9E3779B97F4A7C15ULL;

} // namespace

ImageMaker::ImageMaker(const Params &params)
    : p(params)
{
    p.width = std::max(1, p.width);
    p.height = std::max(1, p.height);
    const int w = p.width, h = p.height;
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
    forBands(h, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            for (int x = 0; x < w; ++x) {
                const double dx = x - cx, dy = y - cy;
                const double r = std::sqrt(dx * dx + dy * dy);
                const size_t i = size_t(y) * w + x;
                radius[i] = float(r);
                // Air scatter around the beam plus a gentle slope across the sensor.
                background[i] = float(60.0 + 90.0 * std::exp(-(r * r) / (halo * halo)) + 25.0 * x / w + 12.0 * y / h);
                texture[i] = float(1.0 + 0.18 * std::cos(2.0 * std::atan2(dy, dx)));
            }
        }
    });

    gaussLut.resize(lutSteps + 1);
    for (int k = 0; k <= lutSteps; ++k) {
        const double u = -lutCut + 2.0 * lutCut * k / lutSteps;
        gaussLut[size_t(k)] = float(std::exp(-0.5 * u * u));
    }

    SplitMix rng{p.seed ^ 0xA5A5A5A5DEADBEEFULL};
    normals.resize(65536);
    for (size_t k = 0; k < normals.size(); k += 2) {
        const double u1 = std::max(rng.uniform(), 1e-300), u2 = rng.uniform();
        const double m = std::sqrt(-2.0 * std::log(u1));
        normals[k] = float(m * std::cos(2.0 * pi * u2));
        normals[k + 1] = float(m * std::sin(2.0 * pi * u2));
    }
}

double ImageMaker::ringRadius(quint64 index, int ring) const
{
    const Ring &r = rings[ring == 0 ? 0 : 1];
    // For ring 0 at index 60, a quarter of its period, the sine is 1 and the radius is 0.235 of
    // the smaller side.
    return scale * (r.base + r.drift * std::sin(2.0 * pi * double(index) / r.period + r.phase));
}

std::vector<float> ImageMaker::meanCounts(quint64 index) const
{
    std::vector<float> lam;
    meanInto(lam, index);
    return lam;
}

void ImageMaker::meanInto(std::vector<float> &lam, quint64 index) const
{
    lam.resize(background.size());
    forBands(p.height, [&](int y0, int y1) { meanRows(index, lam.data(), y0, y1); });
}

// Rows [y0, y1) of meanCounts: the background, ring 0, ring 1, then the spot, added pixel by pixel.
void ImageMaker::meanRows(quint64 index, float *lam, int y0, int y1) const
{
    const size_t first = size_t(y0) * size_t(p.width), end = size_t(y1) * size_t(p.width);
    std::copy(background.begin() + std::ptrdiff_t(first), background.begin() + std::ptrdiff_t(end), lam + first);
    const float lutScale = lutSteps / (2.0f * lutCut);
    for (int k = 0; k < 2; ++k) {
        const float sigma = float(std::max(1.2, rings[k].width * scale));
        const float centre = float(ringRadius(index, k));
        const float peak = float(rings[k].peak);
        const float inv = 1.0f / sigma;
        const double outer = centre + lutCut * sigma + 1.0;
        const double inner = std::max(0.0, centre - lutCut * sigma - 1.0);
        // Only the annulus around the ring is visited: per row, the two runs of pixels inside it.
        for (int y = y0; y < y1; ++y) {
            const double dy = y - cy;
            if (std::abs(dy) > outer)
                continue;
            const double xo = std::sqrt(outer * outer - dy * dy);
            const double xi = std::abs(dy) < inner ? std::sqrt(inner * inner - dy * dy) : 0.0;
            const int runs[2][2] = {{int(std::floor(cx - xo)), int(std::ceil(cx - xi))},
                                    {int(std::floor(cx + xi)), int(std::ceil(cx + xo))}};
            for (int r = 0; r < 2; ++r) {
                const int x0 = std::max(0, r == 1 ? std::max(runs[1][0], runs[0][1] + 1) : runs[0][0]);
                const int x1 = std::min(p.width - 1, runs[r][1]);
                const size_t row = size_t(y) * size_t(p.width);
                for (int x = x0; x <= x1; ++x) {
                    const size_t i = row + size_t(x);
                    const float u = (radius[i] - centre) * inv;
                    if (u > -lutCut && u < lutCut)
                        lam[i] += peak * texture[i] * gaussLut[size_t((u + lutCut) * lutScale)];
                }
            }
        }
    }
    // The spot flickers a little from frame to frame.
    const double sigma = std::max(1.5, 0.003 * scale);
    const double peak = spotPeak * (1.0 + 0.05 * std::sin(double(index) * 0.7));
    const int reach = int(std::ceil(4.0 * sigma));
    const int x0 = std::max(0, int(sx) - reach), x1 = std::min(p.width - 1, int(sx) + reach);
    const int sy0 = std::max({0, int(sy) - reach, y0}), sy1 = std::min({p.height - 1, int(sy) + reach, y1 - 1});
    for (int y = sy0; y <= sy1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            const double dx = x - sx, dy = y - sy;
            lam[size_t(y) * p.width + x] += float(peak * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)));
        }
    }
}

namespace {

// The generator after `draws` draws from `seed`: each draw adds the same step to the state.
SplitMix after(quint64 seed, quint64 draws)
{
    return SplitMix{seed + draws * golden};
}

// Exact Poisson draw for small means; the number of uniform numbers it took in `used`.
float poisson(SplitMix &rng, float lam, quint64 &used)
{
    const double limit = std::exp(-double(lam));
    double prod = rng.uniform();
    int k = 0;
    used = 1;
    while (prod > limit) {
        ++k;
        prod *= rng.uniform();
        ++used;
    }
    return float(k);
}

} // namespace

std::vector<float> ImageMaker::counts(quint64 index, double exposureMs, quint64 stream) const
{
    std::vector<float> c;
    countsInto(c, index, exposureMs, stream);
    return c;
}

void ImageMaker::countsInto(std::vector<float> &counts, quint64 index, double exposureMs, quint64 stream) const
{
    meanInto(counts, index);
    const float scale = float(exposureMs / referenceExposureMs);
    const quint64 seed = p.seed * 0x2545F4914F6CDD1DULL + index * golden + 1 + stream * 0xD1B54A32D192ED03ULL;
    // One stream of random numbers runs through the pixels in order: a pixel with a large mean takes
    // one number (a normal deviate), one with a small mean as many as its exact Poisson draw needs.
    // So where each piece starts in the stream depends on the exact draws before it: those are made
    // first, in order (often there are none), and then every piece fills in the rest on its own.
    const size_t n = counts.size();
    const int pieces = int((n + noiseChunk - 1) / noiseChunk);
    struct Piece
    {
        std::vector<uint32_t> exact;   // pixels that take the exact draw, in order
        std::vector<uint32_t> used;    // the numbers each of them took
        quint64 start = 0;             // numbers taken before the piece
    };
    std::vector<Piece> piece(static_cast<size_t>(pieces));
    Parallel::forEach(pieces, [&](int c) {
        const size_t i1 = std::min(n, size_t(c + 1) * noiseChunk);
        for (size_t i = size_t(c) * noiseChunk; i < i1; ++i)
            if (counts[i] * scale < 15.0f)
                piece[size_t(c)].exact.push_back(uint32_t(i));
    });
    quint64 taken = 0;
    for (int c = 0; c < pieces; ++c) {
        Piece &pc = piece[size_t(c)];
        pc.start = taken;
        size_t at = size_t(c) * noiseChunk;
        pc.used.reserve(pc.exact.size());
        for (const uint32_t i : pc.exact) {
            taken += i - at;
            SplitMix rng = after(seed, taken);
            quint64 used = 0;
            counts[i] = poisson(rng, counts[i] * scale, used);
            pc.used.push_back(uint32_t(used));
            taken += used;
            at = size_t(i) + 1;
        }
        taken += std::min(n, size_t(c + 1) * noiseChunk) - at;
    }
    Parallel::forEach(pieces, [&](int c) {
        const Piece &pc = piece[size_t(c)];
        quint64 at = pc.start;
        size_t next = 0;
        const size_t i1 = std::min(n, size_t(c + 1) * noiseChunk);
        for (size_t i = size_t(c) * noiseChunk; i < i1; ++i) {
            if (next < pc.exact.size() && pc.exact[next] == i) {
                at += pc.used[next++];
                continue;
            }
            // Normal approximation for large means, rounded to whole counts.
            SplitMix rng = after(seed, at++);
            const float lam = counts[i] * scale;
            const float z = normals[size_t(rng.next() >> 48)];
            counts[i] = std::max(0.0f, std::nearbyint(lam + std::sqrt(lam) * z));
        }
    });
}

PixelType ImageMaker::typeFor(const FrameMode &mode) const
{
    if (!p.typeFromModes)
        return p.type;
    // Tested first, because a difference can be negative whatever the out mode says.
    if (mode.outMode == 1 || mode.imgMode == 2)
        return PixelType::FloatIeee;
    return mode.imgMode == 0 ? PixelType::UShort : PixelType::ULong;
}

SimImage ImageMaker::frame(quint64 index)
{
    return frame(index, FrameMode());
}

SimImage ImageMaker::frame(quint64 index, const FrameMode &mode)
{
    constexpr double max16 = 65535.0, max31 = 2147483647.0;
    SimImage img;
    img.width = p.width;
    img.height = p.height;
    img.type = typeFor(mode);
    img.name = frameName(index);
    // The counts are made in buffers kept from frame to frame: fresh image-sized memory is slow to
    // touch for the first time.
    std::vector<float> &now = scratch[0];
    switch (mode.imgMode) {
    case 1:
        img.ceiling = max31;
        countsInto(now, index, mode.exposureMs);
        img.pixels = SimImg::encodePixels(now, img.type, img.ceiling);
        break;
    case 2: {
        // The change since the previous frame; the first frame differs from nothing.
        countsInto(now, index, mode.exposureMs);
        for (float &c : now)
            c = std::min(c, float(max31));
        if (index > 0 && mode.prevExposureMs > 0) {
            std::vector<float> &before = scratch[1];
            countsInto(before, index - 1, mode.prevExposureMs);
            for (size_t i = 0; i < now.size(); ++i)
                now[i] -= std::min(before[i], float(max31));
        }
        img.pixels = SimImg::encodePixels(now, img.type);
        break;
    }
    case 3: {
        // Two counters, each counting one half of the exposure.
        std::vector<float> &first = now, &second = scratch[1];
        countsInto(first, index, mode.exposureMs / 2, 1);
        countsInto(second, index, mode.exposureMs / 2, 2);
        if (img.type == PixelType::ULong) {
            img.pairedCounters = true;
            img.pixels = SimImg::encodePairs(first, second);
        } else {
            for (size_t i = 0; i < first.size(); ++i)
                first[i] = std::min(first[i], float(max16)) + std::min(second[i], float(max16));
            img.ceiling = 2 * max16;
            img.pixels = SimImg::encodePixels(first, img.type, img.ceiling);
        }
        break;
    }
    default:
        img.ceiling = max16;
        countsInto(now, index, mode.exposureMs);
        img.pixels = SimImg::encodePixels(now, img.type, img.ceiling);
        break;
    }
    return img;
}

QString ImageMaker::frameName(quint64 index) const
{
    // Names count from one: index 0 gives vorex-sim_000001.img.
    return QStringLiteral("vorex-sim_%1.img").arg(index + 1, 6, 10, QLatin1Char('0'));
}
