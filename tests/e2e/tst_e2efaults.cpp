// qVorex as a process when things go wrong at the station: a full disk, a detector server that hangs,
// the program stopped by a signal. Seen from outside: the bus answers, the files, the exit.

#include "BusListener.h"
#include "DataTap.h"
#include "Station.h"

#include "../common/SmallDisk.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <signal.h>

class TestE2eFaults : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void fullDiskRefusesStartsUntilSaved();
    void hungServerAnswersNoReply();
    void droppedRepliesShiftNoAnswer();
    void sigtermWritesEveryImageReceived();
    void sigtermWhileMonitoringStopsTheDetector();
    void snapWithoutDataConnectionEnds();
    void stoppedServerAnswersNoReply();
    void sigtermRightAfterGetImageWaitsForTheImages();
    void signalsEndAsClosingTheWindow_data();
    void signalsEndAsClosingTheWindow();

private:
    bool startQVorex(const QStringList &simArgs, const QByteArray &moreConfig = QByteArray());
    BusCli::Result ask(const QString &request)
    {
        return station->cli().ask(QStringList{QStringLiteral("qVorex")} + request.split(QLatin1Char(' ')));
    }

    std::unique_ptr<Station> station;
    std::unique_ptr<QProcess> qvorex;
    std::unique_ptr<BusListener> listener;
    std::unique_ptr<DataTap> tap;
};

void TestE2eFaults::cleanup()
{
    if (qvorex && qvorex->state() != QProcess::NotRunning) {
        qvorex->kill();
        qvorex->waitForFinished(10000);
    }
    qvorex.reset();
    tap.reset();
    listener.reset();
    station.reset();
}

bool TestE2eFaults::startQVorex(const QStringList &simArgs, const QByteArray &moreConfig)
{
    station = std::make_unique<Station>();
    if (!station->setUp(simArgs))
        return false;
    if (!moreConfig.isEmpty()) {
        QFile cfg(station->cfgPath());
        if (!cfg.open(QIODevice::Append) || cfg.write(moreConfig) != moreConfig.size())
            return false;
    }
    listener = std::make_unique<BusListener>();
    tap = std::make_unique<DataTap>();
    if (!listener->listen(station->busPort, "Watch", station->keys("Watch"), "qVorex") || !tap->connectTo(station->dataPort)
        || !station->markSim())
        return false;
    qvorex = std::make_unique<QProcess>();
    qvorex->setWorkingDirectory(station->path("."));
    qvorex->setProcessChannelMode(QProcess::MergedChannels);
    qvorex->setStandardOutputFile(station->path("qVorex.log"));
    qvorex->start(Station::program(QStringLiteral("qVorex"), QStringLiteral(QVOREX_PATH)),
                  {"-platform", "offscreen", "-e", "-c", station->cfgPath()});
    if (!qvorex->waitForStarted(10000) || listener->takeUntil(Busy0, 60000).isEmpty() || !station->waitPanelConnected())
        return false;
    QDeadlineTimer deadline(30000);
    BusCli::Result r;
    do {
        r = ask("GetImage");
    } while (r.out == "Er: no data connection" && !deadline.hasExpired());
    return r.out != "Er: no data connection" && ask("ClearError").out == "Ok:";
}

// A real full file system under the base name: the snap's image cannot be written, the next start is
// refused with the image and the system's reason, and once there is room again (and ClearError) the
// image is on disk under its own number, byte for byte as sent.
void TestE2eFaults::fullDiskRefusesStartsUntilSaved()
{
    SmallDisk disk(4 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("no small file system can be mounted here");
    QVERIFY(startQVorex({"--width", "512", "--height", "512", "--type", "u32", "--seed", "3"}));
    QCOMPARE(ask("SetBaseName " + disk.filePath("scan")).out, QString("Ok:"));
    QVERIFY(disk.fill(200 * 1024));
    QCOMPARE(ask("Snap 20 1").out, QString("Ok:"));
    QCOMPARE(listener->takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));
    QVERIFY(tap->waitImages(1));
    const QByteArray sent = tap->take().value(0);
    const QString target = disk.filePath("scan-0000.img");
    const QString refusal = QStringLiteral("Er: image %1 is not saved: %2").arg(target, QString::fromLocal8Bit(strerror(ENOSPC)));
    QTRY_COMPARE_WITH_TIMEOUT(ask("Snap 20 1").out, refusal, 10000);
    QCOMPARE(ask("GetImage").out, refusal);
    QCOMPARE(ask("IsBusy").out, QString("0"));
    QVERIFY(!QFile::exists(target));

    QVERIFY(disk.unfill());
    QCOMPARE(ask("ClearError").out, QString("Ok:"));
    QTRY_COMPARE_WITH_TIMEOUT(Station::readFile(target), sent, 10000);
    QCOMPARE(ask("GetExt").out, QString("0001"));
    QCOMPARE(ask("Snap 20 1").out, QString("Ok:"));
    QCOMPARE(listener->takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));
    QVERIFY(tap->waitImages(1));
    const QByteArray next = tap->take().value(0);
    QTRY_COMPARE_WITH_TIMEOUT(Station::readFile(disk.filePath("scan-0001.img")), next, 10000);
}

