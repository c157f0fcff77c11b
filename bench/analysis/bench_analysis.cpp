// Times each step of the processing chain and the whole run of one image (without painting) at the
// viewer's defaults, level 3, on every .img in a folder (the peers' script writes synthetic detector
// images there, bench_frames the simulator's frames):
//   ANALYSIS_IMAGES=DIR bench_analysis
// Counters: peak resident memory of the process (peakRSS_MB), the threads the work is split for, the
// share of pixels in groups, and what the groups hold (groupMB).
#include "ImgData.h"
#include "Parallel.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>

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
    double stepMs[5] = {-1, -1, -1, -1, -1};   // the box steps' shares of their one pass, when it ran

    void chain()
    {
        ImgData &d = *data;
        // As a processing run does: the box steps in one pass where it can.
        double ms[5];
        if (!d.boxSteps(Smooth, AreaMin, Smooth2, Factor, &Threshold, ms)) {
            d.boxMean(d.orig, d.smoothed, Smooth);
            d.boxMin(d.smoothed, d.areaMin, AreaMin);
            d.boxMean(d.areaMin, d.smoothed2, Smooth2);
            d.subtract(Factor);
            d.threshold(Threshold);
        }
        d.makeGroups();
        search();
    }
    void search()
    {
        // "a Ring", "near by Last Object", no region drawn: the first run searches the whole image.
        data->searchObject(true, false, 0, 0, 0, 0, Thickness, lastRing, lastRingThickness);
    }
};

std::string imageDir()
{
    const char *dir = std::getenv("ANALYSIS_IMAGES");
    return dir ? dir : ".";
}

Subject &subject(const std::string &name)
{
    static std::map<std::string, Subject> subjects;
    Subject &s = subjects[name];
    if (!s.ok) {
        const std::string path = imageDir() + "/" + name + ".img";
        std::vector<double> values;
        int w = 0, h = 0;
        if (!loadImage(path, values, w, h)) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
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

void report(benchmark::State &state, const Subject &s)
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["peakRSS_MB"] = double(ru.ru_maxrss) / 1024.0;
    state.counters["threads"] = Parallel::threads();
    size_t fg = 0;
    for (const auto &g : s.data->groups)
        fg += g.size();
    state.counters["foreground_pct"] = 100.0 * double(fg) / double(std::max(1, s.data->width * s.data->height));
    state.counters["groupMB"] = double(s.data->retainedGroupBytes()) / (1 << 20);
    state.counters["ringX"] = s.data->ring.x;
    state.counters["ringR"] = s.data->ring.r;
    state.counters["ringSum"] = s.data->ringSum;
    if (s.stepMs[0] >= 0) {
        const char *names[5] = {"B_ms", "C_ms", "D_ms", "E_ms", "F_ms"};
        for (int i = 0; i < 5; ++i)
            state.counters[names[i]] = s.stepMs[i];
    }
}

using Step = void (*)(Subject &);

void runStep(benchmark::State &state, const std::string &image, Step step)
{
    Subject &s = subject(image);
    s.stepMs[0] = -1;
    for (auto _ : state) {
        step(s);
        benchmark::ClobberMemory();
    }
    report(state, s);
}

const struct
{
    const char *name;
    Step step;
} Steps[] = {
    {"boxMeanB", [](Subject &s) { s.data->boxMean(s.data->orig, s.data->smoothed, Smooth); }},
    {"boxMinC", [](Subject &s) { s.data->boxMin(s.data->smoothed, s.data->areaMin, AreaMin); }},
    {"boxMeanD", [](Subject &s) { s.data->boxMean(s.data->areaMin, s.data->smoothed2, Smooth2); }},
    {"subtractE", [](Subject &s) { s.data->subtract(Factor); }},
    {"thresholdF", [](Subject &s) { s.data->threshold(Threshold); }},
    // B to F in one pass, as a run takes them.
    {"boxSteps", [](Subject &s) { s.data->boxSteps(Smooth, AreaMin, Smooth2, Factor, &Threshold, s.stepMs); }},
    {"label", [](Subject &s) { s.data->makeGroups(); }},
    // The labelling on one thread (below level 3): what is left when every other core is busy.
    {"labelOneThread", [](Subject &s) {
         s.data->level = 2;
         s.data->makeGroups();
         s.data->level = 3;
     }},
    {"ringSearch", [](Subject &s) { s.search(); }},
    {"ringBand", [](Subject &s) { s.data->integrateRing(Thickness, s.data->ring); }},
    {"reProcess", [](Subject &s) { s.chain(); }},
};

} // namespace

// One benchmark per step and image (every .img in ANALYSIS_IMAGES): BM_<step>/<image>. Wall-clock time
// is what the user waits; the CPU column counts every thread.
int main(int argc, char **argv)
{
    std::vector<std::string> images;
    if (DIR *d = opendir(imageDir().c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string f = e->d_name;
            if (f.size() > 4 && f.compare(f.size() - 4, 4, ".img") == 0)
                images.push_back(f.substr(0, f.size() - 4));
        }
        closedir(d);
    }
    std::sort(images.begin(), images.end());
    if (images.empty()) {
        std::fprintf(stderr, "no .img in %s (ANALYSIS_IMAGES; write them with bench/analysis/peers.py write DIR)\n",
                     imageDir().c_str());
        return 1;
    }
    for (const std::string &image : images)
        for (const auto &st : Steps)
            benchmark::RegisterBenchmark((std::string("BM_") + st.name + "/" + image).c_str(),
                                         [image, step = st.step](benchmark::State &state) { runStep(state, image, step); })
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime()
                ->MeasureProcessCPUTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
