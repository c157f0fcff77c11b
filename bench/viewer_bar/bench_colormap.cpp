// Rendering speed of the colour bar: an image of doubles mapped through cBar::mapValues into an RGB32
// QImage, one scan line at a time, as the viewer renders its picture. Reported as ns per pixel in the
// "ns/px" counter (wall time; the library prints it with an "s" suffix, the value is ns).
// compare_colormap.py runs this beside the numpy colour-map figure.

#include "ChCoord.h"
#include "ImgPlane.h"
#include "ProfilePlot.h"
#include "WidgetBenchMain.h"
#include "cBar.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// Detector-like counts: a smooth background with a ring, Poisson-ish noise, a few hot pixels.
std::vector<double> makeImage(int n, double &lo, double &hi)
{
    std::vector<double> v(size_t(n) * size_t(n));
    std::mt19937 rng(12345u + unsigned(n));
    std::normal_distribution<double> noise(0.0, 1.0);
    const double cx = 0.513 * n, cy = 0.479 * n, r0 = 0.31 * n;
    lo = 1e300;
    hi = -1e300;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            double lam = 12.0 + 25.0 * std::exp(-(r / (0.45 * n)) * (r / (0.45 * n))) + 50.0 *
                         std::exp(-0.5 * ((r - r0) / 3.0) * ((r - r0) / 3.0));
            double c = std::floor(lam + std::sqrt(lam) * noise(rng));
            if (c < 0)
                c = 0;
            if ((x * 7919 + y * 104729) % 100003 == 0)
                c = 60000;
            v[size_t(y) * size_t(n) + size_t(x)] = c;
            lo = std::min(lo, c);
            hi = std::max(hi, c);
        }
    }
    return v;
}

struct Fixture
{
    int n = 0;
    double lo = 0, hi = 0;
    std::vector<double> values;
    void ensure(int size)
    {
        if (n == size)
            return;
        n = size;
        values = makeImage(size, lo, hi);
    }
};

Fixture &fixture()
{
    static Fixture f;
    return f;
}

void render(const cBar &bar, const std::vector<double> &v, int n, QImage &img)
{
    for (int y = 0; y < n; ++y)
        bar.mapValues(v.data() + size_t(y) * size_t(n), n, reinterpret_cast<QRgb *>(img.scanLine(y)));
}