// A detector server that accepts and never answers: the request is answered "Er: no reply from the
// detector" after the time-out, and once the server answers again so is the next request.
void TestE2eFaults::hungServerAnswersNoReply()
{
    const QString record = QDir::temp().filePath(QStringLiteral("qvorex-e2e-%1.log").arg(QCoreApplication::applicationPid()));
    QFile::remove(record);
    QVERIFY(startQVorex({"--width", "64", "--height", "64", "--control-port", "0"},
                        "VOREX_REPLY_TIMEOUT_MSEC 1500\nLOG_FILE " + record.toLocal8Bit() + "\n"));
    QCOMPARE(station->simControl("hang on"), QByteArray("ok"));
    QElapsedTimer t;
    t.start();
    QCOMPARE(ask("GetExpTime").out, QString("Er: no reply from the detector"));
    QVERIFY2(t.elapsed() < 10000, "the time-out took far too long");
    // A snap whose reply never comes either: answered the same way, and the node is not left busy.
    QCOMPARE(ask("Snap 20 1").out, QString("Er: no reply from the detector"));
    QCOMPARE(ask("IsBusy").out, QString("0"));
    QCOMPARE(station->simControl("hang off"), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(ask("GetExpTime").out, QString("100"), 15000);
    // The station's record holds the panel's log lines and the debug output, each stamped.
    const QByteArray text = Station::readFile(record);
    QFile::remove(record);
    QVERIFY2(text.contains(" : No reply from the detector for 1.5 s to ExpTime: the command connection is opened again\n"),
             text.right(2000).constData());
    QVERIFY(text.contains(" : Server Command Port Connected") || text.contains(" : ClearError\n"));
}

// A detector that leaves every third ExpTime reply unsent: no request is ever answered with another
// one's value, and none waits for ever: what lost its reply is answered "Er: no reply from the detector".
void TestE2eFaults::droppedRepliesShiftNoAnswer()
{
    QVERIFY(startQVorex({"--width", "64", "--height", "64", "--drop-reply", "ExpTime:3"}, "VOREX_REPLY_TIMEOUT_MSEC 1000\n"));
    int noReply = 0;
    for (int i = 0; i < 6; ++i) {
        const QString want = QString::number(200 + i);
        const BusCli::Result set = ask("SetExpTime " + want);
        QVERIFY2(set.out == "Ok:" || set.out == "Er: no reply from the detector", qPrintable(set.out));
        noReply += set.out != "Ok:";
        const BusCli::Result get = ask("GetExpTime");
        // The detector holds the set value even when its reply was lost.
        QVERIFY2(get.out == want || get.out == "Er: no reply from the detector",
                 qPrintable(QStringLiteral("GetExpTime answered %1 after SetExpTime %2").arg(get.out, want)));
        noReply += get.out != want;
    }
    // Some replies were lost (which ones depends on the connect sequences' queries of the word too).
    QVERIFY(noReply >= 2);
}

// SIGTERM while images are still being written: the program ends as closing its window does, and
// every image it received is on disk, byte for byte, once, under its own name.
void TestE2eFaults::sigtermWritesEveryImageReceived()
{
    const QString record = QDir::temp().filePath(QStringLiteral("qvorex-e2e-term-%1.log").arg(QCoreApplication::applicationPid()));
    QFile::remove(record);
    QVERIFY(startQVorex({"--width", "2048", "--height", "2048", "--type", "u32", "--seed", "4"},
                        "LOG_FILE " + record.toLocal8Bit() + "\n"));
    QCOMPARE(ask("Snap 20").out, QString("Ok:"));
    QCOMPARE(listener->takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));
    QStringList requests;
    for (int i = 0; i < 8; ++i)
        requests << QStringLiteral("qVorex GetImage");
    const BusCli::Result r = station->cli().askLines(requests);
    QCOMPARE(r.out.split(QLatin1Char('\n')).filter(QStringLiteral("Ok:")).size(), 8);
    QVERIFY(tap->waitImages(8, 60000));
    const QList<QByteArray> sent = tap->take();
    // Once qVorex has received the last image (it hands each to its writer with a log line), stop
    // it at once: the files may well still be being written.
    QTRY_COMPARE_WITH_TIMEOUT(Station::readFile(record).count("Writing Data File : "), 8, 60000);
    qvorex->terminate();
    QVERIFY(qvorex->waitForFinished(60000));
    QCOMPARE(qvorex->exitStatus(), QProcess::NormalExit);
    const QDir data(station->dataDir());
    for (int i = 0; i < sent.size(); ++i) {
        const QString name = QStringLiteral("testImage-%1.img").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY2(Station::readFile(data.filePath(name)) == sent.at(i), qPrintable(name + " is not the image sent"));
    }
    QCOMPARE(data.entryList(QDir::Files | QDir::Hidden).size(), sent.size());
    QVERIFY(Station::readFile(station->path("qVorex.log")).contains("Signal 15"));
    QFile::remove(record);
}

