// Bridge speed: what the main window adds to a bus round trip through corva-server.
//
// Requests the node answers itself (IsBusy, GetBaseName, GetValue) are timed against a reference
// node that answers the same texts at once; GetExpTime, which the detector answers through the
// panel, is timed against the same query written straight to the simulator's command port and
// against the plain bus round trip. Every iteration sends one request of each kind, in rotating
// order, so that both sides of a comparison see the same machine state. Round trips on a loaded
// machine vary, so the GUI thread's CPU time per request is measured too, and one line of the
// panel's log pane (two for every detector request) alone.
//
// Threads: Body, the reference node and their sockets live on the GUI thread, which runs its event
// loop for the whole run; the benchmarks run on a worker thread with blocking clients. Every wait
// has a deadline.
#include "Body.h"
#include "BusClient.h"
#include "Corva.h"
#include "DetCommand.h"
#include "SMsg.h"
#include "aVorex.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <pthread.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int StartMs = 20000;   // a server process or a login
constexpr int RequestMs = 10000; // one request
constexpr int ImageMs = 60000;   // the first snap with its image shown

const QString &host()
{
    static const QString h = QStringLiteral("127.0.0.1");
    return h;
}
const QString &nodeName()
{
    static const QString n = QStringLiteral("qVorex");
    return n;
}
const QString &referenceName()
{
    static const QString n = QStringLiteral("Reference");
    return n;
}
const QString &clientName()
{
    static const QString n = QStringLiteral("bench");
    return n;
}

// Login keys of every node; the temporary key folder is readable by this user only.
const QStringList &keys()
{
    static const QStringList k = {QStringLiteral("bridge-bench-key-1"), QStringLiteral("bridge-bench-key-2"),
                                  QStringLiteral("bridge-bench-key-3")};
    return k;
}

bool writeFile(const QString &path, const QByteArray &content, QString &error)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size())
        return true;
    error = QStringLiteral("cannot write %1").arg(path);
    return false;
}

// A server process that ends with the benchmark, even when the benchmark is killed or crashes.
class ServerProcess : public QProcess
{
protected:
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGKILL); }
};

// Starts a server process and reads its first line, which names the ports it listens on.
bool startServer(QProcess &process, const QString &program, const QStringList &args,
                 const QRegularExpression &ready, QRegularExpressionMatch &match, QString &error)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (!process.waitForStarted(StartMs)) {
        error = QStringLiteral("%1 did not start").arg(program);
        return false;
    }
    const QDeadlineTimer deadline(StartMs);
    while (!process.canReadLine() && !deadline.hasExpired() && process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    match = ready.match(QString::fromLatin1(process.readLine()).trimmed());
    if (!match.hasMatch()) {
        error = QStringLiteral("%1 did not report its ports").arg(program);
        return false;
    }
    return true;
}

void stopServer(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(5000);
}

using Clock = std::chrono::steady_clock;

double microseconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

// Texts the reference node answers: those qVorex gives, so both answer lines have the same length.
struct Answers
{
    QString busy;
    QString baseName;
    QString value;
};

// Everything on the GUI thread: the bus server, the detector simulator, Body and the reference node.
class Station
{
public:
    ~Station()
    {
        // The node and the panel go before their servers, so nothing tries to reconnect.
        body.reset();
        reference.reset();
        stopServer(sim);
        stopServer(bus);
    }

