// The simulator's command port while it makes a 4096 x 4096 32-bit image (64 MiB):
//  BM_GetStateWhileImageIsMade: GetImage and GetState sent in one write; the time until the
//    GetState reply arrives (the image is made on a worker meanwhile; goal: under 10 msec).
//  BM_GetStateIdle: the same round trip with nothing else to do, for comparison.
// Server and client run in one process on loopback; the client spins the event loop.
#include "ImageMaker.h"
#include "SimDetector.h"
#include "SimServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const int kSide = 4096;

template <typename F>
bool spinUntil(F done, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

struct Rig
{
    Rig()
    {
        ImageMaker::Params p;
        p.width = kSide;
        p.height = kSide;
        p.type = PixelType::ULong;
        det = std::make_unique<SimDetector>(std::make_unique<ImageMaker>(p));
        SimServer::Options o;
        o.commandPort = 0;
        o.dataPort = 0;
        server = std::make_unique<SimServer>(det.get(), o);
        QString error;
        if (!server->listen(&error))
            return;
        command.connectToHost(QHostAddress::LocalHost, server->commandPort());
        data.connectToHost(QHostAddress::LocalHost, server->dataPort());
        ok = spinUntil([&] {
            return command.state() == QAbstractSocket::ConnectedState
                   && data.state() == QAbstractSocket::ConnectedState && server->dataClients() == 1;
        });
        // Images are read and thrown away as they come.
        QObject::connect(&data, &QTcpSocket::readyRead, &data, [this] { received += data.readAll().size(); });
    }

    QByteArray roundTrip(const QByteArray &lines, int replies)
    {
        command.write(lines);
        QByteArray last;
        for (int i = 0; i < replies; ++i) {
            if (!spinUntil([&] { return command.canReadLine(); }))
                return QByteArray();
            last = command.readLine();
        }
        return last;
    }

    std::unique_ptr<SimDetector> det;
    std::unique_ptr<SimServer> server;
    QTcpSocket command, data;
    qint64 received = 0;
    bool ok = false;
};

void BM_GetStateWhileImageIsMade(benchmark::State &state)
{
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("simulator did not start");
        return;
    }
    // Fast monitoring: frames are made on request only, so each GetImage makes a new one.
    rig.roundTrip("\x02" "ExpTime/1\r\n\x02Monitor\r\n", 2);
    quint64 images = 0, early = 0;
    for (auto _ : state) {
        const qint64 before = rig.received;
        QElapsedTimer t;
        t.start();
        const QByteArray reply = rig.roundTrip("\x02GetImage///0/0\r\n\x02GetState\r\n", 2);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        if (!reply.startsWith("C/GetState/")) {
            state.SkipWithError("no GetState reply");
            break;
        }
        // Now and then the worker is done before the reply is read; those round trips measured nothing
        // of the overlap and are counted apart.
        if (rig.det->imagesPending() == 0)
            ++early;
        // The image itself, outside the timed part.
        spinUntil([&] { return rig.received - before >= qint64(kSide) * kSide * 4; });
        ++images;
    }
    rig.roundTrip("\x02StopAcq\r\n", 1);
    if (images > 0 && early == images)
        state.SkipWithError("every image was ready before GetState was answered: nothing measured");
    state.counters["images"] = double(images);
    state.counters["made_before_reply"] = double(early);
}
BENCHMARK(BM_GetStateWhileImageIsMade)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_GetStateIdle(benchmark::State &state)
{
    Rig rig;
    if (!rig.ok) {
        state.SkipWithError("simulator did not start");
        return;
    }
    for (auto _ : state) {
        if (!rig.roundTrip("\x02GetState\r\n", 1).startsWith("C/GetState/")) {
            state.SkipWithError("no GetState reply");
            break;
        }
    }
}
BENCHMARK(BM_GetStateIdle)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
