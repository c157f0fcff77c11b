// The viewer's share of taking an image in, without sockets or files: a 2048 x 2048 32-bit image handed
// to a shown viewer (not processing) with setImage, and the repaint that follows it from the event
// loop. This is the part of BM_PanelFetch that the plain copy does not have; run under
//   valgrind --tool=callgrind bench_intake --benchmark_filter=BM_ViewerIntake/0
// it gives a repeatable instruction count.
#include "DetectorImage.h"
#include "GVBase.h"
#include "RawImg.h"
#include "WidgetBenchMain.h"

#include <QApplication>
#include <QRadioButton>

#include <benchmark/benchmark.h>


namespace {

const int kSide = 2048;


// range(0) = 1: "Show Mask ( E < Th )" checked as well, so the mask overlay is asked for at every image.
void BM_ViewerIntake(benchmark::State &state)
{
    RawImg raw;
    raw.append(detectorImage(kSide));
    GVBase v;
    v.resize(1320, 926);
    v.findChild<QRadioButton *>(QStringLiteral("MaskBackground"))->setChecked(state.range(0) != 0);
    v.setImage(&raw);
    QApplication::processEvents();
    for (auto _ : state) {
        v.setImage(&raw);
        // The repaint the intake asks for, as the event loop delivers it between two images.
        QApplication::processEvents();
    }
    if (!v.imageShown())
        state.SkipWithError("the image was refused");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.totalBytes));
}

} // namespace

BENCHMARK(BM_ViewerIntake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
