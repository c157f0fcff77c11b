// The panel against the real detector simulator over loopback: connecting, a snap that is
// fetched and saved, a multi-frame acquisition, monitoring with saving, a dropped connection.
#include "PanelRig.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// One vorex-sim on free ports, stopped when the test ends.
class SimProcess
{
public:
    // Whenever start-up fails (no VOREX_SIM, no process within 10 s, no ports announced)
    // commandPort stays or goes back to 0, so up() is all a caller has to check. The arguments in
    // extra go behind the fixed ones.
    explicit SimProcess(const QStringList &extra = {})
    {
        const QString exe = qEnvironmentVariable("VOREX_SIM");
        if (exe.isEmpty())
            return;
        // Standard error goes straight to the test's own output; standard output stays with
        // QProcess, because the ports are read from it below.
        proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Port 0 lets the system pick free ports, so the real numbers are known only from the
        // ready line. The 64 x 48 size comes back as SIZE1 and SIZE2 in snapRunsAndEnds().
        proc.start(exe, QStringList{"--command-port", "0", "--data-port", "0", "--width", "64", "--height", "48",
                                    "--seed", "3"}
                            + extra);
        if (!proc.waitForStarted(10000))
            return;
        const QRegularExpression ready(QStringLiteral("listening command=(\\d+) data=(\\d+)"));
        QByteArray out;
        const bool answered = QTest::qWaitFor(
            [&] {
                // The ready line can arrive in pieces, so the output is collected and matched
                // again as a whole on each round.
                out += proc.readAllStandardOutput();
                const auto m = ready.match(QString::fromLatin1(out));
                if (m.hasMatch()) {
                    commandPort = m.captured(1).toInt();
                    dataPort = m.captured(2).toInt();
                }
                // A simulator that has exited ends the wait early, with commandPort still 0,
                // instead of using up the 10 s.
                return commandPort > 0 || proc.state() != QProcess::Running;
            },
            10000);
        if (!answered)
            commandPort = 0;
    }
    ~SimProcess()
    {
        // A polite stop first, a kill after 5 s. The process has to be over before this body ends:
        // a QProcess destroyed while running kills its process with a warning.
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(5000)) {
                proc.kill();
                proc.waitForFinished(5000);
            }
        }
    }
    bool up() const { return commandPort > 0; }

    QProcess proc;
    int commandPort = 0;
    int dataPort = 0;
};

// Each test function starts its own simulator and its own panel. The simulator is declared first
// in each, so the panel is destroyed while its server is still there.
class tst_VorexSim : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void connectShowsSettings();
    void snapRunsAndEnds();
    void multiFrameAcquisition();
    void monitorStartedAndStopped();
    void droppedConnection();

private:
    // The panel's data folder. init() replaces it before each test function, so the files counted
    // in it come from the current test.
    std::unique_ptr<QTemporaryDir> tmp;
    // A panel connected to the simulator; null when that failed.
    std::unique_ptr<PanelRig> connect(const SimProcess &sim);
};

void tst_VorexSim::initTestCase()
{
    // A skip in initTestCase() skips all the test functions, so a build without the simulator does
    // not fail.
    if (qEnvironmentVariable("VOREX_SIM").isEmpty())
        QSKIP("VOREX_SIM does not name the simulator");
}

void tst_VorexSim::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
}

// The name hides QObject::connect inside this class; a signal connection written here needs the
// QObject:: prefix. The data port has its own connection and is waited for separately, until its
// state is 2.
std::unique_ptr<PanelRig> tst_VorexSim::connect(const SimProcess &sim)
{
    if (!sim.up())
        return nullptr;
    auto rig = std::make_unique<PanelRig>();
    rig->panel.setDataRoot(tmp->path());
    rig->panel.setServer(QStringLiteral("127.0.0.1"), sim.commandPort, sim.dataPort);
    // The connect sequence is over when the temporary path is answered and both state requests
    // (the one of the sequence, the one after ClearError) are: a state answer still on its way
    // when an exposure starts would end the polling at once.
    if (!QTest::qWaitFor(
            [&] {
                return rig->events.contains(QStringLiteral("resTempImgPath(true,r:\\)"))
                    && rig->events.filter(QStringLiteral("newState(")).size() >= 2;
            },
            10000)
        || !QTest::qWaitFor([&] { return rig->panel.dataPortState() == 2; }, 10000))
        return nullptr;
    return rig;
}

