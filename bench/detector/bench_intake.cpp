// The viewer's share of taking an image in, without sockets or files: a 2048 x 2048 32-bit image handed
// to a shown viewer (not processing) with setImage, and the repaint that follows it from the event
// loop. This is the part of BM_PanelFetch that the plain copy does not have; run under
//   valgrind --tool=callgrind bench_intake --benchmark_filter=BM_ViewerIntake/0
// it gives a repeatable instruction count.
#include "GVBase.h"
#include "RawImg.h"

#include <QApplication>
#include <QRadioButton>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

const int kSide = 2048;

// A detector-like image as the data port sends it: a 512-byte header and 32-bit unsigned pixels.
QByteArray makeImage(int n)
{
    QByteArray head = QByteArray("HEADER_BYTES=  512;\nSIZE1=") + QByteArray::number(n) + ";\nSIZE2="
                      + QByteArray::number(n) + ";\nData_type=unsigned long int;\n";
    head.append(QByteArray(512 - head.size(), ' '));
    QByteArray body(int(size_t(n) * size_t(n) * 4), Qt::Uninitialized);
    uint32_t seed = 12345;
    auto *p = reinterpret_cast<uchar *>(body.data());
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double dx = x - 0.51 * n, dy = y - 0.48 * n;
            const double ring = std::fmod(std::sqrt(dx * dx + dy * dy), n / 6.0) < 4 ? 80 : 0;
            const uint32_t v = uint32_t(20 + 10.0 * x / n + ring + (seed >> 28));
            for (int b = 0; b < 4; ++b)
                *p++ = uchar(v >> (8 * b));
        }
    return head + body;
}

// range(0) = 1: "Show Mask ( E < Th )" checked as well, so the mask overlay is asked for at every image.
void BM_ViewerIntake(benchmark::State &state)
{
    RawImg raw;
    raw.append(makeImage(kSide));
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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
