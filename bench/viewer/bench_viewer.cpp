// Rendering the viewer's picture and repainting the viewer after a pointer move, on square images of
// 2048 and 4096 pixels a side, showing the whole image or a zoomed quarter of its side (1024 x 1024 of
// 4096). The move repaint must not render the picture again; the benchmark fails if it does. Rendering
// under each colour scale runs beside the linear one, so that their ratio comes from one run, and the
// percentile range of a 4096 x 4096 image is measured on whole numbers and on floats.
#include "ChCoord.h"
#include "DetectorImage.h"
#include "DisplayRange.h"
#include "GVBase.h"
#include "GView.h"
#include "RawImg.h"
#include "ViewGeometry.h"
#include "WidgetBenchMain.h"
#include "cBar.h"

#include <QApplication>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace {


// A left-button drag over the main view from one image pixel to another, which zooms into the rectangle
// they span.
void dragZoom(GVBase *v, QPointF from, QPointF to)
{
    GView *mv = v->findChild<GView *>(QStringLiteral("MView"));
    const ChCoord &c = v->mainCoord();
    const QPointF a(c.toScreenX(from.x() + 0.5), c.toScreenY(from.y() + 0.5));
    const QPointF b(c.toScreenX(to.x() + 0.5), c.toScreenY(to.y() + 0.5));
    QMouseEvent press(QEvent::MouseButtonPress, a, QPointF(mv->mapToGlobal(a.toPoint())), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(mv, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, b, QPointF(mv->mapToGlobal(b.toPoint())), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(mv, &release);
    QApplication::processEvents();
    mv->repaint();   // the new region's placement
}

// One viewer per size and zoom, kept across benchmark repetitions; main() drops them before the
// application object goes away.
std::map<std::pair<int, bool>, std::unique_ptr<GVBase>> viewers;
std::map<int, std::unique_ptr<RawImg>> raws;

GVBase *viewerFor(int n, bool zoomed = false)
{
    auto &v = viewers[{n, zoomed}];
    if (!v) {
        auto &raw = raws[n];
        if (!raw) {
            raw = std::make_unique<RawImg>();
            raw->append(detectorImage(n));
        }
        v = std::make_unique<GVBase>();
        v->resize(1320, 926);
        v->setImage(raw.get());
        QApplication::processEvents();
        if (zoomed)
            dragZoom(v.get(), QPointF(3 * n / 8, 3 * n / 8), QPointF(5 * n / 8, 5 * n / 8));
    }
    return v.get();
}

void BM_PaintImage(benchmark::State &state)
{
    const int n = int(state.range(0));
    GVBase *v = viewerFor(n);
    for (auto _ : state) {
        v->paintImage();
        benchmark::DoNotOptimize(v->picture().constBits());
    }
    state.counters["ns_per_px"] = benchmark::Counter(double(n) * n, benchmark::Counter::kIsIterationInvariantRate
                                                                        | benchmark::Counter::kInvert);
}

// Rendering under a colour scale (range(1): 0 linear, 1 square root, 2 logarithmic), the rest as
// BM_PaintImage. The bar is put back to linear afterwards for the other benchmarks.
void BM_PaintImageScale(benchmark::State &state)
{
    const int n = int(state.range(0));
    GVBase *v = viewerFor(n);
    v->colorBar()->setScale(int(state.range(1)));
    for (auto _ : state) {
        v->paintImage();
        benchmark::DoNotOptimize(v->picture().constBits());
    }
    v->colorBar()->setScale(cBar::Linear);
    state.SetLabel(state.range(1) == 0 ? "linear" : state.range(1) == 1 ? "square root" : "logarithmic");
}

// The detector image's whole numbers (integers) or the same values as floats, with a little noise and
// some NaN.
std::vector<double> percentileImage(int n, bool integers, double &mn, double &mx)
{
    RawImg raw;
    raw.append(detectorImage(n));
    std::vector<double> values;
    raw.pixelValuesInto(values, mn, mx);
    if (!integers) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> noise(-0.5, 0.5);
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = i % 4099 == 0 ? std::nan("") : values[i] + noise(rng);
    }
    return values;
}

// The lower and upper percentile (0.5 and 99.5 %) of an n x n image of whole numbers (range(1) = 1) or
// floats (range(1) = 0), which is what the Percentile range adds to a new image: the range of the finite
// values that it starts from is taken for every image whatever the range mode (BM_FiniteExtent; for
// whole numbers it comes with the conversion).
void BM_Percentiles(benchmark::State &state)
{
    const int n = int(state.range(0));
    const bool integers = state.range(1) != 0;
    double mn = 0, mx = 0;
    const std::vector<double> values = percentileImage(n, integers, mn, mx);
    const FiniteExtent e = integers ? FiniteExtent{mn, mx, 0, true}
                                    : DisplayRange::finiteExtent(values.data(), values.size());
    DisplayRange range;
    double lo = 0, hi = 0;
    for (auto _ : state) {
        range.percentiles(values.data(), values.size(), e, integers, 0.5, 99.5, lo, hi);
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
    }
    state.SetLabel((integers ? "whole numbers: " : "floats with NaN: ") + std::to_string(lo) + " .. "
                   + std::to_string(hi));
}

// The range of the finite values of a float image and the count of the others, taken for every new
// float image.
void BM_FiniteExtent(benchmark::State &state)
{
    double mn = 0, mx = 0;
    const std::vector<double> values = percentileImage(int(state.range(0)), false, mn, mx);
    FiniteExtent e;
    for (auto _ : state) {
        e = DisplayRange::finiteExtent(values.data(), values.size());
        benchmark::DoNotOptimize(e);
    }
    state.SetLabel(std::to_string(e.min) + " .. " + std::to_string(e.max) + ", " + std::to_string(e.nonFinite)
                   + " NaN");
}

// A pointer move and the repaint that follows it. The repaint goes through the window's backing store,
// so the profile and value views that the move dirtied are painted in it too; with range(1) = 0 they
// are hidden, which leaves the main view's own share. range(2) = 1 zooms into the middle quarter of each
// side first. The pointer wanders over the picture, so both profiles draw their curves on every move.
void BM_MoveRepaint(benchmark::State &state)
{
    const int n = int(state.range(0));
    const bool plots = state.range(1) != 0;
    const bool zoomed = state.range(2) != 0;
    GVBase *v = viewerFor(n, zoomed);
    for (const char *name : {"HView", "VView", "ValView"})
        v->findChild<QWidget *>(QLatin1String(name))->setVisible(plots);
    QApplication::processEvents();
    GView *mv = v->findChild<GView *>(QStringLiteral("MView"));
    mv->repaint();
    const RectD shown = v->zoomState().shownRegion;
    if (zoomed && !(shown.w < n && shown.h < n)) {
        state.SkipWithError("the drag did not zoom");
        return;
    }
    state.SetLabel(QStringLiteral("%1x%2 shown").arg(shown.w).arg(shown.h).toStdString());
    const RectD t = v->targetRect();
    const int tw = std::max(1, int(t.w) - 2), th = std::max(1, int(t.h) - 2);
    const uint64_t renders = v->renderCount();
    int i = 0;
    for (auto _ : state) {
        const QPoint pos(int(t.x) + 1 + (i * 37) % tw, int(t.y) + 1 + (i * 53) % th);
        ++i;
        QMouseEvent e(QEvent::MouseMove, QPointF(pos), QPointF(mv->mapToGlobal(pos)), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QApplication::sendEvent(mv, &e);
        mv->repaint();
    }
    if (v->renderCount() != renders)
        state.SkipWithError("a pointer move rendered the picture again");
}

} // namespace

// One row of 4096 detector values mapped to colours on one core under each scale (range(0): 0 linear,
// 1 square root, 2 logarithmic, as in BM_PaintImageScale): the work per pixel without the threads and
// memory traffic of a whole picture, so that the ratio of the scales holds on a busy machine too.
void BM_MapValues(benchmark::State &state)
{
    const int n = 4096;
    RawImg raw;
    raw.append(detectorImage(n));
    std::vector<double> values;
    double mn = 0, mx = 0;
    raw.pixelValuesInto(values, mn, mx);
    cBar bar;
    bar.setRange(mn, mx);
    bar.setSmallestPositive(std::max(1.0, mn));
    bar.setScale(int(state.range(0)));
    bar.prepareScale();
    std::vector<QRgb> out(size_t(n), 0u);
    int row = 0;
    for (auto _ : state) {
        bar.mapValues(values.data() + size_t(row) * size_t(n), n, out.data());
        benchmark::DoNotOptimize(out.data());
        row = (row + 1) % 64;
    }
    state.counters["ns_per_px"] = benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate
                                                                    | benchmark::Counter::kInvert);
    state.SetLabel(state.range(0) == 0 ? "linear" : state.range(0) == 1 ? "square root" : "logarithmic");
}

BENCHMARK(BM_PaintImage)->Arg(2048)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintImageScale)
    ->ArgNames({"size", "scale"})
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Args({4096, 2})
    ->Args({4096, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Percentiles)
    ->ArgNames({"size", "integers"})
    ->Args({4096, 1})
    ->Args({4096, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MapValues)->ArgName("scale")->Arg(0)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FiniteExtent)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MoveRepaint)
    ->ArgNames({"size", "plots", "zoomed"})
    ->Args({2048, 1, 0})
    ->Args({4096, 1, 0})
    ->Args({4096, 1, 1})
    ->Args({2048, 0, 0})
    ->Args({4096, 0, 0})
    ->Args({4096, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv, [] {
        viewers.clear();
        raws.clear();
    });
}
