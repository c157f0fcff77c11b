// What "Robust" adds to an object search: the search of one processing run (candidates, fit and
// integral) with "3 points" and with "Robust", in the whole image and in a 60 px box on a ring, at
// the threshold "value" 2 (one group holds most of the image) and at "k x noise" 5.
//   bench_ringfit                      a 2048 x 2048 powder image made here (rings, background,
//                                      a spot, Poisson-like noise)
//   RINGFIT_IMAGE=FILE.img bench_ringfit   an image of tests/analysis/calibrants.py instead
// The figure is the difference of the two fits' times in the same run.
#include "ImgData.h"
#include "ProcessRun.h"
#include "RawImg.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

struct Subject
{
    ImgData data;
    int w = 0, h = 0;
    double ringX = 0, ringY = 0;   // a point on a ring, for the box
};

std::vector<double> powderImage(int w, int h, double &px, double &py)
{
    const double cx = 0.43 * w, cy = 0.56 * h;
    const double radii[] = {310, 449, 563, 666, 764, 858, 1040};
    const double amps[] = {400, 260, 180, 330, 120, 200, 90};
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 1);
    std::vector<double> v(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            double e = 40 * (0.6 + 0.4 / (1 + (r / 1400) * (r / 1400)));
            for (int k = 0; k < 7; ++k) {
                const double d = (r - radii[k]) / 1.3;
                e += amps[k] * std::exp(-0.5 * d * d);
            }
            const double ds = std::hypot(x - (cx + 500), y - (cy - 300));
            e += 4000 * std::exp(-0.5 * ds * ds / 2.25);
            v[size_t(y) * size_t(w) + size_t(x)] = std::max(0.0, std::round(e + std::sqrt(e) * noise(rng)));
        }
    px = cx + radii[0];
    py = cy;
    return v;
}

Subject &subject(ProcessSettings::ThresholdMode mode)
{
    static std::unique_ptr<Subject> made[2];
    std::unique_ptr<Subject> &s = made[int(mode)];
    if (s)
        return *s;
    s = std::make_unique<Subject>();
    std::vector<double> values;
    if (const char *file = std::getenv("RINGFIT_IMAGE")) {
        RawImg raw;
        double mn, mx;
        if (raw.loadFile(QString::fromLocal8Bit(file))) {
            values = raw.pixelValues(mn, mx);
            s->w = raw.width;
            s->h = raw.height;
        }
        // A point on the first ring of the calibrants' truth is not known here: the box goes where
        // the whole-image search finds its ring.
    }
    if (values.empty()) {
        s->w = s->h = 2048;
        values = powderImage(s->w, s->h, s->ringX, s->ringY);
    }
    s->data.setImage(values, s->w, s->h);
    ProcessSettings set;
    set.thresholdMode = mode;
    set.inSelectedBox = true;
    set.options.fit = ObjectOptions::Fit::Robust;
    ProcessRun run;
    ObjectTrack ring, spot;
    const ProcessRun::Outcome o = run.run(s->data, set, SearchRect{}, ring, spot);
    if (s->ringX == 0 && o.found) {
        s->ringX = o.object.x + o.object.r * std::cos(0.5);
        s->ringY = o.object.y + o.object.r * std::sin(0.5);
    }
    return *s;
}

// args: fit (0 "3 points", 1 "Robust"), threshold mode (0 value, 1 k x noise), place (0 whole, 1 box)
void BM_Search(benchmark::State &state)
{
    const auto mode = ProcessSettings::ThresholdMode(state.range(1));
    Subject &s = subject(mode);
    s.data.options.fit = ObjectOptions::Fit(state.range(0));
    const bool box = state.range(2) == 1;
    const double bx = box ? s.ringX - 30 : 0, by = box ? s.ringY - 30 : 0, bw = box ? 60 : 0;
    ObjectFit last{0, 0, 0, 1};
    for (auto _ : state) {
        double lastT = -1;
        s.data.searchObject(true, true, bx, by, bw, bw, 20, last, lastT);
        benchmark::DoNotOptimize(s.data.ringSum);
    }
    state.counters["candidates"] = double(s.data.candidates().size());
    state.counters["found"] = s.data.ringFound ? 1 : 0;
    state.counters["r"] = s.data.ring.r;
    state.SetLabel(std::string(state.range(0) ? "Robust" : "3 points") + (state.range(1) ? ", k x noise" : ", value 2")
                   + (box ? ", 60 px box" : ", whole image"));
}

} // namespace

BENCHMARK(BM_Search)
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"fit", "noise", "box"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

BENCHMARK_MAIN();
