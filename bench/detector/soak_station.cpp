// Soak run of qVorex as a process at a station: its own corva-server and vorex-sim, the data folder
// on a small file system of its own (a 64 MiB tmpfs), snaps asked over the bus one after another
// with faults injected through the simulator's control port now and then. Partway through, the file
// system is filled with a ballast file, held full, and freed again; the run ends with a SIGTERM while
// images are still arriving. A second data client receives every image the simulator sends. At the
// end every image sent must be on disk once, byte for byte, under its own number (in the order
// sent), with no other file left beside them, and every snap answered "Ok:" must come back to busy 0
// (its own busy 1, then busy 0: the checker keeps step even when one comes late).
//
//   soak_station [seconds] [--size N] [--pace MSEC] [--full SECONDS]
//   SOAK_TRACE=1 prints every answer and the busy events taken, with the time into the run.
//
// Needs to mount a tmpfs (root, or a user namespace that may); says so and exits 2 otherwise.
#include "BusCli.h"
#include "BusListener.h"
#include "ChildProcess.h"
#include "DataTap.h"
#include "Station.h"

#include "../../tests/common/SmallDisk.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().split(' ').value(0)) : QStringLiteral("?");
}

// Runs the event loop for a while (the sockets of the tap and the listener go on reading).
void pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&args](const char *name, int def) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toInt() : def;
    };
    const int seconds = args.size() > 1 && args.at(1).toInt() > 0 ? args.at(1).toInt() : 600;
    // Small images, one snap every 200 msec at most: ten minutes of files fit the 64 MiB.
    const int side = option("--size", 64);
    const int pace = option("--pace", 200);
    const int fullSeconds = option("--full", 30);

    SmallDisk disk(64 * 1024 * 1024);
    if (!disk.mounted()) {
        std::fprintf(stderr, "no tmpfs can be mounted here\n");
        return 2;
    }
    const QString record = disk.path() + QStringLiteral(".log");
    QFile::remove(record);
    Station station;
    if (!station.setUp({"--width", QString::number(side), "--height", QString::number(side), "--type", "u16", "--seed",
                        "9", "--control-port", "0"})) {
        std::fprintf(stderr, "station did not start\n");
        return 2;
    }
    {
        QFile cfg(station.cfgPath());
        const QByteArray more = "LOG_FILE " + record.toLocal8Bit() + "\n";
        if (!cfg.open(QIODevice::Append) || cfg.write(more) != more.size())
            return 2;
    }
    BusListener listener;
    DataTap tap;
    if (!listener.listen(station.busPort, "Watch", station.keys("Watch"), "qVorex") || !tap.connectTo(station.dataPort)
        || !station.markSim())
        return 2;
    ChildProcess qvorex;
    qvorex.setWorkingDirectory(station.path("."));
    qvorex.setProcessChannelMode(QProcess::MergedChannels);
    qvorex.setStandardOutputFile(station.path("qVorex.log"));
    qvorex.start(Station::program(QStringLiteral("qVorex"), QStringLiteral(QVOREX_PATH)),
                 {"-platform", "offscreen", "-e", "-c", station.cfgPath()});
    const BusCli cli = station.cli();
    const auto ask = [&cli](const QString &request) {
        return cli.ask(QStringList{QStringLiteral("qVorex")} + request.split(QLatin1Char(' ')));
    };
    if (!qvorex.waitForStarted(10000) || listener.takeUntil(Busy0, 60000).isEmpty() || !station.waitPanelConnected()) {
        std::fprintf(stderr, "qVorex did not connect\n");
        return 2;
    }
    QElapsedTimer setup;
    setup.start();
    while (ask("GetImage").out == "Er: no data connection" && setup.elapsed() < 30000) {
    }
    if (ask("ClearError").out != "Ok:" || ask("SetBaseName " + disk.filePath("scan")).out != "Ok:")
        return 2;
    pause(500);
    tap.clear();
    QList<QByteArray> sent;

    const QList<QPair<QByteArray, QByteArray>> faults{
        {"fail GetImage once", QByteArray()},
        {"delay GetState 400", "delay GetState 0"},
        {"chunks 16384 30", "chunks 0 0"},
        {"fail GetState once", QByteArray()},
        {"join 2", "join 0"},
    };
    int faultIndex = 0, injected = 0;
    QByteArray faultOff;
    qint64 nextFault = 15000, faultOffAt = -1;

    // What the bus answered to the snaps, by kind, and the busy events seen.
    QMap<QString, int> answers;
    int busyOn = 0, busyOff = 0;
    // Busy 0 of an earlier snap seen only before the next one's busy 1; snaps whose busy 0 did not
    // come within a minute; snaps busy for more than 5 s after their "Ok:"; the longest of them.
    int lateZeros = 0, neverIdle = 0, slowSnaps = 0;
    qint64 longestBusy = 0, longestBusyAt = -1;
    const qint64 fillAt = qint64(seconds) * 1000 * 2 / 5;
    qint64 filledAt = -1, freedAt = -1, firstRefusal = -1, lastRefusal = -1, firstOkAfterFree = -1;
    QString refusalText;
    double loadHigh = 0;
    const QString loadStart = loadAverage();
    qint64 lastSnap = -pace;
    // SOAK_TRACE=1: every answer and busy event with its time into the run, for tracing a stall.
    const bool trace = qEnvironmentVariableIntValue("SOAK_TRACE") != 0;
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < qint64(seconds) * 1000) {
        const qint64 now = run.elapsed();
        if (now < lastSnap + pace)
            pause(int(lastSnap + pace - now));
        lastSnap = run.elapsed();
        loadHigh = std::max(loadHigh, loadAverage().toDouble());
        if (now >= nextFault) {
            const auto &f = faults.at(faultIndex++ % faults.size());
            station.simControl(f.first);
            ++injected;
            if (trace)
                std::printf("%8.3f fault %s\n", now / 1000.0, f.first.constData());
            faultOff = f.second;
            faultOffAt = faultOff.isEmpty() ? -1 : now + 4000;
            nextFault += 15000;
        }
        if (faultOffAt >= 0 && now >= faultOffAt) {
            station.simControl(faultOff);
            faultOffAt = -1;
        }
        if (filledAt < 0 && now >= fillAt) {
            if (!disk.fill(0))
                std::printf("the ballast could not be written\n");
            filledAt = now;
        }
        if (filledAt >= 0 && freedAt < 0 && now >= filledAt + fullSeconds * 1000) {
            disk.unfill();
            freedAt = now;
            answers[QStringLiteral("ClearError ") + ask("ClearError").out] += 1;
        }
        const QString a = ask("Snap 20 1").out;
        if (trace)
            std::printf("%8.3f Snap -> %s (busy lines waiting: %s)\n", run.elapsed() / 1000.0, qPrintable(a),
                        listener.pending().join(' ').replace("qVorex>System _ChangedIsBusy ", "b").constData());
        if (a.startsWith(QLatin1String("Er: image "))) {
            answers[QStringLiteral("Er: image ... is not saved")] += 1;
            refusalText = a;
            firstRefusal = firstRefusal < 0 ? now : firstRefusal;
            lastRefusal = now;
            pause(500);
        } else {
            answers[a] += 1;
            if (a == "Ok:") {
                if (freedAt >= 0 && firstOkAfterFree < 0)
                    firstOkAfterFree = now;
                // This snap's busy 1, then its busy 0: a busy 0 of an earlier snap that came after its
                // wait ended is passed over, so one slow snap cannot put every later wait out of step.
                const qint64 okAt = run.elapsed();
                QList<QByteArray> lines = listener.takeUntil(Busy1, 20000);
                lateZeros += int(lines.count(Busy0));
                if (!lines.isEmpty() && lines.last() == Busy1) {
                    ++busyOn;
                    const QList<QByteArray> rest = listener.takeUntil(Busy0, 60000);
                    lines += rest;
                    if (!rest.isEmpty() && rest.last() == Busy0)
                        ++busyOff;
                    else
                        ++neverIdle;
                }
                const qint64 held = run.elapsed() - okAt;
                if (held > longestBusy) {
                    longestBusy = held;
                    longestBusyAt = okAt;
                }
                slowSnaps += held > 5000;
                if (trace)
                    std::printf("%8.3f took %s\n", run.elapsed() / 1000.0,
                                lines.join(' ').replace("qVorex>System _ChangedIsBusy ", "b").constData());
            } else {
                pause(200);
            }
        }
        sent << tap.take();
    }
    if (faultOffAt >= 0)
        station.simControl(faultOff);

    // The end: eight images asked for at once, and SIGTERM as soon as they have arrived.
    QStringList requests;
    for (int i = 0; i < 8; ++i)
        requests << QStringLiteral("qVorex GetImage");
    const BusCli::Result last = cli.askLines(requests);
    const int lastOk = last.out.split(QLatin1Char('\n')).filter(QStringLiteral("Ok:")).size();
    tap.waitImages(lastOk, 60000);
    sent << tap.take();
    QElapsedTimer term;
    term.start();
    qvorex.terminate();
    const bool ended = qvorex.waitForFinished(120000);
    const qint64 termMs = term.elapsed();
    if (!ended) {
        qvorex.kill();
        qvorex.waitForFinished(10000);
    }
    sent << tap.take();
    const QByteArray qlog = Station::readFile(station.path("qVorex.log"));
    const QByteArray logFile = Station::readFile(record);

    // The files: each name scan-NNNN.img, the k-th name holding the k-th image sent.
    const QDir data(disk.path());
    const QStringList files = data.entryList(QDir::Files | QDir::Hidden, QDir::Name);
    const QRegularExpression own(QStringLiteral("^scan-\\d{4}\\.img$"));
    int strays = 0, identical = 0, misplaced = 0;
    QMap<QByteArray, int> copies;
    for (int i = 0; i < files.size(); ++i) {
        if (!own.match(files.at(i)).hasMatch()) {
            ++strays;
            std::printf("  stray file %s\n", qPrintable(files.at(i)));
            continue;
        }
        const QByteArray bytes = Station::readFile(data.filePath(files.at(i)));
        copies[bytes] += 1;
        if (i < sent.size() && bytes == sent.at(i))
            ++identical;
        else
            ++misplaced;
    }
    // The same bytes may be sent more than once (GetImage of the same latest image): each content
    // must be on disk as many times as it was sent.
    QMap<QByteArray, int> sentCopies;
    for (const QByteArray &s : qAsConst(sent))
        sentCopies[s] += 1;
    int missing = 0, twice = 0;
    for (auto it = sentCopies.cbegin(); it != sentCopies.cend(); ++it) {
        missing += std::max(0, it.value() - copies.value(it.key()));
        twice += std::max(0, copies.value(it.key()) - it.value());
    }

    std::printf("duration %d s (+ the ending), %d x %d u16 images (%d bytes a file), faults injected %d\n", seconds, side,
                side, sent.isEmpty() ? 0 : int(sent.first().size()), injected);
    std::printf("images sent %d, fetched (written, by the log) %d, files %d, identical under their own name %d, "
                "misplaced %d, missing %d, extra copies %d, other files %d\n",
                int(sent.size()), int(logFile.count("Writing Data File : ")), int(files.size()), identical, misplaced,
                missing, twice, strays);
    std::printf("full from %.1f s to %.1f s; refusals from %.1f s to %.1f s; first Ok: after freeing at %.1f s\n",
                filledAt / 1000.0, freedAt / 1000.0, firstRefusal / 1000.0, lastRefusal / 1000.0,
                firstOkAfterFree / 1000.0);
    if (!refusalText.isEmpty())
        std::printf("refusal: %s\n", qPrintable(refusalText));
    for (auto it = answers.cbegin(); it != answers.cend(); ++it)
        std::printf("  bus answered %-40s %d times\n", qPrintable(it.key().left(40)), it.value());
    std::printf("busy events: %d x 1, %d x 0; busy 0 of an earlier snap seen late %d, never back to 0 within 60 s %d; "
                "snaps busy more than 5 s after their Ok: %d, the longest %.1f s (at %.1f s)\n",
                busyOn, busyOff, lateZeros, neverIdle, slowSnaps, longestBusy / 1000.0, longestBusyAt / 1000.0);
    std::printf("log lines: %d \"No space left on device\", %d \"is saved\"-like retries written\n",
                int(logFile.count("No space left on device")), int(logFile.count("Retry")) + int(logFile.count("retry")));
    std::printf("last GetImage batch: %d of 8 Ok:; SIGTERM: %s, exit status %d code %d after %lld ms, \"Signal 15\" "
                "logged %s\n",
                lastOk, ended ? "ended" : "DID NOT END", int(qvorex.exitStatus()), qvorex.exitCode(),
                static_cast<long long>(termMs), qlog.contains("Signal 15") ? "yes" : "no");
    std::printf("load: %s at the start, %.1f at most, %s at the end\n", qPrintable(loadStart), loadHigh,
                qPrintable(loadAverage()));
    const bool ok = ended && qvorex.exitStatus() == QProcess::NormalExit && missing == 0 && twice == 0
        && misplaced == 0 && strays == 0 && identical == sent.size() && !sent.isEmpty() && filledAt >= 0
        && firstRefusal >= 0 && neverIdle == 0;
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    QFile::remove(record);
    return ok ? 0 : 1;
}
