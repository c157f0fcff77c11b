// Soak run of monitoring: the panel monitors 2048 x 2048 32-bit images from its own vorex-sim,
// saving every new image ("Save Monitored Image", every 1), while the simulator's data port is
// limited so that each transfer takes longer than the poll interval, and faults are injected now
// and then through the simulator's control port. A checker process of its own (this program again,
// with --tap) receives every image the simulator sends as a second data client, and checks every
// saved file as soon as it has its name, deleting it then, so that a long run needs little disk
// and the memory measured here is the panel's alone. At the end: every saved file must be byte for
// byte one of the images sent, no file name used twice, monitoring still running, and the longest
// stall of the GUI thread is reported.
//
//   soak_monitor [seconds] [--processed] [--size N] [--exposure MS] [--rate MBPS]
//
// The defaults (600 s, 2048², 200 msec exposures, 40 MB/s) are the plain soak. --processed turns on
// "Processed" in the panel's viewer, and the defaults become 100 msec exposures with the data port
// unlimited; then a second thread asks the GUI thread for the busy state every 20 msec, as a bus
// client's IsBusy does, and the waits for the answers are reported, with the process's memory.
// SOAK_PONI=geometry.poni also makes and saves the 1D pattern of every image (see below).
#include "DetSession.h"
#include "GVBase.h"
#include "HeapArenas.h"
#include "IntegrationSettings.h"
#include "RawImg.h"
#include "aVorex.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSet>
#include <QSpinBox>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Times every event the GUI thread handles at the top level, so that a long stall can be traced to
// the object and the kind of event that took the time.
class TimedApp : public QApplication
{
public:
    using QApplication::QApplication;
    QString longestWhat;
    qint64 longestNs = 0;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (depth > 0)
            return QApplication::notify(receiver, event);
        ++depth;
        // Taken before: the receiver may be gone after its event (a deferred delete).
        const char *className = receiver->metaObject()->className();
        const int type = int(event->type());
        QElapsedTimer t;
        t.start();
        const bool r = QApplication::notify(receiver, event);
        const qint64 ns = t.nsecsElapsed();
        --depth;
        if (ns > longestNs) {
            longestNs = ns;
            longestWhat = QStringLiteral("%1 event %2").arg(QString::fromLatin1(className)).arg(type);
        }
        return r;
    }

private:
    int depth = 0;
};

QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().split(' ').value(0)) : QStringLiteral("?");
}

QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
}

// Resident memory of this process in MiB.
double residentMiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p / 100.0 * double(v.size())))];
}

