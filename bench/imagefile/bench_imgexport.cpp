// Speed of exporting images: one 2048 x 2048 32-bit .img loaded and written as TIFF or .npy, beside a
// plain copy of the same file through memory (read it whole, write it whole), the work that any
// conversion has to do at least. "GB/s" is .img bytes per second in units of 10^9.
//
// A whole folder against cp, with the tool's process and the file system in the loop, is measured by
// convert_vs_cp.sh beside this file.

#include "DetectorImage.h"
#include "ImgExport.h"
#include "RawImg.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct Files
{
    QTemporaryDir dir;
    QString image;
    qint64 bytes = 0;

    Files()
    {
        image = dir.filePath("bench.img");
        const QByteArray content = detectorImage(2048);
        QFile f(image);
        if (f.open(QIODevice::WriteOnly))
            f.write(content);
        bytes = content.size();
    }
};

Files &files()
{
    static Files f;
    return f;
}

void BM_LoadAndWrite(benchmark::State &state)
{
    const auto format = ImgExport::Format(state.range(0));
    Files &f = files();
    const QString out = f.dir.filePath("out." + ImgExport::suffix(format));
    RawImg img;   // reused, as vorex-img does for a folder
    for (auto _ : state) {
        img.loadFile(f.image);
        QString error;
        if (!ImgExport::write(img, out, format, &error)) {
            state.SkipWithError(error.toLocal8Bit().constData());
            break;
        }
    }
    state.counters["GB/s"] = benchmark::Counter(double(f.bytes) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(format == ImgExport::Format::Tiff ? "tiff" : "npy");
}

void BM_PlainCopy(benchmark::State &state)
{
    Files &f = files();
    const QString out = f.dir.filePath("copy.img");
    QByteArray buffer;
    for (auto _ : state) {
        QFile in(f.image);
        in.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        buffer.resize(int(in.size()));
        in.read(buffer.data(), buffer.size());
        QFile copy(out);
        copy.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered);
        copy.write(buffer);
    }
    state.counters["GB/s"] = benchmark::Counter(double(f.bytes) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

BENCHMARK(BM_LoadAndWrite)->Arg(int(ImgExport::Format::Tiff))->Arg(int(ImgExport::Format::Npy))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
