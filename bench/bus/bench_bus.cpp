// Bus speed: how many received lines per second the node parses and dispatches, and how long an
// IsBusy request takes from a client connection through corva-server to a node and back.
#include "BusClient.h"
#include "Corva.h"
#include "KeyFile.h"
#include "SMsg.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// A mix of what reaches a node: requests with and without parameters and sub-names, replies and
// events passed on by the server, and a word not in the table.
const QList<QByteArray> &sampleLines()
{
    static const QList<QByteArray> lines = {
        "Client>qVorex GetExpTime\n",
        "Client.ui>qVorex.det SetExpTime 100\n",
        "Client>qVorex IsBusy\n",
        "Client>qVorex Snap 100 1\n",
        "Client>qVorex SetBaseName /data/run12/sample_a\n",
        "Client>qVorex GetState 3\n",
        "qVorex>Client @IsBusy 0\n",
        "other>System _ChangedIsBusy 1\n",
        "Client>qVorex GetValue\n",
        "Client>qVorex NotACommand 1 2\n",
    };
    return lines;
}

void BM_Parse(benchmark::State &state)
{
    const QList<QByteArray> &lines = sampleLines();
    QList<QString> texts;
    for (const QByteArray &line : lines)
        texts << SMsg::decode(line.simplified());
    SMsg msg;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(msg.parse(texts.at(i)));
        i = (i + 1) % texts.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("lines");
}
BENCHMARK(BM_Parse);

void BM_ParseAndDispatch(benchmark::State &state)
{
    // The node's path for one received line: simplify, decode, parse, dispatch to a connected slot.
    Corva node(QStringLiteral("127.0.0.1"), QStringLiteral("1"), QStringLiteral("/nonexistent/bench"),
               QStringLiteral("qVorex"));
    long handled = 0;
    const auto count = [&handled](const SMsg &) { ++handled; };
    QObject::connect(&node, &Corva::AskGetExpTime, &node, count);
    QObject::connect(&node, &Corva::AskSetExpTime, &node, count);
    QObject::connect(&node, &Corva::AskIsBusy, &node, count);
    QObject::connect(&node, &Corva::AskSnap, &node, count);
    QObject::connect(&node, &Corva::AskSetBaseName, &node, count);
    QObject::connect(&node, &Corva::AskGetState, &node, count);
    QObject::connect(&node, &Corva::AskGetValue, &node, count);
    const QList<QByteArray> &lines = sampleLines();
    int i = 0;
    for (auto _ : state) {
        node.handleLine(lines.at(i));
        i = (i + 1) % lines.size();
    }
    benchmark::DoNotOptimize(handled);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("lines");
}
BENCHMARK(BM_ParseAndDispatch);

// corva-server on a free port, a node answering IsBusy in its own thread, and a client.
class RoundTrip
{
public:
    bool setUp(QString &error)
    {
        const QStringList keys = {QStringLiteral("bench-key-1"), QStringLiteral("bench-key-2")};
        for (const char *name : {"qVorex", "cli"}) {
            QFile file(dir.filePath(QString::fromLatin1(name) + QLatin1String(".key")));
            if (!file.open(QIODevice::WriteOnly) || file.write(keys.join(QLatin1Char('\n')).toLatin1()) < 0) {
                error = QStringLiteral("cannot write key files");
                return false;
            }
        }
        server.start(QStringLiteral(CORVA_SERVER_PATH),
                     {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--keys"), dir.path()});
        if (!server.waitForStarted(10000) || !server.waitForReadyRead(10000)) {
            error = QStringLiteral("corva-server did not start");
            return false;
        }
        const auto m = QRegularExpression(QStringLiteral("^listening \\S+ (\\d+)"))
                           .match(QString::fromLatin1(server.readLine()));
        if (!m.hasMatch()) {
            error = QStringLiteral("corva-server did not report its port");
            return false;
        }
        port = quint16(m.captured(1).toUInt());

        node = new Corva(QStringLiteral("127.0.0.1"), QString::number(port), dir.filePath(QStringLiteral("qVorex")),
                         QStringLiteral("qVorex"));
        node->moveToThread(&thread);
        Corva *n = node;
        QObject::connect(n, &Corva::AskIsBusy, n, [n](const SMsg &m) { n->answer(m, QStringLiteral("0")); });
        QObject::connect(n, &Corva::ready, n, [this] { nodeReady = true; });
        thread.start();
        QMetaObject::invokeMethod(n, [n] { n->start(); }, Qt::QueuedConnection);
        QDeadlineTimer deadline(10000);
        while (!nodeReady && !deadline.hasExpired())
            QThread::msleep(5);
        if (!nodeReady) {
            error = QStringLiteral("node did not log in");
            return false;
        }
        return client.login(QStringLiteral("127.0.0.1"), port, QStringLiteral("cli"), keys, QDeadlineTimer(10000), error);
    }

    ~RoundTrip()
    {
        if (node) {
            Corva *n = node;
            QMetaObject::invokeMethod(n, [n] { delete n; }, Qt::BlockingQueuedConnection);
        }
        thread.quit();
        thread.wait();
        server.kill();
        server.waitForFinished(5000);
    }

    QTemporaryDir dir;
    QProcess server;
    QThread thread;
    Corva *node = nullptr; // lives in thread, deleted there
    std::atomic<bool> nodeReady{false};
    BusClient client;
    quint16 port = 0;
};

void BM_RoundTripIsBusy(benchmark::State &state)
{
    RoundTrip trip;
    QString error;
    if (!trip.setUp(error)) {
        state.SkipWithError(error.toLocal8Bit().constData());
        return;
    }
    QString text;
    for (auto _ : state) {
        if (!trip.client.request(QStringLiteral("qVorex"), QStringLiteral("IsBusy"), QString(), QDeadlineTimer(10000),
                                 text, error)) {
            state.SkipWithError(error.toLocal8Bit().constData());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("requests");
}
BENCHMARK(BM_RoundTripIsBusy)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // The node's login trace would interleave with the results.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
