// How many new 4096 x 4096 frames vorex-sim makes per second (goal: at least 10 on the machine's
// cores), beside the one-pass maker it replaced, in the same run on the same cores:
//  BM_Frame/<exposure ms>: ImageMaker::frame of a new frame number and the file made from it.
//  BM_Pipeline: the same through ImagePipeline, as the data port asks for files (a job submitted,
//    its file delivered on the event loop).
//  BM_OnePass/<exposure ms>: the one-pass counts and pixels of the same frames and the file.
// Frames at 100 ms take one random number per pixel; at 10 ms most pixels take an exact Poisson draw,
// which is made in the order of the random stream.
#include "ImageMaker.h"
#include "ImagePipeline.h"
#include "OnePassFrames.h"
#include "SimImage.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

namespace {

constexpr int side = 4096;

ImageMaker::Params params()
{
    ImageMaker::Params p;
    p.width = side;
    p.height = side;
    p.type = PixelType::ULong;
    p.seed = 7;
    return p;
}

void BM_Frame(benchmark::State &state)
{
    ImageMaker maker(params());
    FrameMode mode;
    mode.exposureMs = double(state.range(0));
    quint64 index = 0;
    for (auto _ : state) {
        const QByteArray file = SimImg::encodeFile(maker.frame(index++, mode), QStringLiteral("now"));
        benchmark::DoNotOptimize(file.constData());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Frame)->Arg(100)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pipeline(benchmark::State &state)
{
    ImagePipeline pipeline(std::make_unique<ImageMaker>(params()));
    int delivered = 0;
    QObject::connect(&pipeline, &ImagePipeline::fileReady, [&](const QByteArray &) { ++delivered; });
    quint64 index = 0;
    for (auto _ : state) {
        ImagePipeline::Job job;
        job.index = index++;
        job.createTime = QStringLiteral("now");
        const int before = delivered;
        pipeline.submit(job);
        while (delivered == before)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_Pipeline)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OnePass(benchmark::State &state)
{
    const OnePassFrames ref(side, side, 7);
    const double exposure = double(state.range(0));
    quint64 index = 0;
    for (auto _ : state) {
        SimImage img;
        img.width = img.height = side;
        img.type = PixelType::ULong;
        img.pixels = SimImg::encodePixels(ref.counts(index++, exposure), img.type, 65535.0);
        const QByteArray file = SimImg::encodeFile(img, QStringLiteral("now"));
        benchmark::DoNotOptimize(file.constData());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_OnePass)->Arg(100)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

// One application for the whole run: the pool's threads belong to it.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
