// Acquisitions that go wrong, with the real programs: vorex-sim with its run-time fault control,
// qVorex running offscreen, corva-server and corva-cli for the requests. The test sees qVorex only
// from outside (bus answers, busy events, the files in its data folder) and receives every image
// the simulator sends on its data port, so that each saved file is compared byte for byte with an
// image the detector sent, and files that should not exist are looked for.
#include "BusCli.h"
#include "BusListener.h"
#include "DataTap.h"
#include "Station.h"
#include "ToolProcess.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

#include <memory>

class TestE2eAcquisition : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void terminatedSnapSavesNothing();
    void refusedStartGoesIdle_data();
    void refusedStartGoesIdle();
    void refusedImageEndsSnap();
    void requestsDuringTransferAllSaved();
    void joinedImagesAllSaved();
    void longExposureMonitoringRunsOn();
    void imageAfterStopIsNoNumberedFile();
    void restartKeepsEarlierImages();
    void dropOutEndsOperation();

private:
    BusCli::Result ask(const QString &request);
    QStringList dataFiles() const { return QDir(station.dataDir()).entryList(QDir::Files, QDir::Name); }
    QStringList numberedFiles() const { return dataFiles().filter(QStringLiteral("testImage-")); }
    bool startQVorex();
    // One snap with image fetch that saves the next file: the file, compared with the sent image.
    void snapSaves(const QString &file);

    Station station;
    ToolProcess qvorex{Station::program(QStringLiteral("qVorex"), QStringLiteral(QVOREX_PATH))};
    BusListener listener;
    DataTap tap;
};

BusCli::Result TestE2eAcquisition::ask(const QString &request)
{
    return station.cli().ask(QStringList{QStringLiteral("qVorex")} + request.split(QLatin1Char(' ')));
}

bool TestE2eAcquisition::startQVorex()
{
    if (!station.markSim())
        return false;
    qvorex.setLog(station.path("qVorex.log"));
    if (!qvorex.start({"-platform", "offscreen", "-e", "-c", station.cfgPath()}, station.path(".")))
        return false;
    if (listener.takeUntil(Busy0, 60000).isEmpty() || !station.waitPanelConnected())
        return false;
    // Until the data port is up a request for an image is refused at once.
    QDeadlineTimer deadline(30000);
    BusCli::Result r;
    do {
        r = ask("GetImage");
    } while (r.out == "Er: no data connection" && !deadline.hasExpired());
    return r.out != "Er: no data connection" && ask("ClearError").out == "Ok:";
}

void TestE2eAcquisition::initTestCase()
{
    QVERIFY(station.setUp({"--width", "512", "--height", "512", "--seed", "5", "--control-port", "0"}));
    QVERIFY(station.controlPort != 0);
    QVERIFY(listener.listen(station.busPort, "Watch", station.keys("Watch"), "qVorex"));
    QVERIFY(tap.connectTo(station.dataPort));
    QVERIFY2(startQVorex(), qPrintable(qvorex.logTail()));
    tap.take();
}

void TestE2eAcquisition::init()
{
    QCOMPARE(listener.pending(), QList<QByteArray>());
    tap.clear();
}

void TestE2eAcquisition::cleanup()
{
    QVERIFY2(qvorex.running(), qPrintable("qVorex ended:\n" + qvorex.logTail()));
    // Faults of one test stay in that test.
    for (const char *off : {"fail Snap off", "fail Monitor off", "fail StartAcq off", "fail GetImage off",
                                  "rate 0", "join 0", "chunks 0 0"})
        station.simControl(off);
}

void TestE2eAcquisition::cleanupTestCase()
{
    qvorex.kill();
}

void TestE2eAcquisition::snapSaves(const QString &file)
{
    QCOMPARE(ask("Snap 50 1").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));
    QVERIFY(tap.waitImages(1));
    const QList<QByteArray> sent = tap.take();
    QCOMPARE(sent.size(), 1);
    const QByteArray saved = Station::readFile(station.dataDir() + "/" + file);
    QVERIFY2(saved == sent.first(), qPrintable(file + " is not the image sent; files: " + dataFiles().join(' ')));
}