// A macro and not a function, because QVERIFY2 returns from the function it stands in: the test
// itself has to end when there is no panel. The holder owns the panel, and r is valid until the
// enclosing block ends.
#define CONNECT_RIG(r, sim)                                                                                            \
    auto r##Holder = connect(sim);                                                                                     \
    QVERIFY2(r##Holder, "panel did not connect to vorex-sim");                                                         \
    PanelRig &r = *r##Holder

void tst_VorexSim::connectShowsSettings()
{
    SimProcess sim;
    CONNECT_RIG(rig, sim);
    // No step of this test has set these fields: the texts are what the connect sequence brought
    // from the simulator.
    QCOMPARE(rig.w<QLabel>("ConnectStat")->text(), QStringLiteral("Server Command Port Connected"));
    QCOMPARE(rig.w<QLabel>("DConnectStat")->text(), QStringLiteral("Server Data Port Connected"));
    QCOMPARE(rig.w<QLineEdit>("ExpTime")->text(), QStringLiteral("100"));
    QCOMPARE(rig.w<QLineEdit>("ExpInterval")->text(), QStringLiteral("0"));
    QCOMPARE(rig.w<QLineEdit>("ThLower")->text(), QStringLiteral("4"));
    QCOMPARE(rig.w<QLineEdit>("ThUpper")->text(), QStringLiteral("30"));
    QCOMPARE(rig.w<QLineEdit>("ThReference")->text(), QStringLiteral("8.04"));
    QCOMPARE(rig.w<QLineEdit>("TempImgPath")->text(), QStringLiteral("r:\\"));
    QCOMPARE(rig.w<QLabel>("StatCam")->text(), QStringLiteral("Sim."));
    QCOMPARE(rig.w<QLabel>("StatAcq")->text(), QStringLiteral("No. Img"));
    // A set command changes the server's value, and the reply comes back into the field.
    QVERIFY(rig.panel.setExpTime(QStringLiteral("250")));
    QTRY_VERIFY_WITH_TIMEOUT(rig.events.contains(QStringLiteral("resExpTime(true,250)")), 10000);
    // A refused value shows at once in the return value; there is no reply to wait for.
    QVERIFY(!rig.panel.setExpTime(QStringLiteral("1")));
}

void tst_VorexSim::snapRunsAndEnds()
{
    SimProcess sim;
    CONNECT_RIG(rig, sim);
    rig.takeEvents();
    rig.panel.setExt(QStringLiteral("0041"));
    rig.panel.snap(QStringLiteral("30"), true);
    QCOMPARE(rig.panel.opMode(), ModeSnap);
    QTRY_VERIFY_WITH_TIMEOUT(rig.events.contains(QStringLiteral("newBusy(false)")), 20000);
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    QVERIFY(rig.events.contains(QStringLiteral("resSnap(true,30)")));
    QCOMPARE(rig.events.first(), QStringLiteral("newBusy(true)"));
    const QString saved = tmp->filePath(QStringLiteral("testImage-0041.img"));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(saved), 10000);
    // The snap's own fetch is no result of anybody's GetImage.
    QVERIFY2(rig.events.filter(QStringLiteral("resGetImage")).isEmpty(), qPrintable(rig.events.join(' ')));
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0042"));
    QFile f(saved);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    QVERIFY(bytes.contains("SIZE1=64"));
    QVERIFY(bytes.contains("SIZE2=48"));
    QCOMPARE(rig.w<QLabel>("StatAcq")->text(), QStringLiteral("Normal End"));
    QVERIFY(!rig.w<QLabel>("LastExpDateTime")->text().isEmpty());
    QCOMPARE(rig.w<QLineEdit>("ExpTime")->text(), QStringLiteral("100")); // restored by the Snap reply
}