// The picture reused between renderings: the mapping alone.
void BM_MapValues(benchmark::State &state)
{
    const int n = int(state.range(0));
    Fixture &f = fixture();
    f.ensure(n);
    cBar bar;
    bar.newInputZmin(f.lo);
    bar.newInputZmax(f.hi);
    QImage img(n, n, QImage::Format_RGB32);
    render(bar, f.values, n, img);   // touch the pages once
    for (auto _ : state) {
        render(bar, f.values, n, img);
        benchmark::DoNotOptimize(img.constBits());
        benchmark::ClobberMemory();
    }
    const double px = double(n) * n;
    state.counters["ns/px"] = benchmark::Counter(px * double(state.iterations()) * 1e-9,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A fresh picture every time, as the viewer's rendering replaces it.
void BM_MapValuesNewImage(benchmark::State &state)
{
    const int n = int(state.range(0));
    Fixture &f = fixture();
    f.ensure(n);
    cBar bar;
    bar.newInputZmin(f.lo);
    bar.newInputZmax(f.hi);
    for (auto _ : state) {
        QImage img(n, n, QImage::Format_RGB32);
        render(bar, f.values, n, img);
        benchmark::DoNotOptimize(img.constBits());
    }
    const double px = double(n) * n;
    state.counters["ns/px"] = benchmark::Counter(px * double(state.iterations()) * 1e-9,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One value at a time through rgbOf, for comparison with the scan-line path.
void BM_RgbOfPerPixel(benchmark::State &state)
{
    const int n = int(state.range(0));
    Fixture &f = fixture();
    f.ensure(n);
    cBar bar;
    bar.newInputZmin(f.lo);
    bar.newInputZmax(f.hi);
    QImage img(n, n, QImage::Format_RGB32);
    for (auto _ : state) {
        for (int y = 0; y < n; ++y) {
            auto *line = reinterpret_cast<QRgb *>(img.scanLine(y));
            const double *src = f.values.data() + size_t(y) * size_t(n);
            for (int x = 0; x < n; ++x)
                line[x] = bar.rgbOf(src[x]);
        }
        benchmark::DoNotOptimize(img.constBits());
    }
    const double px = double(n) * n;
    state.counters["ns/px"] = benchmark::Counter(px * double(state.iterations()) * 1e-9,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// What a pointer move costs the three plots: both profiles and the value view computed and painted, on a
// 4096 x 4096 image, zoomed to its middle 1024 x 1024 (argument 1) or showing all of it (argument 0). The
// views have the sizes of the viewer's default window: the main view 969 x 465 (the picture a 465-pixel
// square in its middle), "HView" 969 x 100, "VView" 168 x 465, "ValView" 1306 x 100.
void BM_ProfilesRepaint(benchmark::State &state)
{
    const int n = 4096;
    Fixture &f = fixture();
    f.ensure(n);
    ImgPlane d, e;
    d.width = e.width = d.height = e.height = n;
    d.count = e.count = n * n;
    d.values.assign(size_t(n) * n, 20.0);
    e.values = f.values;

    const bool zoomed = state.range(0) != 0;
    const QRectF region = zoomed ? QRectF(1536, 1536, 1024, 1024) : QRectF(0, 0, n, n);
    const QRectF target(252, 0, 465, 465);
    ChCoord main;
    main.setScreenRange(target.x(), target.y() + target.height(), target.x() + target.width(), target.y());
    main.setDataRange(region.x(), region.y(), region.x() + region.width(), region.y() + region.height());

    ProfileState s;
    s.imageShown = true;
    s.smoothed2 = &d;
    s.subtracted = &e;
    s.shownRegion = region;
    s.targetRect = target;
    s.mainCoord = &main;
    s.imageMin = f.lo;
    s.imageMax = f.hi;
    s.imageWidth = n;
    s.imageHeight = n;
    const std::vector<double> &v = f.values;
    s.displayedValue = [&v, n](int x, int y) {
        return (x < 0 || y < 0 || x >= n || y >= n) ? 0.0 : v[size_t(y) * size_t(n) + size_t(x)];
    };
    s.halfSource = ProfileCurves::HalfSource::Profile;

    std::vector<double> fileValues(300);
    for (size_t i = 0; i < fileValues.size(); ++i)
        fileValues[i] = 1e6 + 1e4 * std::sin(double(i) * 0.1);
    std::vector<std::vector<double>> kept(4, fileValues);
    cBar palette;
    palette.newCBarType(12);
    ValueViewState vs;
    vs.imageShown = true;
    vs.fileValues = &fileValues;
    vs.keptLines = &kept;
    vs.currentIndex = 120;
    vs.lineColorBar = &palette;

    QImage hImg(969, 100, QImage::Format_RGB32), vImg(168, 465, QImage::Format_RGB32);
    QImage valImg(1306, 100, QImage::Format_RGB32);
    ChCoord hPlot, vPlot, valPlot;
    int move = 0;
    for (auto _ : state) {
        // Over the picture, so both profiles draw their curves.
        s.pointerX = 253 + (move * 37) % 463;
        s.pointerY = 1 + (move * 53) % 463;
        ++move;
        hImg.fill(Qt::white);
        vImg.fill(Qt::white);
        valImg.fill(Qt::white);
        QPainter ph(&hImg), pv(&vImg), pval(&valImg);
        ProfilePlot::hDraw(&ph, hImg.size(), s, hPlot);
        ProfilePlot::vDraw(&pv, vImg.size(), s, vPlot);
        ProfilePlot::valDraw(&pval, valImg.size(), vs, valPlot);
    }
}

} // namespace

BENCHMARK(BM_ProfilesRepaint)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapValues)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MapValuesNewImage)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RgbOfPerPixel)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);   // the bar is a widget
}