// A snap whose exposure is terminated fetches nothing: the newest image is the one before.
void TestE2eAcquisition::terminatedSnapSavesNothing()
{
    snapSaves("testImage-0000.img");
    const QStringList before = dataFiles();
    QCOMPARE(ask("Snap 3000 1").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy1), QList<QByteArray>{Busy1});
    QCOMPARE(station.simControl("terminate"), QByteArray("ok"));
    QCOMPARE(listener.takeUntil(Busy0, 5000), QList<QByteArray>{Busy0});
    QCOMPARE(ask("GetState 9").out, QString("3"));
    QTest::qWait(300);
    QCOMPARE(dataFiles(), before);
    QCOMPARE(tap.take().size(), 0);
    QCOMPARE(ask("GetExt").out, QString("0001"));
}

// A start the detector refuses fetches nothing, and the busy state goes back to 0 at once.
void TestE2eAcquisition::refusedStartGoesIdle_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("request");
    QTest::newRow("snap") << "Snap" << "Snap 100 1";
    QTest::newRow("monitor") << "Monitor" << "Monitor";
    QTest::newRow("multi") << "StartAcq" << "StartAcq";
}

void TestE2eAcquisition::refusedStartGoesIdle()
{
    QFETCH(QString, word);
    QFETCH(QString, request);
    QCOMPARE(ask("SetExpTime 1000").out, QString("Ok:"));
    const QStringList before = dataFiles();
    QCOMPARE(station.simControl("fail " + word.toLatin1() + " once"), QByteArray("ok"));
    const BusCli::Result r = ask(request);
    QCOMPARE(r.out, QString("Er: Simulated failure"));
    QCOMPARE(listener.takeUntil(Busy0, 5000), (QList<QByteArray>{Busy1, Busy0}));
    QCOMPARE(ask("IsBusy").out, QString("0"));
    QTest::qWait(300);
    QCOMPARE(dataFiles(), before);
    QCOMPARE(tap.take().size(), 0);
    QCOMPARE(ask("SetExpTime 200").out, QString("Ok:"));
}

void TestE2eAcquisition::refusedImageEndsSnap()
{
    const QStringList before = dataFiles();
    QCOMPARE(station.simControl("fail GetImage once"), QByteArray("ok"));
    QCOMPARE(ask("Snap 50 1").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0, 5000), (QList<QByteArray>{Busy1, Busy0}));
    QCOMPARE(ask("IsBusy").out, QString("0"));
    QCOMPARE(dataFiles(), before);
    // The next snap goes through as usual.
    snapSaves("testImage-0001.img");
}

