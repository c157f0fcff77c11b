// Speed of the image reader: loadFile plus pixelValues for 2048 x 2048 and 4096 x 4096 images of
// each pixel type, beside a plain read of the same file into memory, and the data-port assembly of
// an image arriving in 64 KiB pieces.
//
// Counters: "ns/px" is nanoseconds per pixel (the library prints an "s" suffix; the value is ns),
// "GB/s" is file bytes per second in units of 10^9. "Reused" keeps one reader across iterations as
// a viewer does while it steps through files; "Fresh" makes a new reader for every image, so every
// iteration pays for new memory like a one-shot script does.
//
// RAWIMG_BENCH_FILE=path adds the same measurements on that file (compare.sh uses this).

#include "RawImg.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>

namespace {

struct Type
{
    const char *name;
    const char *headerName;
    int bytes;
};

const Type kTypes[] = {
    {"u16", "unsigned short int", 2},
    {"u32", "unsigned long int", 4},
    {"f32", "float IEEE", 4},
};

// Counts around 40 with a few hot pixels, written once per type and size.
QByteArray makeFile(const Type &type, int n)
{
    QByteArray header = "{\nHEADER_BYTES=  512;\nSIZE1=" + QByteArray::number(n) + ";\nSIZE2="
        + QByteArray::number(n) + ";\nData_type=" + type.headerName + ";\n}\n";
    header += QByteArray(512 - header.size(), ' ');
    QByteArray bytes = header;
    bytes.resize(512 + n * n * type.bytes);
    std::minstd_rand rng(777u + unsigned(n));
    char *p = bytes.data() + 512;
    for (qint64 i = 0; i < qint64(n) * n; ++i) {
        const int c = (i % 65521 == 0) ? 60000 : 20 + int(rng() % 41);
        if (type.bytes == 2) {
            qToLittleEndian(quint16(c), p + i * 2);
        } else if (type.headerName[0] == 'u') {
            qToLittleEndian(quint32(c), p + i * 4);
        } else {
            const float f = float(c) * 0.5f - 3.0f;
            quint32 bits;
            std::memcpy(&bits, &f, 4);
            qToLittleEndian(bits, p + i * 4);
        }
    }
    return bytes;
}

QTemporaryDir &scratch()
{
    static QTemporaryDir dir;
    return dir;
}

QString fileFor(const Type &type, int n)
{
    static std::map<std::string, QString> made;
    const std::string key = std::string(type.name) + "_" + std::to_string(n);
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    const QString path = scratch().filePath(QString::fromStdString(key) + ".img");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(makeFile(type, n)) < 0)
        std::abort();
    return made[key] = path;
}

void setCounters(benchmark::State &state, qint64 pixels, qint64 fileBytes)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * fileBytes);
    state.counters["ns/px"] = benchmark::Counter(double(pixels) / 1e9,
                                                 benchmark::Counter::kIsIterationInvariantRate
                                                     | benchmark::Counter::kInvert);
    state.counters["GB/s"] = benchmark::Counter(double(fileBytes) / 1e9,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void loadAndConvert(benchmark::State &state, const QString &path, bool fresh)
{
    // One untimed round: the file into the page cache, and the kept reader into its steady state.
    auto kept = std::make_unique<RawImg>();
    double lo0, hi0;
    kept->loadFile(path);
    kept->pixelValues(lo0, hi0);
    if (fresh)
        kept.reset();
    qint64 pixels = 0;
    for (auto _ : state) {
        std::unique_ptr<RawImg> own = fresh ? std::make_unique<RawImg>() : nullptr;
        RawImg &img = fresh ? *own : *kept;
        if (!img.loadFile(path) || !img.isComplete()) {
            state.SkipWithError("image did not load");
            return;
        }
        double lo, hi;
        const std::vector<double> &v = img.pixelValues(lo, hi);
        benchmark::DoNotOptimize(v.data());
        benchmark::DoNotOptimize(lo);
        benchmark::DoNotOptimize(hi);
        pixels = qint64(v.size());
    }
    setCounters(state, pixels, QFile(path).size());
}

// The file's bytes into memory with one read: into a buffer kept across iterations (the floor of
// any reader), or into a new buffer every time (what a one-shot read pays for fresh pages).
void plainRead(benchmark::State &state, const QString &path, bool fresh)
{
    const qint64 size = QFile(path).size();
    QByteArray kept;
    kept.resize(int(size));
    for (auto _ : state) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
            state.SkipWithError("cannot open");
            return;
        }
        QByteArray own;
        if (fresh)
            own.resize(int(size));
        QByteArray &bytes = fresh ? own : kept;
        if (f.read(bytes.data(), size) != size) {
            state.SkipWithError("short read");
            return;
        }
        benchmark::DoNotOptimize(bytes.data());
    }
    setCounters(state, (size - 512) / 4, size);
}