// The checker (soak_monitor --tap DATA_PORT FOLDER): receives every image on the data port and hashes
// it; checks every .img file that appears in the folder against the images received, deleting each one
// that matches (and the pattern beside it, counted when it appears). Runs until its standard input
// closes, then takes what is still arriving for a second, checks the folder a last time and prints
// its counts: "sent N", "checked N", "foreign N", "patterns N".
int runTap(quint16 dataPort, const QString &folder)
{
    std::atomic<bool> end{false}, tapDone{false};
    std::thread watcher([&] {
        while (std::fgetc(stdin) != EOF) {
        }
        end = true;
    });
    std::mutex sentMutex;
    QSet<QByteArray> sent;
    int sentCount = 0, checked = 0, foreign = 0, patterns = 0;
    QSet<QString> patternDue;
    const QDir dir(folder);
    const auto scan = [&](bool last) {
        for (const QString &f : dir.entryList({QStringLiteral("*.img")}, QDir::Files)) {
            QFile file(dir.filePath(f));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray d = digest(file.readAll());
            file.close();
            bool known;
            {
                std::lock_guard<std::mutex> lock(sentMutex);
                known = sent.contains(d);
            }
            if (known) {
                ++checked;
                patternDue.insert(QString(f).replace(QLatin1String(".img"), QLatin1String(".xy")));
                QFile::remove(dir.filePath(f));
            } else if (last) {
                ++foreign;
            }
            // Otherwise its image may still be on its way to this client: checked again next time.
        }
        for (auto it = patternDue.begin(); it != patternDue.end();) {
            if (QFile::remove(dir.filePath(*it))) {
                ++patterns;
                it = patternDue.erase(it);
            } else {
                ++it;
            }
        }
    };
    std::thread checker([&] {
        while (!tapDone) {
            scan(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        scan(true);
    });

    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), dataPort);
    if (socket.waitForConnected(10000)) {
        RawImg tap;
        QElapsedTimer draining;
        while (!end || draining.elapsed() < 1000) {
            if (end && !draining.isValid())
                draining.start();
            if (!socket.waitForReadyRead(100))
                continue;
            tap.append(socket.readAll());
            while (tap.isComplete()) {
                const QByteArray d = digest(QByteArray::fromRawData(tap.buffer.constData(), int(tap.totalBytes)));
                {
                    std::lock_guard<std::mutex> lock(sentMutex);
                    sent.insert(d);
                    ++sentCount;
                }
                tap.dropImage();
            }
        }
    }
    tapDone = true;
    checker.join();
    watcher.join();
    std::printf("sent %d\nchecked %d\nforeign %d\npatterns %d\n", sentCount, checked, foreign, patterns);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--tap") == 0) {
        QCoreApplication tapApp(argc, argv);
        return runTap(quint16(std::atoi(argv[2])), QString::fromLocal8Bit(argv[3]));
    }
    // As qVorex itself does.
    HeapArenas::limit();
    TimedApp app(argc, argv);
    const QStringList args = app.arguments();
    const bool processed = args.contains(QStringLiteral("--processed"));
    const auto option = [&args](const char *name, double def) {
        const int at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toDouble() : def;
    };
    const int seconds = args.size() > 1 && args.at(1).toInt() > 0 ? args.at(1).toInt() : 600;
    const int side = int(option("--size", 2048));
    const int exposure = int(option("--exposure", processed ? 100 : 200));
    // 16 MiB images at 40 MB/s: about 0.42 s each, the poll interval is 100 msec.
    const double mbps = option("--rate", processed ? 0 : 40);
    std::printf("%d x %d, %d msec exposures, data port %s, %s\n", side, side, exposure,
                mbps > 0 ? qPrintable(QStringLiteral("%1 MB/s").arg(mbps)) : "unlimited",
                processed ? "Processed" : "shown only");

    QProcess sim;
    sim.start(qEnvironmentVariable("VOREX_SIM", QStringLiteral(VOREX_SIM_PATH)),
              {"--command-port", "0", "--data-port", "0", "--control-port", "0", "--width", QString::number(side),
               "--height", QString::number(side), "--type", "u32", "--seed", "7", "--rate", QString::number(mbps)});
    quint16 cmdPort = 0, dataPort = 0, controlPort = 0;
    const QRegularExpression ready(QStringLiteral("listening command=(\\d+) data=(\\d+) control=(\\d+)"));
    QByteArray out;
    while (controlPort == 0 && sim.waitForReadyRead(10000)) {
        out += sim.readAllStandardOutput();
        const auto m = ready.match(QString::fromLatin1(out));
        if (m.hasMatch()) {
            cmdPort = quint16(m.captured(1).toInt());
            dataPort = quint16(m.captured(2).toInt());
            controlPort = quint16(m.captured(3).toInt());
        }
    }
    if (controlPort == 0) {
        std::fprintf(stderr, "vorex-sim did not start\n");
        return 2;
    }
    // Whatever the simulator prints from now on is read and dropped, so that it never waits on a
    // full pipe.
    QObject::connect(&sim, &QProcess::readyReadStandardOutput, [&] { sim.readAllStandardOutput(); });
    QObject::connect(&sim, &QProcess::readyReadStandardError, [&] {
        std::fprintf(stderr, "vorex-sim: %s", sim.readAllStandardError().constData());
    });

    QTcpSocket control;
    control.connectToHost(QStringLiteral("127.0.0.1"), controlPort);
    auto inject = [&](const QByteArray &line) { control.write(line + '\n'); };

    QTemporaryDir dir;
    // The checker, as a process of its own: what it holds (an image being received, a file being
    // checked) is not counted in this process's memory, and its work takes no time from the panel's.
    QProcess checker;
    checker.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    checker.start(QCoreApplication::applicationFilePath(), {"--tap", QString::number(dataPort), dir.path()});
    if (!checker.waitForStarted(10000)) {
        std::fprintf(stderr, "the checker did not start\n");
        return 2;
    }
    // SOAK_PONI=geometry.poni: the panel's viewer makes the 1D pattern of every image and saves it
    // beside the image (Save patterns), and the check asks for a pattern beside every saved image.
    const QString poni = qEnvironmentVariable("SOAK_PONI");
    if (!poni.isEmpty()) {
        IntegrationSettings integration;
        integration.poniFile = poni;
        integration.savePatterns = true;
        IntegrationSettings::setDefaults(integration);
    }
    aVorex panel;
    panel.askYesNo = [](const QString &, const QString &) { return true; };
    panel.setDataRoot(dir.path());
    panel.findChild<QRadioButton *>(QStringLiteral("SaveMonitorFile"))->setChecked(true);
    panel.findChild<QSpinBox *>(QStringLiteral("SaveMonitorEvery"))->setValue(1);
    int busyOff = 0, fetched = 0;
    QObject::connect(&panel, &aVorex::newBusy, [&](bool f) { busyOff += f ? 0 : 1; });
    // Every image that came in, whoever asked for it (a monitoring poll's reply is no GetImage result).
    QObject::connect(&panel.detSession(), &DetSession::imageArrived, [&](RawImg *) { ++fetched; });
    panel.setServer(QStringLiteral("127.0.0.1"), cmdPort, dataPort);
    // Every file the session starts to write, from its own log lines: the log pane keeps only its
    // last lines, fewer than a long fast run writes.
    QStringList written;
    QObject::connect(&panel.detSession(), &DetSession::Log, [&](const QString &line) {
        if (line.startsWith(QLatin1String("Writing Data File : ")))
            written << line.mid(20);
    });
    GVBase *viewer = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<GVBase *>(w))
            viewer = v;
    int analysed = 0;
    if (processed && viewer) {
        viewer->findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
        QObject::connect(viewer, &GVBase::analysed, [&] { ++analysed; });
    }

    // The busy state asked for every 20 msec from another thread, answered on the GUI thread: the
    // wait of a bus client's IsBusy, without the socket.
    std::vector<double> busyWaits;
    std::atomic<bool> asking{false}, askEnd{false};
    std::thread asker([&] {
        while (!askEnd) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!asking)
                continue;
            const auto t0 = std::chrono::steady_clock::now();
            bool b = false;
            QMetaObject::invokeMethod(&panel, [&] { b = panel.busy; }, Qt::BlockingQueuedConnection);
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            busyWaits.push_back(ms);
        }
    });
    // Memory once a second.
    std::vector<double> memory;
    QTimer memoryTimer;
    QObject::connect(&memoryTimer, &QTimer::timeout, [&] { memory.push_back(residentMiB()); });

    // The GUI thread's longest gap between two ticks of a 5 msec timer; gaps above 100 ms are listed
    // with the time into the run and the number of images fetched by then.
    QElapsedTimer tick, run;
    qint64 longestStall = 0;
    QStringList longStalls;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (tick.isValid()) {
            const qint64 gap = tick.elapsed();
            longestStall = std::max(longestStall, gap);
            if (gap > 100)
                longStalls << QStringLiteral("%1 ms at %2 s (image %3, load %4), longest event %5 ms: %6")
                                  .arg(gap)
                                  .arg(run.elapsed() / 1000.0, 0, 'f', 1)
                                  .arg(fetched)
                                  .arg(loadAverage())
                                  .arg(app.longestNs / 1000000)
                                  .arg(app.longestWhat);
        }
        app.longestNs = 0;
        tick.restart();
    });

    // Faults now and then, each undone a few seconds later.
    const QList<QPair<QByteArray, QByteArray>> faults{
        {"fail GetImage once", QByteArray()},
        {"delay GetState 400", "delay GetState 0"},
        {"chunks 1048576 30", "chunks 0 0"},
        {"fail GetState once", QByteArray()},
        {"join 2", "join 0"},
    };
    int faultIndex = 0, injected = 0;
    QTimer faultTimer;
    QObject::connect(&faultTimer, &QTimer::timeout, [&] {
        const auto &f = faults.at(faultIndex++ % faults.size());
        inject(f.first);
        ++injected;
        if (!f.second.isEmpty())
            QTimer::singleShot(4000, [&, off = f.second] { inject(off); });
    });

    QTimer::singleShot(1500, [&] {
        panel.findChild<QLineEdit *>(QStringLiteral("ExpTime"))->setText(QString::number(exposure));
        panel.startMonitor();
        run.start();
        watch.start(5);
        faultTimer.start(15000);
        memoryTimer.start(1000);
        asking = processed;
    });
    QTimer::singleShot(1500 + seconds * 1000, [&] {
        faultTimer.stop();
        watch.stop();
        memoryTimer.stop();
        asking = false;
        std::printf("monitoring at the end: %s\n", panel.opMode() == ModeMonitor ? "yes" : "NO");
        panel.stopAcq();
        QTimer::singleShot(3000, &app, &QCoreApplication::quit);
    });
    app.exec();
    askEnd = true;
    asker.join();
    // What was saved: each file one of the images sent (checked by the checker as it appeared), each
    // name written once.
    panel.waitForSaves();
    checker.closeWriteChannel();
    checker.waitForFinished(300000);
    QMap<QString, int> counts;
    for (const QByteArray &line : checker.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> f = line.trimmed().split(' ');
        if (f.size() == 2)
            counts[QString::fromLatin1(f.at(0))] = f.at(1).toInt();
    }
    const int sentCount = counts.value(QStringLiteral("sent")), foreign = counts.value(QStringLiteral("foreign"));
    const int filesSeen = counts.value(QStringLiteral("checked")) + foreign;
    const int left = int(QDir(dir.path()).entryList({QStringLiteral("*.img")}, QDir::Files).size());
    const QString logText = panel.findChild<QTextEdit *>(QStringLiteral("log"))->toPlainText();
    const QString logPath = qEnvironmentVariable("SOAK_LOG");
    if (!logPath.isEmpty()) {
        QFile f(logPath);
        if (f.open(QIODevice::WriteOnly))
            f.write(logText.toUtf8());
    }
    const int writtenUnique = int(QSet<QString>(written.begin(), written.end()).size());

    if (sim.state() != QProcess::Running)
        std::printf("vorex-sim ended early: exit status %d, code %d\n", int(sim.exitStatus()), sim.exitCode());
    std::printf("duration %d s, faults injected %d\n", seconds, injected);
    std::printf("images sent %d, fetched %d, saved %d (files checked %d, names written %d, unique %d)\n", sentCount,
                fetched, int(written.size()), filesSeen, int(written.size()), writtenUnique);
    std::printf("saved files not among the images sent: %d (files left unchecked: %d)\n", foreign, left);
    const int patterns = counts.value(QStringLiteral("patterns"));
    if (!poni.isEmpty())
        std::printf("saved images with their pattern beside them: %d of %d\n", patterns, filesSeen);
    std::printf("busy cleared during the run: %d (1 expected, at the stop)\n", busyOff);
    std::printf("longest GUI stall: %lld ms\n", static_cast<long long>(longestStall));
    for (const QString &l : qAsConst(longStalls))
        std::printf("  stall %s\n", qPrintable(l));
    // Memory: after the first 30 s (the first images make the buffers) it must stay flat.
    const size_t settled = std::min<size_t>(30, memory.size());
    const double atSettled = settled > 0 ? memory[settled - 1] : 0;
    const double highest = memory.empty() ? 0 : *std::max_element(memory.begin(), memory.end());
    const double highestLater = memory.size() > settled ? *std::max_element(memory.begin() + long(settled), memory.end()) : atSettled;
    std::printf("memory: %.0f MiB at %d s, highest %.0f MiB, highest after that %.0f MiB, at the end %.0f MiB\n",
                atSettled, int(settled), highest, highestLater, memory.empty() ? 0.0 : memory.back());
    // What the allocator hands out against what it holds: the difference is memory freed but kept.
    const struct mallinfo2 mi = mallinfo2();
    std::printf("allocator at the end: %.0f MiB in use, %.0f MiB held (%.0f MiB of it mapped blocks)\n",
                double(mi.uordblks + mi.hblkhd) / 1048576.0, double(mi.arena + mi.hblkhd) / 1048576.0,
                double(mi.hblkhd) / 1048576.0);
    bool processedOk = true;
    if (processed) {
        const double over50 = double(std::count_if(busyWaits.begin(), busyWaits.end(), [](double w) { return w > 50; }));
        std::printf("images analysed %d\n", analysed);
        std::printf("busy asked %d times: wait p50 %.2f / p99 %.2f / max %.2f ms, %.2f %% above 50 ms\n",
                    int(busyWaits.size()), percentile(busyWaits, 50), percentile(busyWaits, 99),
                    busyWaits.empty() ? 0.0 : *std::max_element(busyWaits.begin(), busyWaits.end()),
                    busyWaits.empty() ? 0.0 : 100.0 * over50 / double(busyWaits.size()));
        processedOk = analysed > 0 && percentile(busyWaits, 99) < 20 && longestStall < 100
            && highestLater <= atSettled * 1.1 + 64;
    }
    const bool ok = sentCount > 0 && foreign == 0 && left == 0 && writtenUnique == written.size()
        && filesSeen == written.size() && busyOff == 1 && longestStall <= 200 && processedOk
        && (poni.isEmpty() || patterns == filesSeen);
    std::printf("%s\n", ok ? "PASS" : "FAIL");
    sim.terminate();
    sim.waitForFinished(5000);
    return ok ? 0 : 1;
}