// Two requests while images take a while to arrive: both images saved whole, in order.
void TestE2eAcquisition::requestsDuringTransferAllSaved()
{
    QCOMPARE(station.simControl("rate 4"), QByteArray("ok")); // about 0.25 s per image
    QProcess first, second;
    QVERIFY(station.cli().start(first, {"qVorex GetImage"}));
    QTest::qWait(100);
    QVERIFY(station.cli().start(second, {"qVorex GetImage"}));
    QCOMPARE(BusCli::finish(first).out, QString("Ok:"));
    QCOMPARE(BusCli::finish(second).out, QString("Ok:"));
    QVERIFY(tap.waitImages(2));
    const QList<QByteArray> sent = tap.take();
    QCOMPARE(sent.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(numberedFiles().size(), 4, 5000);
    QVERIFY(Station::readFile(station.dataDir() + "/testImage-0002.img") == sent.at(0));
    QVERIFY(Station::readFile(station.dataDir() + "/testImage-0003.img") == sent.at(1));
}

// Two images in one write of the server: both handled at once.
void TestE2eAcquisition::joinedImagesAllSaved()
{
    QCOMPARE(station.simControl("join 2"), QByteArray("ok"));
    const BusCli::Result r = station.cli().askLines({"qVorex GetImage", "qVorex GetImage"});
    QCOMPARE(r.out, QString("Ok:\nOk:"));
    QVERIFY(tap.waitImages(2));
    const QList<QByteArray> sent = tap.take();
    QCOMPARE(sent.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(numberedFiles().size(), 6, 5000);
    QVERIFY(Station::readFile(station.dataDir() + "/testImage-0004.img") == sent.at(0));
    QVERIFY(Station::readFile(station.dataDir() + "/testImage-0005.img") == sent.at(1));
}

// Seven-second exposures are polled every second: the repeats are expected, monitoring runs on.
void TestE2eAcquisition::longExposureMonitoringRunsOn()
{
    QCOMPARE(ask("SetExpTime 7000").out, QString("Ok:"));
    QCOMPARE(ask("Monitor").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy1), QList<QByteArray>{Busy1});
    QTest::qWait(9500);
    QCOMPARE(listener.pending(), QList<QByteArray>());
    QCOMPARE(ask("IsBusy").out, QString("1"));
    QCOMPARE(ask("StopAcq").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), QList<QByteArray>{Busy0});
    QCOMPARE(ask("SetExpTime 200").out, QString("Ok:"));
}

// The image monitoring asked for arrives after the stop: still a monitor image, no numbered file.
void TestE2eAcquisition::imageAfterStopIsNoNumberedFile()
{
    const QStringList before = numberedFiles();
    QCOMPARE(ask("SetExpTime 1000").out, QString("Ok:"));
    QCOMPARE(station.simControl("rate 1"), QByteArray("ok")); // about a second per image
    QCOMPARE(ask("Monitor").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy1), QList<QByteArray>{Busy1});
    QTest::qWait(800); // the first poll (500 msec) has asked for an image, still arriving
    QCOMPARE(ask("StopAcq").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), QList<QByteArray>{Busy0});
    QVERIFY(tap.waitImages(1));
    QTest::qWait(500);
    QCOMPARE(numberedFiles(), before);
    QCOMPARE(ask("GetExt").out, QString("0006"));
    QCOMPARE(ask("SetExpTime 200").out, QString("Ok:"));
}

// qVorex started again on the same data folder saves past yesterday's images.
void TestE2eAcquisition::restartKeepsEarlierImages()
{
    QMap<QString, QByteArray> earlier;
    for (const QString &f : numberedFiles())
        earlier[f] = Station::readFile(station.dataDir() + "/" + f);
    QVERIFY(earlier.contains("testImage-0000.img"));
    qvorex.kill();
    QVERIFY2(startQVorex(), qPrintable(qvorex.logTail()));
    tap.take();
    // The next number lies past every earlier image (the start-up's own image request may have
    // saved one more already).
    const QString ext = ask("GetExt").out;
    QVERIFY2(ext.toInt() >= 6, qPrintable(ext));
    QVERIFY(!QFile::exists(station.dataDir() + "/testImage-" + ext + ".img"));
    snapSaves("testImage-" + ext + ".img");
    for (auto it = earlier.cbegin(); it != earlier.cend(); ++it)
        QVERIFY2(Station::readFile(station.dataDir() + "/" + it.key()) == it.value(), qPrintable(it.key()));
}

// The detector's server goes away during monitoring: the operation ends, busy 0 is announced.
void TestE2eAcquisition::dropOutEndsOperation()
{
    QCOMPARE(ask("SetExpTime 1000").out, QString("Ok:"));
    QCOMPARE(ask("Monitor").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy1), QList<QByteArray>{Busy1});
    station.sim.kill();
    QCOMPARE(listener.takeUntil(Busy0, 5000), QList<QByteArray>{Busy0});
    QCOMPARE(ask("IsBusy").out, QString("0"));
    QVERIFY(station.startSim());
}

QTEST_GUILESS_MAIN(TestE2eAcquisition)
#include "tst_e2eacquisition.moc"
