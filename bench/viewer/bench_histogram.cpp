// The viewer's histogram of a 4096 x 4096 image of detector counts (with module gaps), on the linear
// and on the logarithmic scale, split over 1 thread and over every core: what opening the histogram
// adds to each image shown.
#include "ImageHistogram.h"
#include "Parallel.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace {

const std::vector<double> &image()
{
    static const std::vector<double> v = [] {
        const int n = 4096;
        std::vector<double> out(size_t(n) * n);
        std::mt19937 gen(1);
        std::poisson_distribution<int> counts(300);
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = (i % size_t(n)) % 512 >= 508 ? 0.0 : double(counts(gen));
        return out;
    }();
    return v;
}

void histogram(benchmark::State &state)
{
    const std::vector<double> &v = image();
    Parallel::setThreads(int(state.range(1)));
    for (auto _ : state) {
        const ImageHistogram h = ImageHistogram::of(v.data(), v.size(), 256, state.range(0) != 0);
        benchmark::DoNotOptimize(h.counts().data());
    }
    Parallel::setThreads(0);
}

} // namespace

// range(0): logarithmic; range(1): threads (0: every core).
BENCHMARK(histogram)->ArgNames({"log", "threads"})->Args({0, 1})->Args({0, 0})->Args({1, 1})->Args({1, 0})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
