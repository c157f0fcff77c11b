// A beamline session with the real programs, each its own process on loopback: corva-server,
// vorex-sim, qVorex running offscreen, and corva-cli for every request. The test sees qVorex only
// from outside: the answers on the bus, the busy events a listener receives, the files in the data
// folder, and the images on the detector's data port (the test is a second data client there, so it
// receives every image qVorex receives). With QVOREX_E2E_PREFIX set to an installed tree (for
// example an unpacked Debian package's usr) the installed programs are the ones tried.
#include "BusCli.h"
#include "BusListener.h"
#include "DataTap.h"
#include "../common/ImgHeader.h"
#include "Station.h"
#include "ToolProcess.h"

#include <QDir>
#include <QtTest>

class TestE2eSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void loginAnnouncesIdle();
    void settingsReachTheDetector_data();
    void settingsReachTheDetector();
    void snapWithFetchSavesWhatTheDetectorSent_data();
    void snapWithFetchSavesWhatTheDetectorSent();
    void getValueIsTheSumOfTheLatestImage();
    void multiFrameAcquisition();
    void monitoringFetchesWithoutSaving();
    void shortMonitoringOverTheBus();

private:
    // One request to qVorex; fails the test when corva-cli itself failed.
    BusCli::Result ask(const QString &request);
    QStringList dataFiles() const { return QDir(station.dataDir()).entryList(QDir::Files, QDir::Name); }

    Station station;
    ToolProcess qvorex{Station::program(QStringLiteral("qVorex"), QStringLiteral(QVOREX_PATH))};
    BusListener listener;
    DataTap tap;
    QList<QByteArray> loginEvents;
};

BusCli::Result TestE2eSession::ask(const QString &request)
{
    return station.cli().ask(QStringList{QStringLiteral("qVorex")} + request.split(QLatin1Char(' ')));
}

void TestE2eSession::initTestCase()
{
    QVERIFY(station.setUp({"--width", "200", "--height", "120", "--seed", "11"}));
    QVERIFY(listener.listen(station.busPort, "Watch", station.keys("Watch"), "qVorex"));
    QVERIFY(tap.connectTo(station.dataPort));
    QVERIFY(station.markSim());

    qvorex.setLog(station.path("qVorex.log"));
    QVERIFY(qvorex.start({"-platform", "offscreen", "-e", "-c", station.cfgPath()}, station.path(".")));
    loginEvents = listener.takeUntil(Busy0, 60000);
    QVERIFY2(station.waitPanelConnected(), qPrintable(qvorex.logTail()));
    // The data port connects right after the command port; until it is up GetImage is refused at
    // once. Before any exposure the detector refuses it too, which clears with ClearError.
    QDeadlineTimer deadline(30000);
    BusCli::Result r;
    do {
        r = ask("GetImage");
    } while (r.out == "Er: no data connection" && !deadline.hasExpired());
    QVERIFY2(r.exitCode == 0 || r.exitCode == 1, qPrintable(r.err));
    QVERIFY2(r.out != "Er: no data connection", "qVorex never connected the data port");
    QCOMPARE(ask("ClearError").out, QString("Ok:"));
}

void TestE2eSession::cleanup()
{
    QVERIFY2(qvorex.running(), qPrintable("qVorex ended:\n" + qvorex.logTail()));
}

void TestE2eSession::cleanupTestCase()
{
    qvorex.kill();
}

void TestE2eSession::loginAnnouncesIdle()
{
    // The only line the listener got up to now: the event that follows the login.
    QCOMPARE(loginEvents, QList<QByteArray>{Busy0});
    const BusCli::Result r = ask("IsBusy");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString("0"));
}