    // Runs the GUI thread's events until Body is logged in and its panel has both detector ports
    // and the replies of its connect sequence, and the reference node is logged in.
    bool start(QString &error)
    {
        if (!dir.isValid()) {
            error = QStringLiteral("no temporary folder");
            return false;
        }
        QFile::setPermissions(dir.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QByteArray keyText = keys().join(QLatin1Char('\n')).toLatin1() + '\n';
        for (const QString &name : {nodeName(), referenceName(), clientName()}) {
            if (!writeFile(dir.filePath(name + QLatin1String(".key")), keyText, error))
                return false;
        }
        if (!QDir().mkpath(dataDir())) {
            error = QStringLiteral("cannot make the data folder");
            return false;
        }

        QRegularExpressionMatch m;
        if (!startServer(bus, QStringLiteral(CORVA_SERVER_PATH),
                         {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--keys"), dir.path()},
                         QRegularExpression(QStringLiteral("^listening \\S+ (\\d+)")), m, error))
            return false;
        busPort = quint16(m.captured(1).toUInt());
        if (!startServer(sim, QStringLiteral(VOREX_SIM_PATH),
                         {QStringLiteral("--command-port"), QStringLiteral("0"), QStringLiteral("--data-port"),
                          QStringLiteral("0")},
                         QRegularExpression(QStringLiteral("^listening command=(\\d+) data=(\\d+)")), m, error))
            return false;
        commandPort = quint16(m.captured(1).toUInt());
        const quint16 dataPort = quint16(m.captured(2).toUInt());

        const QString cfg = dir.filePath(QStringLiteral("qVorex.cfg"));
        const QString cfgText = QStringLiteral("DATA_ROOT %1\nVOREX_IP %2\nVOREX_C_PORT %3\nVOREX_D_PORT %4\n"
                                               "CORVA_IP %2\nCORVA_PORT %5\nKEY_FILE_NAME %6\nNAME_ON_CORVA %7\n")
                                    .arg(dataDir(), host())
                                    .arg(commandPort)
                                    .arg(dataPort)
                                    .arg(busPort)
                                    .arg(dir.filePath(nodeName()), nodeName());
        if (!writeFile(cfg, cfgText.toLocal8Bit(), error))
            return false;

        body = std::make_unique<Body>(cfg);
        bool connectSequenceDone = false;
        // The connect sequence ends with the temporary image path; its reply must be in before
        // the first request, or it would answer that request.
        const QMetaObject::Connection sequenceWatch =
            QObject::connect(body->panel(), &aVorex::resTempImgPath, body.get(),
                             [&connectSequenceDone] { connectSequenceDone = true; });

        reference = std::make_unique<Corva>(host(), QString::number(busPort), dir.filePath(referenceName()),
                                            referenceName());
        Corva *r = reference.get();
        bool referenceReady = false;
        const QMetaObject::Connection readyWatch =
            QObject::connect(r, &Corva::ready, r, [&referenceReady] { referenceReady = true; });
        QObject::connect(r, &Corva::AskIsBusy, r, [this, r](const SMsg &msg) { r->answer(msg, answers.busy); });
        QObject::connect(r, &Corva::AskGetBaseName, r,
                         [this, r](const SMsg &msg) { r->answer(msg, answers.baseName); });
        QObject::connect(r, &Corva::AskGetValue, r, [this, r](const SMsg &msg) { r->answer(msg, answers.value); });
        r->start();

        const QLabel *busState = body->findChild<QLabel *>(QStringLiteral("CorvaStat"));
        const QDeadlineTimer deadline(StartMs);
        const auto allUp = [&] {
            return referenceReady && connectSequenceDone && busState
                && busState->text() == QLatin1String("Corva Server Connected")
                && body->panel()->commandPortState() == 2 && body->panel()->dataPortState() == 2;
        };
        while (!allUp() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Only the watches: Body's own wiring of the same signal stays.
        QObject::disconnect(sequenceWatch);
        QObject::disconnect(readyWatch);
        if (!allUp()) {
            error = QStringLiteral("qVorex did not connect to the bus and the detector");
            return false;
        }
        return true;
    }

    // Called from the worker; runs on the GUI thread, where the reference node reads the answers.
    void setReferenceAnswers(const Answers &a)
    {
        QMetaObject::invokeMethod(
            reference.get(), [this, a] { answers = a; }, Qt::BlockingQueuedConnection);
    }

    // Called from the worker: the time of one line written to the panel's log pane, on the GUI thread.
    double timeLogLine()
    {
        double us = 0;
        aVorex *p = body->panel();
        QMetaObject::invokeMethod(
            p,
            [p, &us] {
                const Clock::time_point t0 = Clock::now();
                p->Log(QStringLiteral("ExpTime"));
                us = microseconds(t0, Clock::now());
            },
            Qt::BlockingQueuedConnection);
        return us;
    }

    QString dataDir() const { return dir.filePath(QStringLiteral("data")); }

    quint16 busPort = 0;
    quint16 commandPort = 0;

private:
    QTemporaryDir dir;
    ServerProcess bus;
    ServerProcess sim;
    std::unique_ptr<Body> body;
    std::unique_ptr<Corva> reference;
    Answers answers; // GUI thread only
};

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    const size_t mid = v.size() / 2;
    std::nth_element(v.begin(), v.begin() + long(mid), v.end());
    if (v.size() % 2)
        return v[mid];
    const double upper = v[mid];
    return (*std::max_element(v.begin(), v.begin() + long(mid)) + upper) / 2;
}

// The benchmarks' side, on the worker thread: a bus client and a direct detector connection.
class Driver
{
public:
    explicit Driver(Station &s) : station(s) {}

    // Logs in, snaps one image so that the value is computed, and learns qVorex's answers.
    bool setUp(QString &error)
    {
        if (!client.login(host(), station.busPort, clientName(), keys(), QDeadlineTimer(StartMs), error))
            return false;
        QString text;
        // Saved images go to the temporary data folder.
        if (!ask(nodeName(), QStringLiteral("SetBaseName"), station.dataDir() + QLatin1String("/bridge"), text,
                 error))
            return false;
        if (!ask(nodeName(), QStringLiteral("Snap"), QStringLiteral("10 1"), text, error))
            return false;
        if (text != QLatin1String("Ok:")) {
            error = QStringLiteral("Snap refused: %1").arg(text);
            return false;
        }
        // Idle again and a value from the shown image (0 until an image is shown).
        const QDeadlineTimer deadline(ImageMs);
        for (;;) {
            if (!ask(nodeName(), QStringLiteral("IsBusy"), QString(), answers.busy, error)
                || !ask(nodeName(), QStringLiteral("GetValue"), QString(), answers.value, error))
                return false;
            bool isNumber = false;
            const double v = answers.value.toDouble(&isNumber);
            if (answers.busy == QLatin1String("0") && isNumber && v > 0)
                break;
            if (deadline.hasExpired()) {
                error = QStringLiteral("no image shown after the snap (IsBusy %1, GetValue %2)")
                            .arg(answers.busy, answers.value);
                return false;
            }
            QThread::msleep(20);
        }
        if (!ask(nodeName(), QStringLiteral("GetBaseName"), QString(), answers.baseName, error)
            || !ask(nodeName(), QStringLiteral("GetExpTime"), QString(), expTime, error))
            return false;
        station.setReferenceAnswers(answers);

        detector.connectToHost(host(), station.commandPort);
        if (!detector.waitForConnected(StartMs)) {
            error = QStringLiteral("cannot reach the detector command port");
            return false;
        }
        QByteArray reply;
        if (!queryDetector(reply, error))
            return false;
        directReply = reply;
        if (!directReply.startsWith("C/ExpTime/" + expTime.toLatin1())) {
            error = QStringLiteral("the detector answers ExpTime with %1, qVorex with %2")
                        .arg(QString::fromLatin1(reply.trimmed()), expTime);
            return false;
        }
        return true;
    }

    bool ask(const QString &target, const QString &command, const QString &parameters, QString &text,
             QString &error)
    {
        return client.request(target, command, parameters, QDeadlineTimer(RequestMs), text, error);
    }

    // One bus request, timed; false when it fails or its answer is not the expected text.
    bool timedAsk(const QString &target, const QString &command, const QString &expected, double &us,
                  QString &error)
    {
        QString text;
        const Clock::time_point t0 = Clock::now();
        if (!ask(target, command, QString(), text, error))
            return false;
        us = microseconds(t0, Clock::now());
        if (text != expected) {
            error = QStringLiteral("%1 %2 answered %3, expected %4").arg(target, command, text, expected);
            return false;
        }
        return true;
    }

    // "ExpTime" written straight to the detector's command port, waiting for its reply line the way
    // the bus client waits for its answer.
    bool queryDetector(QByteArray &reply, QString &error)
    {
        static const QByteArray line = DetCommand::frame(QStringLiteral("ExpTime"), QString());
        detector.write(line);
        const QDeadlineTimer deadline(RequestMs);
        while (!detector.canReadLine()) {
            if (detector.state() != QAbstractSocket::ConnectedState || deadline.hasExpired()) {
                error = QStringLiteral("no reply from the detector command port");
                return false;
            }
            detector.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        reply = detector.readLine();
        return true;
    }

    bool timedDetector(double &us, QString &error)
    {
        QByteArray reply;
        const Clock::time_point t0 = Clock::now();
        if (!queryDetector(reply, error))
            return false;
        us = microseconds(t0, Clock::now());
        if (reply != directReply) {
            error = QStringLiteral("the detector answered %1").arg(QString::fromLatin1(reply.trimmed()));
            return false;
        }
        return true;
    }

    Answers answers;
    QString expTime;
    Station &station;

private:
    BusClient client;
    QTcpSocket detector;
    QByteArray directReply;
};

Driver *driver = nullptr; // worker thread only, set while the benchmarks run

const QString &expectedAnswer(const QString &command)
{
    if (command == QLatin1String("IsBusy"))
        return driver->answers.busy;
    if (command == QLatin1String("GetBaseName"))
        return driver->answers.baseName;
    return driver->answers.value;
}

void skip(benchmark::State &state, const QString &error)
{
    state.SkipWithError(error.toLocal8Bit().constData());
}

// A request qVorex answers without the detector, against the reference node answering the same text.
// The reported time is qVorex's round trip; the counters are medians in microseconds.
void BM_AnsweredByNode(benchmark::State &state, const QString &command)
{
    const QString expected = expectedAnswer(command);
    std::vector<double> reference;
    std::vector<double> node;
    QString error;
    bool referenceFirst = true;
    for (auto _ : state) {
        double r = 0;
        double n = 0;
        const bool done = referenceFirst
            ? driver->timedAsk(referenceName(), command, expected, r, error)
                && driver->timedAsk(nodeName(), command, expected, n, error)
            : driver->timedAsk(nodeName(), command, expected, n, error)
                && driver->timedAsk(referenceName(), command, expected, r, error);
        if (!done) {
            skip(state, error);
            break;
        }
        referenceFirst = !referenceFirst;
        reference.push_back(r);
        node.push_back(n);
        state.SetIterationTime(n * 1e-6);
    }
    if (state.error_occurred())
        return;
    const double r = median(reference);
    const double n = median(node);
    state.counters["reference_us"] = r;
    state.counters["qVorex_us"] = n;
    state.counters["added_us"] = n - r;
}

// GetExpTime through qVorex against "ExpTime" straight to the detector and the bus round trip to
// the reference node. added_us is what qVorex adds on top of the detector's reply and the bus.
void BM_AnsweredByDetector(benchmark::State &state)
{
    std::vector<double> direct;
    std::vector<double> bus;
    std::vector<double> node;
    const QString isBusy = QStringLiteral("IsBusy");
    const QString getExpTime = QStringLiteral("GetExpTime");
    QString error;
    int turn = 0;
    for (auto _ : state) {
        double d = 0;
        double b = 0;
        double n = 0;
        bool done = true;
        for (int k = 0; k < 3 && done; ++k) {
            switch ((turn + k) % 3) {
            case 0:
                done = driver->timedDetector(d, error);
                break;
            case 1:
                done = driver->timedAsk(referenceName(), isBusy, driver->answers.busy, b, error);
                break;
            default:
                done = driver->timedAsk(nodeName(), getExpTime, driver->expTime, n, error);
                break;
            }
        }
        if (!done) {
            skip(state, error);
            break;
        }
        turn = (turn + 1) % 3;
        direct.push_back(d);
        bus.push_back(b);
        node.push_back(n);
        state.SetIterationTime(n * 1e-6);
    }
    if (state.error_occurred())
        return;
    const double d = median(direct);
    const double b = median(bus);
    const double n = median(node);
    state.counters["detector_us"] = d;
    state.counters["bus_us"] = b;
    state.counters["qVorex_us"] = n;
    state.counters["over_detector_us"] = n - d;
    state.counters["added_us"] = n - d - b;
}

// Part of what qVorex adds to a detector request: the panel logs the command and the reply, each as
// a time-stamped line in its log pane. Timed on the GUI thread, one line per iteration.
void BM_PanelLogLine(benchmark::State &state)
{
    for (auto _ : state)
        state.SetIterationTime(driver->station.timeLogLine() * 1e-6);
}

clockid_t guiThreadClock; // CPU clock of the GUI thread, set before the worker starts

double guiThreadCpuUs()
{
    timespec t{};
    clock_gettime(guiThreadClock, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

// CPU time the GUI thread spends on one request, which load on the machine hardly changes: the
// reference node's IsBusy is the bus client's share, qVorex's requests add the bridge and the panel.
void BM_GuiThreadCpu(benchmark::State &state, const QString &target, const QString &command)
{
    const QString expected = command == QLatin1String("GetExpTime") ? driver->expTime : expectedAnswer(command);
    QString error;
    const double cpu0 = guiThreadCpuUs();
    for (auto _ : state) {
        double us = 0;
        if (!driver->timedAsk(target, command, expected, us, error)) {
            skip(state, error);
            break;
        }
    }
    if (state.error_occurred())
        return;
    state.counters["gui_cpu_us"] =
        benchmark::Counter(guiThreadCpuUs() - cpu0, benchmark::Counter::kAvgIterations);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The login trace and the panel's debug lines would interleave with the results.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    });
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    for (const char *command : {"IsBusy", "GetBaseName", "GetValue"}) {
        benchmark::RegisterBenchmark((std::string("NodeAnswers/") + command).c_str(), BM_AnsweredByNode,
                                     QString::fromLatin1(command))
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("DetectorAnswers/GetExpTime", BM_AnsweredByDetector)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    const QString reference = referenceName();
    const QString node = nodeName();
    for (const auto &[target, command] : {std::pair<QString, QString>(reference, QStringLiteral("IsBusy")),
                                          {node, QStringLiteral("IsBusy")},
                                          {node, QStringLiteral("GetExpTime")}}) {
        benchmark::RegisterBenchmark(("GuiThreadCpu/" + target + QLatin1Char('/') + command).toStdString().c_str(),
                                     BM_GuiThreadCpu, target, command)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("Breakdown/PanelLogLine", BM_PanelLogLine)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);

    Station station;
    QString error;
    if (!station.start(error)) {
        std::fprintf(stderr, "bench_bridge: %s\n", error.toLocal8Bit().constData());
        return 1;
    }

    if (pthread_getcpuclockid(pthread_self(), &guiThreadClock) != 0) {
        std::fprintf(stderr, "bench_bridge: no CPU clock for the GUI thread\n");
        return 1;
    }
    int result = 0;
    std::unique_ptr<QThread> worker(QThread::create([&station, &result] {
        Driver d(station);
        QString setUpError;
        if (d.setUp(setUpError)) {
            driver = &d;
            benchmark::RunSpecifiedBenchmarks();
            driver = nullptr;
        } else {
            std::fprintf(stderr, "bench_bridge: %s\n", setUpError.toLocal8Bit().constData());
            result = 1;
        }
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    }));
    worker->start();
    app.exec();
    worker->wait();
    benchmark::Shutdown();
    return result;
}