// SIGTERM while monitoring: the detector's acquisition is stopped before the program goes, so the
// server is not left exposing for ever with no one to fetch or stop it.
void TestE2eFaults::sigtermWhileMonitoringStopsTheDetector()
{
    QVERIFY(startQVorex({"--seed", "5"}));
    QCOMPARE(ask("SetExpTime 50").out, QString("Ok:"));
    QCOMPARE(ask("Monitor").out, QString("Ok:"));
    QCOMPARE(listener->takeUntil(Busy1), QList<QByteArray>{Busy1});
    QTest::qWait(300);
    // The acquisition status is value 9 of the server's state: 1 while monitoring runs.
    QCOMPARE(station->simCommand("GetState").split('/').value(11), QByteArray("1"));
    qvorex->terminate();
    QVERIFY(qvorex->waitForFinished(60000));
    QCOMPARE(qvorex->exitStatus(), QProcess::NormalExit);
    QTRY_COMPARE_WITH_TIMEOUT(station->simCommand("GetState").split('/').value(11), QByteArray("3"), 5000);
}

// The detector server closes the data connection after an image: the next snap's image cannot
// come. The snap ends (busy back to 0) instead of waiting for it for ever, and the next snap is taken,
// not refused as "in exposing"; the image that did come is on disk as sent.
void TestE2eFaults::snapWithoutDataConnectionEnds()
{
    QVERIFY(startQVorex({"--width", "64", "--height", "64", "--drop-data-after", "1"}));
    tap->take();
    listener->pending();
    QCOMPARE(ask("Snap 20 1").out, QString("Ok:"));
    QCOMPARE(listener->takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));
    QVERIFY(tap->waitImages(1));
    const QByteArray sent = tap->take().value(0);
    QTRY_COMPARE_WITH_TIMEOUT(Station::readFile(QDir(station->dataDir()).filePath("testImage-0000.img")), sent, 10000);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(ask("Snap 20 1").out, QString("Ok:"));
        QCOMPARE(listener->takeUntil(Busy0, 30000), (QList<QByteArray>{Busy1, Busy0}));
        QCOMPARE(ask("IsBusy").out, QString("0"));
    }
    QCOMPARE(ask("GetImage").out, QString("Er: no data connection"));
}

// The detector server stopped (SIGSTOP) while a snap runs: its connections stay open and nothing
// answers. The snap ends after the reply time-out (busy back to 0) instead of holding busy for as
// long as the server is stopped, requests are answered "Er: no reply from the detector", and once
// the server goes on (SIGCONT) snaps are taken and saved again.
void TestE2eFaults::stoppedServerAnswersNoReply()
{
    QVERIFY(startQVorex({"--width", "64", "--height", "64"}, "VOREX_REPLY_TIMEOUT_MSEC 1500\n"));
    tap->take();
    listener->pending();
    const pid_t sim = pid_t(station->sim.pid());
    QVERIFY(sim > 0);
    QCOMPARE(ask("Snap 3000 1").out, QString("Ok:"));
    QCOMPARE(::kill(sim, SIGSTOP), 0);
    const QList<QByteArray> busy = listener->takeUntil(Busy0, 20000);
    ::kill(sim, SIGCONT);
    QCOMPARE(busy, (QList<QByteArray>{Busy1, Busy0}));
    // Once the command connection is open again and answered, the server stops once more.
    QTRY_VERIFY_WITH_TIMEOUT(ask("GetExpTime").out.toDouble() > 0, 20000);
    QCOMPARE(::kill(sim, SIGSTOP), 0);
    const QString expTime = ask("GetExpTime").out;
    const QString isBusy = ask("IsBusy").out;
    ::kill(sim, SIGCONT);
    QCOMPARE(expTime, QString("Er: no reply from the detector"));
    QCOMPARE(isBusy, QString("0"));
    // Asked once at a time (a retrying macro would ask again after the first "Ok:").
    QString snap;
    for (QDeadlineTimer deadline(20000); snap != "Ok:" && !deadline.hasExpired(); QTest::qWait(200))
        snap = ask("Snap 20 1").out;
    QCOMPARE(snap, QString("Ok:"));
    QVERIFY(listener->takeUntil(Busy0, 20000).endsWith(Busy0));
    QTRY_VERIFY_WITH_TIMEOUT(Station::readFile(QDir(station->dataDir()).filePath("testImage-0000.img")).size() > 512, 10000);
}

