// Bus speed: how many received lines per second the node parses and dispatches, how long an
// IsBusy request takes from a client connection through corva-server to a node and back, and the
// round trips of many clients at once (BM_Load; --long runs the paced load for 30 s).
#include "BusClient.h"
#include "Corva.h"
#include "KeyFile.h"
#include "SMsg.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>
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
// Writes a key file for each name into dir and starts corva-server on a free port with those keys;
// port is the one the server reports.
bool startServer(const QTemporaryDir &dir, const QStringList &names, const QStringList &keys, QProcess &server,
                 quint16 &port, QString &error)
{
    for (const QString &name : names) {
        QFile file(dir.filePath(name + QLatin1String(".key")));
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
    return true;
}

class RoundTrip
{
public:
    bool setUp(QString &error)
    {
        const QStringList keys = {QStringLiteral("bench-key-1"), QStringLiteral("bench-key-2")};
        if (!startServer(dir, {QStringLiteral("qVorex"), QStringLiteral("cli")}, keys, server, port, error))
            return false;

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

// Many clients at once through corva-server to one node that echoes each request's parameter,
// so every answer can be checked against the request it belongs to.
class Load
{
public:
    explicit Load(int clients) : clients(clients) {}

    bool setUp(QString &error)
    {
        QStringList names = {QStringLiteral("echo")};
        for (int i = 0; i < clients; ++i)
            names << clientName(i);
        if (!startServer(dir, names, keys(), server, port, error))
            return false;
        node = new Corva(QStringLiteral("127.0.0.1"), QString::number(port), dir.filePath(QStringLiteral("echo")),
                         QStringLiteral("echo"));
        node->moveToThread(&thread);
        Corva *n = node;
        QObject::connect(n, &Corva::AskSetBaseName, n, [n](const SMsg &msg) { n->answer(msg, msg.prm); });
        QObject::connect(n, &Corva::ready, n, [this] { nodeReady = true; });
        thread.start();
        QMetaObject::invokeMethod(n, [n] { n->start(); }, Qt::QueuedConnection);
        QDeadlineTimer deadline(10000);
        while (!nodeReady && !deadline.hasExpired())
            QThread::msleep(5);
        if (!nodeReady)
            error = QStringLiteral("node did not log in");
        return nodeReady;
    }

    ~Load()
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

    // Runs every client in its own thread: requests rounds requests each, one every
    // intervalMs (0: each as soon as the one before is answered). Returns the round-trip times.
    std::vector<double> run(int rounds, int intervalMs)
    {
        std::vector<std::vector<double>> times(static_cast<size_t>(clients));
        std::vector<std::thread> threads;
        std::atomic<int> loggedIn{0};
        std::mutex loginOrder; // logins one at a time, as scripts start one by one
        QElapsedTimer start;
        std::atomic<bool> go{false};
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&, i] {
                BusClient client;
                QString error;
                {
                    std::lock_guard<std::mutex> lock(loginOrder);
                    if (!client.login(QStringLiteral("127.0.0.1"), port, clientName(i), keys(), QDeadlineTimer(20000),
                                      error)) {
                        failed += rounds;
                        ++loggedIn;
                        return;
                    }
                }
                ++loggedIn;
                while (!go)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Paced clients start spread over one interval, not all at the same moment.
                const qint64 offset = intervalMs > 0 ? qint64(intervalMs) * i / clients : 0;
                QString text;
                for (int r = 0; r < rounds; ++r) {
                    if (intervalMs > 0) {
                        const qint64 due = offset + qint64(intervalMs) * r;
                        const qint64 wait = due - start.elapsed();
                        if (wait > 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
                    }
                    const QString token = QStringLiteral("%1-%2").arg(i).arg(r);
                    QElapsedTimer clock;
                    clock.start();
                    if (!client.request(QStringLiteral("echo"), QStringLiteral("SetBaseName"), token,
                                        QDeadlineTimer(10000), text, error)) {
                        ++failed;
                        continue;
                    }
                    times[size_t(i)].push_back(double(clock.nsecsElapsed()) / 1000.0);
                    if (text != token)
                        ++wrong;
                }
                // A duplicated or stray answer would be the first thing read now.
                const QString last = QStringLiteral("%1-end").arg(i);
                if (!client.request(QStringLiteral("echo"), QStringLiteral("SetBaseName"), last, QDeadlineTimer(10000),
                                    text, error) || text != last)
                    ++wrong;
            });
        }
        while (loggedIn < clients)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        start.start();
        go = true;
        for (std::thread &t : threads)
            t.join();
        std::vector<double> all;
        for (const std::vector<double> &t : times)
            all.insert(all.end(), t.begin(), t.end());
        std::sort(all.begin(), all.end());
        return all;
    }

    static QStringList keys() { return {QStringLiteral("load-key-1"), QStringLiteral("load-key-2")}; }
    static QString clientName(int i) { return QStringLiteral("c%1").arg(i); }

    const int clients;
    QTemporaryDir dir;
    QProcess server;
    QThread thread;
    Corva *node = nullptr; // lives in thread, deleted there
    std::atomic<bool> nodeReady{false};
    quint16 port = 0;
    std::atomic<long> failed{0};
    std::atomic<long> wrong{0};
};

double percentile(const std::vector<double> &sorted, double p)
{
    if (sorted.empty())
        return 0;
    return sorted.at(std::min(sorted.size() - 1, size_t(p * double(sorted.size()))));
}

// Arguments: clients, requests per client, milliseconds between a client's requests (0: at once).
void BM_Load(benchmark::State &state)
{
    const int clients = int(state.range(0));
    const int rounds = int(state.range(1));
    const int intervalMs = int(state.range(2));
    for (auto _ : state) {
        Load load(clients);
        QString error;
        if (!load.setUp(error)) {
            state.SkipWithError(error.toLocal8Bit().constData());
            return;
        }
        QElapsedTimer wall;
        wall.start();
        const std::vector<double> times = load.run(rounds, intervalMs);
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        state.counters["median_us"] = percentile(times, 0.5);
        state.counters["p99_us"] = percentile(times, 0.99);
        state.counters["max_us"] = times.empty() ? 0 : times.back();
        state.counters["answers"] = double(times.size());
        state.counters["lost"] = double(load.failed);
        state.counters["wrong"] = double(load.wrong);
        state.counters["per_s"] = benchmark::Counter(double(times.size()), benchmark::Counter::kIsRate);
        if (load.failed > 0 || load.wrong > 0)
            state.SkipWithError("answers lost or delivered to the wrong client");
    }
}

} // namespace

int main(int argc, char **argv)
{
    // The node's login trace would interleave with the results.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    // --long: the paced load for 30 s instead of 3 s.
    bool longRun = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--long") == 0) {
            longRun = true;
            std::copy(argv + i + 1, argv + argc, argv + i);
            --argc;
            break;
        }
    }
    QCoreApplication app(argc, argv);
    const auto unit = benchmark::kMillisecond;
    benchmark::RegisterBenchmark("BM_Load/one_client", BM_Load)->Args({1, 2000, 0})->Iterations(1)->UseManualTime()->Unit(unit);
    benchmark::RegisterBenchmark("BM_Load/busy_clients", BM_Load)->Args({32, 1000, 0})->Iterations(1)->UseManualTime()->Unit(unit);
    benchmark::RegisterBenchmark("BM_Load/paced_clients", BM_Load)
        ->Args({200, longRun ? 30 : 3, 1000})->Iterations(1)->UseManualTime()->Unit(unit);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
