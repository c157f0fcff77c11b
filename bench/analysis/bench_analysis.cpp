// Times each step of the processing chain and the whole run of one image (without painting) at the
// viewer's defaults, level 3, on the synthetic detector images that the peer script writes:
//   ANALYSIS_IMAGES=DIR bench_analysis        (DIR/anchor_2048.img and DIR/anchor_4096.img)
// The peak resident memory of the process is reported as the counter peakRSS_MB.
#include "ImgData.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

// The viewer's defaults.
constexpr int Smooth = 5, AreaMin = 10, Smooth2 = 5;
constexpr double Factor = 1, Threshold = 2, Thickness = 20;

// Reads the peer script's images: a 512-byte text header with SIZE1 and SIZE2, then little-endian
// unsigned 32-bit pixels.
bool loadImage(const std::string &path, std::vector<double> &values, int &w, int &h)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    char header[512];
    if (!in.read(header, sizeof header))
        return false;
    const std::string text(header, sizeof header);
    auto field = [&text](const char *key) {
        const size_t at = text.find(key);
        return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::strlen(key));
    };
    w = field("SIZE1=");
    h = field("SIZE2=");
    if (w <= 0 || h <= 0 || text.find("HEADER_BYTES=  512") == std::string::npos)
        return false;
    std::vector<uint32_t> raw(size_t(w) * size_t(h));
    if (!in.read(reinterpret_cast<char *>(raw.data()), std::streamsize(raw.size() * 4)))
        return false;
    values.assign(raw.begin(), raw.end());
    return true;
}

// One viewer's analysis state per image size, kept for all benchmarks, with its last ring as the
// viewer keeps it between runs.
struct Subject
{
    std::unique_ptr<ImgData> data = std::make_unique<ImgData>();
    ObjectFit lastRing{0, 0, 0, 1};
    double lastRingThickness = -1;
    bool ok = false;

    void chain()
    {
        ImgData &d = *data;
        d.boxMean(d.orig, d.smoothed, Smooth);
        d.boxMin(d.smoothed, d.areaMin, AreaMin);
        d.boxMean(d.areaMin, d.smoothed2, Smooth2);
        d.subtract(Factor);
        d.threshold(Threshold);
        d.makeGroups();
        search();
    }
    void search()
    {
        // "a Ring", "near by Last Object", no region drawn: the first run searches the whole image.
        data->searchObject(true, false, 0, 0, 0, 0, Thickness, lastRing, lastRingThickness);
    }
};

Subject &subject(int n)
{
    static std::map<int, Subject> subjects;
    Subject &s = subjects[n];
    if (!s.ok) {
        const char *dir = std::getenv("ANALYSIS_IMAGES");
        const std::string path = std::string(dir ? dir : ".") + "/anchor_" + std::to_string(n) + ".img";
        std::vector<double> values;
        int w = 0, h = 0;
        if (!loadImage(path, values, w, h)) {
            std::fprintf(stderr, "cannot read %s (write it with: peers.py write DIR)\n", path.c_str());
            std::exit(1);
        }
        s.data->level = 3;
        s.data->subtractFromSmoothed = true;
        s.data->setImage(values, w, h);
        s.chain();   // fills every plane once, as the run before this one would have
        s.ok = true;
    }
    return s;
}

void report(benchmark::State &state)
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peakRSS_MB"] = double(ru.ru_maxrss) / 1024.0;

}

template <typename Step>
void runStep(benchmark::State &state, Step step)
{
    Subject &s = subject(int(state.range(0)));
    for (auto _ : state) {
        step(s);
        benchmark::ClobberMemory();
    }
    report(state);
}

void BM_boxMeanB(benchmark::State &st) { runStep(st, [](Subject &s) { s.data->boxMean(s.data->orig, s.data->smoothed, Smooth); }); }
void BM_boxMinC(benchmark::State &st) { runStep(st, [](Subject &s) { s.data->boxMin(s.data->smoothed, s.data->areaMin, AreaMin); }); }
void BM_boxMeanD(benchmark::State &st) { runStep(st, [](Subject &s) { s.data->boxMean(s.data->areaMin, s.data->smoothed2, Smooth2); }); }
void BM_subtractE(benchmark::State &st) { runStep(st, [](Subject &s) { s.data->subtract(Factor); }); }
void BM_thresholdF(benchmark::State &st) { runStep(st, [](Subject &s) { s.data->threshold(Threshold); }); }
void BM_label(benchmark::State &st) { runStep(st, [](Subject &s) { s.data->makeGroups(); }); }
// The labelling on one thread (below level 3): what is left when the other core is busy elsewhere.
void BM_labelOneThread(benchmark::State &st)
{
    runStep(st, [](Subject &s) {
        s.data->level = 2;
        s.data->makeGroups();
        s.data->level = 3;
    });
}
void BM_ringSearch(benchmark::State &st) { runStep(st, [](Subject &s) { s.search(); }); }
void BM_ringBand(benchmark::State &st) { runStep(st, [](Subject &s) { s.data->integrateRing(Thickness, s.data->ring); }); }
void BM_reProcess(benchmark::State &st) { runStep(st, [](Subject &s) { s.chain(); }); }

} // namespace

// Wall-clock time is what the user waits; the CPU column counts both threads.
#define ANALYSIS_BENCH(fn) \
    BENCHMARK(fn)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()
ANALYSIS_BENCH(BM_boxMeanB);
ANALYSIS_BENCH(BM_boxMinC);
ANALYSIS_BENCH(BM_boxMeanD);
ANALYSIS_BENCH(BM_subtractE);
ANALYSIS_BENCH(BM_thresholdF);
ANALYSIS_BENCH(BM_label);
ANALYSIS_BENCH(BM_labelOneThread);
ANALYSIS_BENCH(BM_ringSearch);
ANALYSIS_BENCH(BM_ringBand);
ANALYSIS_BENCH(BM_reProcess);

BENCHMARK_MAIN();