// SIGTERM as soon as three GetImage are answered "Ok:", while their images are still on their way
// (sent in small pieces): qVorex takes them in before it ends, and each is on disk as sent.
void TestE2eFaults::sigtermRightAfterGetImageWaitsForTheImages()
{
    QVERIFY(startQVorex({"--width", "64", "--height", "64", "--seed", "7", "--chunks", "1024:100"}));
    tap->take();
    QCOMPARE(ask("Snap 20").out, QString("Ok:"));
    QVERIFY(listener->takeUntil(Busy0).endsWith(Busy0));
    const BusCli::Result r = station->cli().askLines({"qVorex GetImage", "qVorex GetImage", "qVorex GetImage"});
    QCOMPARE(r.out.split(QLatin1Char('\n')).filter(QStringLiteral("Ok:")).size(), 3);
    qvorex->terminate();
    QVERIFY(qvorex->waitForFinished(60000));
    QCOMPARE(qvorex->exitStatus(), QProcess::NormalExit);
    QVERIFY(tap->waitImages(3));
    const QList<QByteArray> sent = tap->take();
    const QDir data(station->dataDir());
    for (int i = 0; i < sent.size(); ++i) {
        const QString name = QStringLiteral("testImage-%1.img").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY2(Station::readFile(data.filePath(name)) == sent.at(i), qPrintable(name + " is not the image sent"));
    }
    QCOMPARE(data.entryList(QDir::Files | QDir::Hidden).size(), sent.size());
}

void TestE2eFaults::signalsEndAsClosingTheWindow_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

// A logout (SIGHUP), Ctrl-C (SIGINT) or a service manager (SIGTERM): qVorex ends normally, as when its
// window is closed, says so in its log, and every image it received is on disk as sent.
void TestE2eFaults::signalsEndAsClosingTheWindow()
{
    QFETCH(int, signal);
    QVERIFY(startQVorex({"--width", "256", "--height", "256", "--type", "u32", "--seed", "6"}));
    tap->take();
    QCOMPARE(ask("Snap 20 1").out, QString("Ok:"));
    QVERIFY(listener->takeUntil(Busy0).endsWith(Busy0));
    const BusCli::Result r = station->cli().askLines({"qVorex GetImage", "qVorex GetImage", "qVorex GetImage"});
    QCOMPARE(r.out.split(QLatin1Char('\n')).filter(QStringLiteral("Ok:")).size(), 3);
    QVERIFY(tap->waitImages(4));
    const QList<QByteArray> sent = tap->take();
    QCOMPARE(::kill(pid_t(qvorex->processId()), signal), 0);
    QVERIFY(qvorex->waitForFinished(60000));
    QCOMPARE(qvorex->exitStatus(), QProcess::NormalExit);
    QCOMPARE(qvorex->exitCode(), 0);
    QVERIFY(Station::readFile(station->path("qVorex.log")).contains(QByteArray("Signal ") + QByteArray::number(signal) + " ("));
    const QDir data(station->dataDir());
    for (int i = 0; i < sent.size(); ++i) {
        const QString name = QStringLiteral("testImage-%1.img").arg(i, 4, 10, QLatin1Char('0'));
        QVERIFY2(Station::readFile(data.filePath(name)) == sent.at(i), qPrintable(name + " is not the image sent"));
    }
    QCOMPARE(data.entryList(QDir::Files | QDir::Hidden).size(), sent.size());
}

QTEST_MAIN(TestE2eFaults)
#include "tst_e2efaults.moc"
