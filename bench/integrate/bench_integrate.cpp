// Times the 1D integration of a 2048² and a 4096² detector image with a plan already made (warm),
// and the making of a plan for a new geometry, at the options compare.sh gives the peer too:
// 2000 bins in 2θ, bounding-box splitting, solid angle, polarization 0.95, a mask of gaps.
//   bench_integrate [--benchmark_filter=...]
#include "Corrections.h"
#include "Geometry.h"
#include "IntegrationPlan.h"
#include "Integrator1D.h"
#include "Parallel.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>

namespace {

// The geometry of compare.sh's peer script, for an n x n detector of 75 µm pixels.
PoniFile poniFor(int n, double shift = 0)
{
    PoniFile p;
    p.version = 2;
    p.distance = 0.2 + shift;
    p.pixel1 = p.pixel2 = 75e-6;
    p.poni1 = 0.47 * n * 75e-6;
    p.poni2 = 0.52 * n * 75e-6;
    p.rot1 = 0.02;
    p.rot2 = -0.015;
    p.rot3 = 0.0;
    p.wavelength = 1e-10;
    return p;
}

IntegrationOptions options()
{
    IntegrationOptions o;
    o.bins = 2000;
    o.split = IntegrationOptions::Split::BBox;
    o.solidAngle = true;
    o.polarization = true;
    o.polarizationFactor = 0.95;
    return o;
}

// Module gaps every 256 pixels, 4 wide, the mask the peer gets too.
std::shared_ptr<PixelArrayFile> maskFor(int n)
{
    auto m = std::make_shared<PixelArrayFile>();
    m->width = m->height = n;
    m->values.assign(size_t(n) * n, 0.0f);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (x % 256 >= 252 || y % 256 >= 252)
                m->values[size_t(y) * n + x] = 1;
    return m;
}

// Rings on a sloping background with some noise, as the peer's.
std::vector<double> imageFor(int n)
{
    std::vector<double> v(size_t(n) * n);
    uint32_t seed = 29;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double dx = x - 0.52 * n, dy = y - 0.47 * n;
            const double r = std::sqrt(dx * dx + dy * dy);
            v[size_t(y) * n + x] = 100 + 0.01 * x + 500 * std::exp(-std::pow(std::fmod(r, n / 7.0) - 20, 2) / 8)
                                   + (seed >> 26);
        }
    return v;
}

struct Subject
{
    std::vector<double> values;
    std::vector<float> floats;
    Corrections corrections;
    std::shared_ptr<const IntegrationPlan> plan;
};

Subject &subject(int n)
{
    static std::map<int, std::unique_ptr<Subject>> all;
    auto &s = all[n];
    if (!s) {
        s = std::make_unique<Subject>();
        s->values = imageFor(n);
        s->floats.assign(s->values.begin(), s->values.end());
        s->corrections.set(Corrections::Mask, maskFor(n));
        QString error;
        s->plan = IntegrationPlan::build(Geometry(poniFor(n)), n, n, options(), s->corrections, &error);
    }
    return *s;
}

void BM_Integrate(benchmark::State &state)
{
    const int n = int(state.range(0));
    Subject &s = subject(n);
    Integrator1D integrator;
    for (auto _ : state) {
        Pattern p = integrator.integrate(*s.plan, s.values.data());
        benchmark::DoNotOptimize(p.intensity.data());
    }
    state.counters["threads"] = Parallel::threads();
}

void BM_IntegrateFloat(benchmark::State &state)
{
    const int n = int(state.range(0));
    Subject &s = subject(n);
    Integrator1D integrator;
    for (auto _ : state) {
        Pattern p = integrator.integrate(*s.plan, s.floats.data());
        benchmark::DoNotOptimize(p.intensity.data());
    }
}

// A new geometry each time (the distance moves by a micrometre), so nothing can be reused.
void BM_NewGeometry(benchmark::State &state)
{
    const int n = int(state.range(0));
    Subject &s = subject(n);
    int k = 0;
    for (auto _ : state) {
        QString error;
        auto plan = IntegrationPlan::build(Geometry(poniFor(n, 1e-6 * ++k)), n, n, options(), s.corrections, &error);
        benchmark::DoNotOptimize(plan.get());
    }
}

} // namespace

BENCHMARK(BM_Integrate)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IntegrateFloat)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_NewGeometry)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