void tst_VorexSim::multiFrameAcquisition()
{
    SimProcess sim;
    CONNECT_RIG(rig, sim);
    // Filled directly as well as through the command, so the text is there before the server's
    // reply comes back.
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("20"));
    QVERIFY(rig.panel.setExpTime(QStringLiteral("20")));
    rig.w<QSpinBox>("NumFrame")->setValue(3);
    // The server has to have confirmed the 3 frames before the start, or the acquisition could run
    // with the earlier number.
    QTRY_VERIFY_WITH_TIMEOUT(rig.events.contains(QStringLiteral("resNumFrame(true,3)")), 10000);
    rig.takeEvents();
    rig.w<QPushButton>("StartAcq")->click();
    QCOMPARE(rig.panel.opMode(), ModeMulti);
    QTRY_VERIFY_WITH_TIMEOUT(rig.events.contains(QStringLiteral("newBusy(false)")), 20000);
    QCOMPARE(rig.events.filter(QStringLiteral("resStartAcq(true,")).size(), 1);
    // The end of busy alone would not show how many frames were taken; both counters have to stand
    // at 3.
    QCOMPARE(rig.w<QLabel>("StatNRF")->text(), QStringLiteral("3"));
    QCOMPARE(rig.w<QLabel>("StatNAF")->text(), QStringLiteral("3"));
    QCOMPARE(rig.w<QLabel>("StatAcq")->text(), QStringLiteral("Normal End"));
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    // No image is fetched or saved by a multi-frame acquisition.
    QVERIFY(QDir(tmp->path()).entryList(QDir::Files).isEmpty());
}

void tst_VorexSim::monitorStartedAndStopped()
{
    SimProcess sim;
    CONNECT_RIG(rig, sim);
    int asked = 0;
    rig.panel.askYesNo = [&](const QString &, const QString &) { return ++asked, true; };
    rig.w<QRadioButton>("SaveMonitorFile")->setChecked(true);
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("40"));
    QVERIFY(rig.panel.setExpTime(QStringLiteral("40")));
    rig.takeEvents();
    rig.w<QPushButton>("Monitor")->click();
    QCOMPARE(asked, 1);
    QCOMPARE(rig.panel.opMode(), ModeMonitor);
    auto monitorFiles = [&] {
        return QDir(tmp->path()).entryList({QStringLiteral("Monitor-*.img")}, QDir::Files).size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(monitorFiles() >= 3, 20000);
    QCOMPARE(rig.events.filter(QStringLiteral("resStartMonitor(true,")).size(), 1);
    rig.w<QPushButton>("Monitor")->click(); // stops
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    QTRY_COMPARE_WITH_TIMEOUT(rig.events.filter(QStringLiteral("resStopAcq(true,")).size(), 1, 10000);
    // Busy ends once the last monitored image is written, which may follow the stop's answer.
    QTRY_VERIFY_WITH_TIMEOUT(rig.events.contains(QStringLiteral("newBusy(false)")), 10000);
    rig.panel.getState();
    QTRY_COMPARE_WITH_TIMEOUT(rig.w<QLabel>("StatAcq")->text(), QStringLiteral("Terminated"), 10000);
}

void tst_VorexSim::droppedConnection()
{
    // The simulator closes a command connection after its thirteenth command: the connect
    // sequence has eleven and the answer to ClearError asks for the state once more, so the
    // next command ends it.
    SimProcess sim({QStringLiteral("--drop-after"), QStringLiteral("13")});
    CONNECT_RIG(rig, sim);
    // connect() came back after both state answers, so twelve commands are through and this one is
    // the thirteenth.
    rig.panel.getState();
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.commandPortState(), 0, 10000);
    QCOMPARE(rig.w<QLabel>("ConnectStat")->text(), QStringLiteral("Server Command Port Not Connected"));
    rig.takeEvents();
    rig.panel.snap(QStringLiteral("10"), true);
    // The whole list is compared: a snap refused for lack of a connection does not report busy
    // either.
    QCOMPARE(rig.takeEvents(), QStringList{"resSnap(false,no connection)"});
    // The events were emptied just before, so the temporary path found below comes from the new
    // connect sequence. The new connection has its own count of thirteen, which the twelve
    // commands of connecting do not reach.
    rig.w<QPushButton>("ReConnect")->click();
    QTRY_VERIFY_WITH_TIMEOUT(rig.events.contains(QStringLiteral("resTempImgPath(true,r:\\)")), 10000);
    QCOMPARE(rig.w<QLabel>("ConnectStat")->text(), QStringLiteral("Server Command Port Connected"));
    QCOMPARE(rig.panel.dataPortState(), 2); // the data connection was left alone
}

// QTEST_MAIN supplies the application object the panel's widgets need. The moc include belongs
// here because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(tst_VorexSim)
#include "tst_vorexsim.moc"