void TestE2eSession::settingsReachTheDetector_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("answer");

    // One session, in order: a setting, then its read-back from the detector, and the detector's
    // status fields that show it holds the value.
    const QString data = station.dataDir();
    QTest::newRow("set exp time") << "SetExpTime 200" << "Ok:";
    QTest::newRow("get exp time") << "GetExpTime" << "200";
    QTest::newRow("exp time in state") << "GetState 3" << "200";
    QTest::newRow("set time (second name)") << "SetTime 250" << "Ok:";
    QTest::newRow("get exp time after set time") << "GetExpTime" << "250";
    QTest::newRow("below minimum refused") << "SetExpTime 2" << "Er: in setting exp time (at least 4 msec)";
    QTest::newRow("refusal kept the value") << "GetExpTime" << "250";
    QTest::newRow("set exp time again") << "SetExpTime 200" << "Ok:";
    QTest::newRow("set interval") << "SetExpInterval 50" << "Ok:";
    QTest::newRow("get interval") << "GetExpInterval" << "50";
    QTest::newRow("interval in state") << "GetState 4" << "50";
    QTest::newRow("set frames") << "SetNumFrame 3" << "Ok:";
    QTest::newRow("get frames") << "GetNumFrame" << "3";
    QTest::newRow("negative frames refused") << "SetNumFrame -1" << "Er: in setting number of frames.";
    QTest::newRow("set acq mode") << "SetAcqMode 4" << "Ok:";
    QTest::newRow("get acq mode") << "GetAcqMode" << "4";
    QTest::newRow("acq mode in state") << "GetState 5" << "4";
    QTest::newRow("acq mode out of range") << "SetAcqMode 6" << "Er: in setting Acq mode";
    QTest::newRow("operation state idle") << "GetState" << "1";
    QTest::newRow("camera of the simulator") << "GetState 2" << "3";
    QTest::newRow("index past the end") << "GetState 12" << "Er: in received status";
    QTest::newRow("negative index") << "GetState -1" << "Er: in received status";
    QTest::newRow("interval back") << "SetExpInterval 0" << "Ok:";
    QTest::newRow("acq mode back") << "SetAcqMode 0" << "Ok:";
    QTest::newRow("frames back") << "SetNumFrame 1" << "Ok:";
    QTest::newRow("base name in data root") << "GetBaseName" << data + "/testImage";
    QTest::newRow("extension") << "GetExt" << "0000";
    QTest::newRow("core name with number") << "SetCoreName sample-12" << "Ok:";
    QTest::newRow("core name") << "GetCoreName" << "sample";
    QTest::newRow("number taken as extension") << "GetExt" << "12";
    QTest::newRow("base name follows") << "GetBaseName" << data + "/sample";
    QTest::newRow("base name from a file name") << "SetBaseName " + data + "/testImage-0000.img" << "Ok:";
    QTest::newRow("extension from the file name") << "GetExt" << "0000";
    QTest::newRow("bin mode out of range") << "SetBinMode 5" << "Er: in setting Bin mode";
    QTest::newRow("bin mode") << "GetBinMode" << "0";
}

void TestE2eSession::settingsReachTheDetector()
{
    QFETCH(QString, request);
    QFETCH(QString, answer);
    const BusCli::Result r = ask(request);
    QVERIFY2(r.exitCode == 0 || r.exitCode == 1, qPrintable(r.err));
    QCOMPARE(r.out, answer);
    QCOMPARE(r.exitCode, answer.startsWith("Er:") ? 1 : 0);
}

void TestE2eSession::snapWithFetchSavesWhatTheDetectorSent_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("first") << "testImage-0000.img";
    QTest::newRow("second") << "testImage-0001.img";
}

void TestE2eSession::snapWithFetchSavesWhatTheDetectorSent()
{
    QFETCH(QString, file);
    tap.clear();
    QVERIFY(listener.pending().isEmpty());

    const BusCli::Result r = ask("Snap 100 1");
    QCOMPARE(r.out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));

    // The image is saved before the panel turns idle, so it is complete now.
    QVERIFY(tap.waitImages(1));
    const QList<QByteArray> sent = tap.take();
    QCOMPARE(sent.size(), 1);
    const QByteArray saved = Station::readFile(station.dataDir() + "/" + file);
    QVERIFY2(!saved.isEmpty(), qPrintable(file + " missing; have " + dataFiles().join(' ')));
    QVERIFY2(saved == sent.first(), "the saved file differs from the image the detector sent");
    ImgHeader h;
    QVERIFY(ImgHeader::parse(saved, &h));
    QCOMPARE(h.width, 200);
    QCOMPARE(h.height, 120);

    // The snap's exposure time was for the snap only; the field holds the setting again.
    QCOMPARE(ask("GetExpTime").out, QString("200"));
    QCOMPARE(ask("GetState 9").out, QString("2")); // normal end
    QCOMPARE(ask("GetState 8").out, QString("1"));
}