// Conversion alone on a reader that already holds the image.
void convertOnly(benchmark::State &state, const QString &path)
{
    RawImg img;
    img.loadFile(path);
    qint64 pixels = 0;
    for (auto _ : state) {
        double lo, hi;
        const std::vector<double> &v = img.pixelValues(lo, hi);
        benchmark::DoNotOptimize(v.data());
        pixels = qint64(v.size());
    }
    setCounters(state, pixels, QFile(path).size());
}

const Type &typeArg(const benchmark::State &state)
{
    return kTypes[state.range(0)];
}

void BM_LoadConvertReused(benchmark::State &state)
{
    loadAndConvert(state, fileFor(typeArg(state), int(state.range(1))), false);
    state.SetLabel(typeArg(state).name);
}

void BM_LoadConvertFresh(benchmark::State &state)
{
    loadAndConvert(state, fileFor(typeArg(state), int(state.range(1))), true);
    state.SetLabel(typeArg(state).name);
}

void BM_ConvertOnly(benchmark::State &state)
{
    convertOnly(state, fileFor(typeArg(state), int(state.range(1))));
    state.SetLabel(typeArg(state).name);
}

void BM_PlainRead(benchmark::State &state)
{
    plainRead(state, fileFor(typeArg(state), int(state.range(1))), false);
    state.SetLabel(typeArg(state).name);
}

void BM_PlainReadFresh(benchmark::State &state)
{
    plainRead(state, fileFor(typeArg(state), int(state.range(1))), true);
    state.SetLabel(typeArg(state).name);
}

void sizesAndTypes(benchmark::internal::Benchmark *b)
{
    for (int n : {2048, 4096})
        for (int t = 0; t < 3; ++t)
            b->Args({t, n});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_LoadConvertReused)->Apply(sizesAndTypes);
BENCHMARK(BM_LoadConvertFresh)->Apply(sizesAndTypes);
BENCHMARK(BM_ConvertOnly)->Apply(sizesAndTypes);
// A 512 x 512 image stays in the caches: the conversion without waiting for memory.
BENCHMARK(BM_ConvertOnly)->Args({0, 512})->Args({1, 512})->Args({2, 512})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRead)->Apply(sizesAndTypes);
BENCHMARK(BM_PlainReadFresh)->Apply(sizesAndTypes);

// A 4096 x 4096 16-bit image arriving on the data port in 64 KiB pieces, cut off when complete.
void BM_StreamAssemble(benchmark::State &state)
{
    const Type &type = kTypes[0];
    QFile f(fileFor(type, 4096));
    if (!f.open(QIODevice::ReadOnly))
        std::abort();
    const QByteArray image = f.readAll();
    const int piece = int(state.range(0));
    for (auto _ : state) {
        RawImg img;
        for (int pos = 0; pos < image.size(); pos += piece)
            img.append(QByteArray::fromRawData(image.constData() + pos, std::min(piece, image.size() - pos)));
        if (!img.isComplete()) {
            state.SkipWithError("image did not complete");
            return;
        }
        benchmark::DoNotOptimize(img.buffer.constData());
    }
    setCounters(state, qint64(4096) * 4096, image.size());
}
BENCHMARK(BM_StreamAssemble)->Arg(64 * 1024)->Arg(1460)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64 MiB of pixel-like bytes with line feeds but no header key, in 64 KiB pieces: what a stream
// that never finds its header costs per piece.
void BM_StreamWithoutHeader(benchmark::State &state)
{
    QByteArray junk(64 * 1024 * 1024, '\0');
    std::mt19937 rng(99);
    for (char &c : junk)
        c = char(rng() & 0xff);
    const int piece = 64 * 1024;
    for (auto _ : state) {
        RawImg img;
        for (int pos = 0; pos < junk.size(); pos += piece)
            img.append(QByteArray::fromRawData(junk.constData() + pos, piece));
        if (!img.headerPending)
            state.SkipWithError("found a header in noise");
        benchmark::DoNotOptimize(img.buffer.constData());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * junk.size());
    state.counters["us/piece"] = benchmark::Counter(double(junk.size() / piece) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate
                                                        | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamWithoutHeader)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (const char *file = std::getenv("RAWIMG_BENCH_FILE")) {
        const QString path = QString::fromLocal8Bit(file);
        benchmark::RegisterBenchmark("File/LoadConvertReused",
                                     [path](benchmark::State &s) { loadAndConvert(s, path, false); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("File/LoadConvertFresh",
                                     [path](benchmark::State &s) { loadAndConvert(s, path, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("File/PlainRead", [path](benchmark::State &s) { plainRead(s, path, false); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark("File/PlainReadFresh",
                                     [path](benchmark::State &s) { plainRead(s, path, true); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