void TestE2eSession::getValueIsTheSumOfTheLatestImage()
{
    const QByteArray latest = Station::readFile(station.dataDir() + "/testImage-0001.img");
    const QByteArray earlier = Station::readFile(station.dataDir() + "/testImage-0000.img");
    ImgHeader h;
    QVERIFY(ImgHeader::parse(latest, &h));
    const double sum = h.pixelSum(latest);
    QVERIFY(sum > 0);
    QVERIFY2(sum != h.pixelSum(earlier), "two exposures with the same sum cannot tell the latest");
    const BusCli::Result r = ask("GetValue");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString::number(sum, 'g', 6));
    QCOMPARE(ask("GetExt").out, QString("0002"));
}

void TestE2eSession::multiFrameAcquisition()
{
    const QStringList before = dataFiles();
    // One login, requests back to back: the snap arrives while the acquisition runs (3 x 300 msec).
    const BusCli::Result r = station.cli().askLines(
        {"qVorex SetExpTime 300", "qVorex SetNumFrame 3", "qVorex StartAcq", "qVorex Snap 100 1", "qVorex IsBusy"});
    QCOMPARE(r.out.split('\n'), (QStringList{"Ok:", "Ok:", "Ok:", "Er: in exposing", "1"}));
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(listener.takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));

    QCOMPARE(ask("IsBusy").out, QString("0"));
    QCOMPARE(ask("GetState 7").out, QString("3"));
    QCOMPARE(ask("GetState 8").out, QString("3"));
    QCOMPARE(ask("GetState 9").out, QString("2"));
    // The detector keeps the frames of a multi-frame acquisition; nothing is fetched or saved.
    QCOMPARE(dataFiles(), before);
    QVERIFY(tap.take().isEmpty());
    QCOMPARE(ask("SetNumFrame 1").out, QString("Ok:"));
}

// Under 1000 msec a person at the panel is asked first; a script is not: nobody may be at the
// screen, and the exposure was its choice.
void TestE2eSession::shortMonitoringOverTheBus()
{
    QCOMPARE(ask("SetExpTime 200").out, QString("Ok:"));
    QCOMPARE(ask("Monitor").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy1), QList<QByteArray>{Busy1});
    QCOMPARE(ask("IsBusy").out, QString("1"));
    QCOMPARE(ask("Snap 100").out, QString("Er: in exposing"));
    QCOMPARE(ask("StopAcq").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), QList<QByteArray>{Busy0});
    QCOMPARE(ask("IsBusy").out, QString("0"));
    QTest::qWait(300); // the last poll of the stopped monitor runs out
}

void TestE2eSession::monitoringFetchesWithoutSaving()
{
    // 1000 msec or more: no question is asked before monitoring starts.
    QCOMPARE(ask("SetExpTime 1000").out, QString("Ok:"));
    tap.clear();
    QCOMPARE(ask("Monitor").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy1), QList<QByteArray>{Busy1});
    QCOMPARE(ask("Monitor").out, QString("Er: in exposing"));
    // Only qVorex asks for images, so images on the data port are its monitor fetches.
    QVERIFY(tap.waitImages(2, 30000));
    QCOMPARE(ask("IsBusy").out, QString("1"));
    QCOMPARE(ask("StopAcq").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), QList<QByteArray>{Busy0});
    QCOMPARE(ask("IsBusy").out, QString("0"));
    QCOMPARE(ask("GetState 9").out, QString("3")); // terminated
    // "Save Monitored Image" is off at start, so no monitor image was written.
    QCOMPARE(dataFiles().filter("Monitor-"), QStringList());
    QCOMPARE(ask("SetExpTime 200").out, QString("Ok:"));
}

QTEST_GUILESS_MAIN(TestE2eSession)
#include "tst_e2esession.moc"
