// The detector session without any widget (no QApplication, no panel), against an in-test server on
// 127.0.0.1: what its settings and results become for each reply, the acquisitions with their
// polling and busy flag, the monitoring question, and the images it takes in and saves.
#include "RawImg.h"
#include "SessionRig.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using Frames = QList<QByteArray>;
using F = DetSettings;

class tst_DetSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void connectsAndAsks();
    void replies_data();
    void replies();
    void editsSend_data();
    void editsSend();
    void refusalsBeforeReturn_data();
    void refusalsBeforeReturn();
    void snapFetchesAndSaves();
    void snapEnds_data();
    void snapEnds();
    void multiEndsOnStatus();
    void busyHeldUntilReleased();
    void monitorQuestion_data();
    void monitorQuestion();
    void questionRunsNestedLoop();
    void monitorSavesEveryThird();
    void imageFraming();
    void lostConnectionEndsRun();

private:
    std::unique_ptr<QTemporaryDir> tmp;
    QString file(const QString &name) const { return tmp->filePath(name); }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

static std::unique_ptr<SessionRig> startedRig()
{
    auto rig = std::make_unique<SessionRig>();
    if (!rig->start())
        return nullptr;
    return rig;
}

#define START_RIG(r)                                                                                                   \
    auto r##Holder = startedRig();                                                                                     \
    QVERIFY2(r##Holder, "session did not connect to the test server");                                                \
    SessionRig &r = *r##Holder

void tst_DetSession::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
}

// The exact connect sequence is checked by start(); the settings start as the panel's form.
void tst_DetSession::connectsAndAsks()
{
    {
        SessionRig idle;
        QCOMPARE(idle.session.settings().text(F::ExpTime), QStringLiteral("100"));
        QCOMPARE(idle.session.settings().text(F::BaseName), QStringLiteral("testImage"));
        QCOMPARE(idle.session.settings().text(F::Ext), QStringLiteral("0000"));
        QCOMPARE(idle.session.maxNumFrame(), 99999);
        // Without the command port nothing is written and nothing is logged.
        idle.session.getState();
        QVERIFY(idle.session.setExpTime(QStringLiteral("100")));
        QVERIFY(idle.log.isEmpty());
    }
    START_RIG(rig);
    QCOMPARE(rig.session.commandPortState(), 2);
    QCOMPARE(rig.session.dataPortState(), 2);
    QCOMPARE(rig.session.opMode(), ModeIdle);
    QVERIFY(!rig.session.isBusy());
    QCOMPARE(rig.log.first(), QStringLiteral("ClearError"));
}

// A reply line: what the session emits (results and changed settings, in order), one setting
// afterwards and what the session sends in answer.
void tst_DetSession::replies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("bytes");
    auto row = [](const char *name, const QByteArray &reply, QStringList ev, F::Field field, const QString &value,
                  Frames f = {}) {
        QTest::newRow(name) << reply << ev << int(field) << value << FakeDetector::frames(f);
    };
    row("ExpTime", "\x02" "C/ExpTime/250\r\n", {"ExpTime=250", "resExpTime(true,250)"}, F::ExpTime, "250");
    row("ExpTime E", "E/ExpTime/out of range\n", {"resExpTime(false,out of range)"}, F::ExpTime, "100");
    row("ExpTime no value", "C/ExpTime\n", {"resExpTime(true,)"}, F::ExpTime, "100");
    // A changed count or selection is sent again, as the panel's field does when a reply moves it.
    row("NumFrame", "C/NumFrame/7\r\n", {"NumFrame=7", "resNumFrame(true,7)"}, F::NumFrame, "7", {"NumFrame/7"});
    row("NumFrame 0 stays at 1", "C/NumFrame/0\n", {"resNumFrame(true,0)"}, F::NumFrame, "1");
    row("NumFrame beyond the field", "C/NumFrame/1000000\n", {"NumFrame=99999", "resNumFrame(true,1000000)"},
        F::NumFrame, "99999", {"NumFrame/99999"});
    row("AcqMode", "C/AcqMode/4\n", {"AcqMode=4", "resAcqMode(true,4)"}, F::AcqMode, "4", {"AcqMode/4"});
    row("AcqMode outside list", "C/AcqMode/9\n", {"AcqMode=-1", "resAcqMode(true,9)"}, F::AcqMode, "-1");
    row("StorageMode E", "E/StorageMode/1\n", {"resStorageMode(false,1)"}, F::StorageMode, "0");
    row("ImgMode", "C/ImgMode/2\n", {"ImageMode=2", "resImageMode(true,2)"}, F::ImageMode, "2", {"ImgMode/2"});
    row("OutputMode", "C/OutputMode/1\n", {"OutMode=1", "resOutMode(true,1)"}, F::OutMode, "1", {"OutputMode/1"});
    row("TempImgPath", "C/TempImgPath/d:\\t\r\n", {"TempImgPath=d:\\t", "resTempImgPath(true,d:\\t)"},
        F::TempImgPath, "d:\\t");
    row("ThSetup two values", "C/ThSetup/10/20\n", {"resThSetup(true,10 20)"}, F::ThLower, "");
    row("ThSetup two values CR", "C/ThSetup/10/20\r\n",
        {"ThLower=10", "ThUpper=20", "resThSetup(true,10 20)"}, F::ThUpper, "20");
    row("ThSetup E", "E/ThSetup/no/way/out\n", {"resThSetup(false,no way out)"}, F::ThLower, "");
    row("GetState", "C/GetState/1/1/2/0/0/0/0/10/3/1/0\n", {"newState(11:1|1|2|0|0|0|0|10|3|1|0)"}, F::ExpTime,
        "100");
    row("GetState E", "E/GetState/1/1/2\n", {}, F::ExpTime, "100");
    row("ClearError asks the state", "E/ClearError/x\n", {}, F::ExpTime, "100", {"GetState"});
    row("Snap outside a snap", "C/Snap\r\n", {"resSnap(true,)"}, F::ExpTime, "100");
    row("StopAcq E", "E/StopAcq/not running\n", {"resStopAcq(false,not running)"}, F::ExpTime, "100");
    row("unknown word", "C/Expose/300\n", {}, F::ExpTime, "100");
    row("unknown status", "X/ExpTime/300\n", {}, F::ExpTime, "100");
}

void tst_DetSession::replies()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, field);
    QFETCH(QByteArray, bytes);
    START_RIG(rig);
    QVERIFY(rig.replyAndWait(reply));
    QTEST(rig.takeEvents(), "events");
    QTEST(rig.session.settings().text(F::Field(field)), "value");
    QCOMPARE(rig.sent(), bytes);
}

// Edits of the settings, as the panel's fields make them: what is sent, and when.
void tst_DetSession::editsSend_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown"); // the setting afterwards
    QTest::addColumn<QByteArray>("bytes");
    auto row = [](const char *name, F::Field f, const QString &v, const QString &shown, Frames bytes) {
        QTest::newRow(name) << int(f) << v << shown << FakeDetector::frames(bytes);
    };
    // A count or a selection is sent as soon as it changes.
    row("frames", F::NumFrame, "12", "12", {"NumFrame/12"});
    row("frames unchanged", F::NumFrame, "1", "1", {});
    row("storage", F::StorageMode, "1", "1", {"StorageMode/1"});
    row("acq", F::AcqMode, "3", "3", {"AcqMode/3"});
    row("bin: only part of the image request", F::BinMode, "2", "2", {});
    // A text is sent when its edit is finished.
    row("exposure below the minimum", F::ExpTime, "3", "4", {"ExpTime/4"});
    row("exposure", F::ExpTime, "250", "250", {"ExpTime/250"});
    row("negative interval", F::ExpInterval, "-5", "-5", {});
    row("interval", F::ExpInterval, "20", "20", {"ExpInterval/20"});
    row("temp path", F::TempImgPath, "e:\\img", "e:\\img", {"TempImgPath/\"e:\\img\""});
    row("threshold", F::ThUpper, "9", "9", {"ThSetup//9/"});
    row("extension normalised", F::Ext, "abc", "000", {});
}

void tst_DetSession::editsSend()
{
    QFETCH(int, field);
    QFETCH(QString, value);
    START_RIG(rig);
    DetSession &s = rig.session;
    const auto f = F::Field(field);
    s.settings().setText(f, value);
    switch (f) {
    case F::ExpTime: s.newExpTime(); break;
    case F::ExpInterval: s.newExpInterval(); break;
    case F::TempImgPath: s.newTempImgPath(); break;
    case F::ThUpper: s.newThSetup(); break;
    case F::Ext: s.newExtention(); break;
    default: break;
    }
    QTEST(s.settings().text(f), "shown");
    QTEST(rig.sent(), "bytes");
}

// A start the session refuses reports it before the call returns, as the bridge's queue needs.
void tst_DetSession::refusalsBeforeReturn_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("logged");
    QTest::newRow("snap, no connection") << false << "snap" << QStringList{"resSnap(false,no connection)"}
                                         << "Cannot start Snap. No connection to server";
    QTest::newRow("monitor, no connection") << false << "monitor" << QStringList{"resStartMonitor(false,no connection)"}
                                            << "Cannot start Monitor. No connection to server";
    QTest::newRow("acq, no connection") << false << "acq" << QStringList{"resStartAcq(false,no connection)"}
                                        << "Cannot start Acq. No connection to server";
    QTest::newRow("snap while exposing") << true << "snap" << QStringList{"resSnap(false,in exposing)"}
                                         << "Cannot start Snap. In exposing";
    QTest::newRow("monitor while exposing") << true << "monitor"
                                            << QStringList{"resStartMonitor(false,in exposing)"}
                                            << "Cannot start Monitor. In exposing";
    QTest::newRow("image, no data connection") << false << "image"
                                               << QStringList{"resGetImage(false,no data connection)"}
                                               << "Can't receive data with no connection";
}

void tst_DetSession::refusalsBeforeReturn()
{
    QFETCH(bool, connected);
    QFETCH(QString, op);
    std::unique_ptr<SessionRig> rig = connected ? startedRig() : std::make_unique<SessionRig>();
    QVERIFY(rig);
    DetSession &s = rig->session;
    if (connected) {
        s.startAcq();
        rig->timer()->stop();
        QCOMPARE(rig->sent(), FakeDetector::frames({"StartAcq", "GetState"}));
        rig->takeEvents();
    }
    const OpMode before = s.opMode();
    if (op == "snap")
        s.snap(QStringLiteral("200"), true);
    else if (op == "monitor")
        s.startMonitor();
    else if (op == "acq")
        s.startAcq();
    else
        s.getImage();
    QTEST(rig->takeEvents(), "events"); // no event loop has run since the call
    QTEST(rig->log.last(), "logged");
    QCOMPARE(s.opMode(), before);
    if (connected)
        QCOMPARE(rig->sent(), QByteArray());
}

// Snap with image fetch: the fields it borrows come back with the reply, the image is fetched when
// the exposure has ended normally, saved under the next number, and busy clears only once the file
// is written.
void tst_DetSession::snapFetchesAndSaves()
{
    START_RIG(rig);
    DetSession &s = rig.session;
    s.settings().setValue(F::NumFrame, 5);
    QCOMPARE(rig.sent(), FakeDetector::frames({"NumFrame/5"}));
    QVERIFY(s.setBaseName(file(QStringLiteral("run"))));
    QVERIFY(s.setExt(QStringLiteral("0007")));
    rig.takeEvents();
    s.snap(QStringLiteral("200"), true);
    QCOMPARE(s.opMode(), ModeSnap);
    QCOMPARE(s.settings().text(F::ExpTime), QStringLiteral("200"));
    QCOMPARE(rig.timer()->interval(), 200);
    QCOMPARE(rig.takeEvents(), (QStringList{"newBusy(true)", "ExpTime=200", "NumFrame=1"}));
    QCOMPARE(rig.sent(), FakeDetector::frames({"NumFrame/1", "Snap/200", "GetState"}));
    rig.timer()->stop();
    QVERIFY(rig.replyAndWait("C/Snap/200\nC/GetState/1/1/2/0/0/0/0/1/1/2/0\n"));
    QCOMPARE(s.settings().text(F::ExpTime), QStringLiteral("100"));
    QCOMPARE(s.settings().value(F::NumFrame), 5);
    QCOMPARE(rig.pollOnce(), 20);
    QCOMPARE(s.opMode(), ModeFetch);
    QCOMPARE(rig.sent(), FakeDetector::frames({"NumFrame/5", "GetImage///0/0", "GetState"}));

    // Large enough that its file is still being written when the next poll ends the snap.
    const QByteArray img = FakeDetector::image(2048, 1024, "float IEEE", "snap-1");
    int arrived = 0;
    QByteArray atIdle;
    connect(&s, &DetSession::imageArrived, this, [&](RawImg *r) {
        ++arrived;
        QCOMPARE(r->createTime, QStringLiteral("snap-1"));
    });
    connect(&s, &DetSession::newBusy, this, [&](bool b) {
        if (!b)
            atIdle = read(file("run-0007.img"));
    });
    rig.det.sendData(img);
    QTRY_COMPARE_WITH_TIMEOUT(s.opMode(), ModeIdle, 5000);
    QCOMPARE(arrived, 1);
    QCOMPARE(s.currentExt(), QStringLiteral("0008"));
    QVERIFY(s.isBusy());
    rig.takeEvents();
    QCOMPARE(rig.pollOnce(), -1);
    QTRY_VERIFY_WITH_TIMEOUT(!s.isBusy(), 5000);
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(false)"});
    QVERIFY(atIdle == img);
}

// How a snap's end is decided: the first poll after the replies (the timer stopped, so the test
// decides when), the mode it leaves, what it writes and what it logs.
void tst_DetSession::snapEnds_data()
{
    QTest::addColumn<QByteArray>("before"); // replies before the snap starts
    QTest::addColumn<bool>("fetch");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("logged");
    const QByteArray snapOk = "C/Snap/1000\n";
    const QByteArray ended = "C/GetState/1/1/2/0/0/0/0/1/1/2/0\n";
    const QByteArray inProgress = "C/GetState/2/2/2/0/0/0/0/1/0/1/0\n";
    const QByteArray fetched = FakeDetector::frames({"GetImage///0/0", "GetState"});
    QTest::newRow("normal end, fetch") << QByteArray() << true << snapOk + ended << int(ModeFetch) << fetched << "";
    QTest::newRow("normal end, no fetch") << QByteArray() << false << snapOk + ended << int(ModeIdle) << QByteArray()
                                          << "";
    QTest::newRow("in progress") << QByteArray() << true << snapOk + inProgress << int(ModeSnap)
                                 << FakeDetector::frames({"GetState"}) << "";
    QTest::newRow("terminated") << QByteArray() << true << snapOk + "C/GetState/1/1/2/0/0/0/0/1/0/3/0\n"
                                << int(ModeIdle) << QByteArray()
                                << "The exposure ended as \"Terminated\", not normally: no image is fetched";
    QTest::newRow("start refused") << QByteArray() << true << "E/Snap/busy\n" + ended << int(ModeIdle) << QByteArray()
                                   << "The detector refused the start (busy): nothing is fetched";
    // The status query sent on the ClearError reply is answered after the snap has started: its
    // "Normal End" belongs to an earlier exposure; the snap's own query, which waited for it, goes
    // out then, and the poll waits for its reply.
    QTest::newRow("earlier status") << QByteArray("C/ClearError\n") << true << snapOk + ended << int(ModeSnap)
                                    << FakeDetector::frames({"GetState"}) << "";
}

void tst_DetSession::snapEnds()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, fetch);
    QFETCH(QByteArray, replies);
    QFETCH(int, mode);
    QFETCH(QString, logged);
    START_RIG(rig);
    DetSession &s = rig.session;
    if (!before.isEmpty())
        QVERIFY(rig.replyAndWait(before));
    s.snap(QStringLiteral("1000"), fetch);
    rig.timer()->stop();
    rig.sent();
    QVERIFY(rig.replyAndWait(replies));
    if (s.opMode() == ModeSnap) // not ended by a reply already
        rig.pollOnce();
    QCOMPARE(int(s.opMode()), mode);
    QCOMPARE(s.isBusy(), mode != ModeIdle);
    QTEST(rig.sent(), "bytes");
    if (!logged.isEmpty())
        QCOMPARE(rig.logCount(logged), 1);
    s.stopAcq();
}

void tst_DetSession::multiEndsOnStatus()
{
    START_RIG(rig);
    DetSession &s = rig.session;
    s.startAcq();
    QCOMPARE(s.opMode(), ModeMulti);
    QCOMPARE(rig.timer()->interval(), 100);
    QCOMPARE(s.currentPollInterval(), 10.0);
    rig.timer()->stop();
    QCOMPARE(rig.sent(), FakeDetector::frames({"StartAcq", "GetState"}));
    QVERIFY(rig.replyAndWait("C/StartAcq\nC/GetState/1/1/2/0/0/0/0/3/1/1/0\n"));
    QCOMPARE(rig.pollOnce(), 10); // still in progress
    QVERIFY(rig.replyAndWait("C/GetState/1/1/2/0/0/0/0/3/3/2/0\n"));
    QCOMPARE(rig.pollOnce(), -1);
    QCOMPARE(s.opMode(), ModeIdle);
    QCOMPARE(rig.takeEvents().filter(QStringLiteral("newBusy")),
             (QStringList{"newBusy(true)", "newBusy(false)"}));
    // Stopping while idle sends the stop and changes no busy flag.
    s.stopAcq();
    QCOMPARE(rig.sent(), FakeDetector::frames({"GetState", "StopAcq"}));
    QVERIFY(rig.takeEvents().filter(QStringLiteral("newBusy")).isEmpty());
}

// A hold (the processing of the last image, say) keeps an ended run busy until it is released.
void tst_DetSession::busyHeldUntilReleased()
{
    START_RIG(rig);
    DetSession &s = rig.session;
    bool processing = true;
    s.addBusyHold([&] { return processing; });
    s.startAcq();
    rig.timer()->stop();
    QVERIFY(rig.replyAndWait("C/GetState/1/1/2/0/0/0/0/3/3/2/0\n"));
    rig.takeEvents();
    QCOMPARE(rig.pollOnce(), -1);
    QCOMPARE(s.opMode(), ModeIdle);
    QVERIFY(s.isBusy());
    s.holdReleased(); // still held: nothing changes
    QVERIFY(rig.takeEvents().isEmpty());
    processing = false;
    s.holdReleased();
    QVERIFY(!s.isBusy());
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(false)"});
    // A start in between makes the run busy again; the old hold's release does not end it.
    processing = true;
    s.startAcq();
    rig.timer()->stop();
    processing = false;
    s.holdReleased();
    QVERIFY(s.isBusy());
    s.stopAcq();
}

// Monitoring a short exposure is asked first; No leaves the session as it was.
void tst_DetSession::monitorQuestion_data()
{
    QTest::addColumn<QString>("exposure");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<int>("asked");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("firstPoll");
    QTest::newRow("500, No") << "500" << false << 1 << QByteArray() << -1;
    QTest::newRow("500, Yes") << "500" << true << 1 << FakeDetector::frames({"Monitor", "GetState"}) << 250;
    QTest::newRow("1000, not asked") << "1000" << false << 0 << FakeDetector::frames({"Monitor", "GetState"}) << 500;
}

void tst_DetSession::monitorQuestion()
{
    QFETCH(QString, exposure);
    QFETCH(bool, answer);
    QFETCH(int, firstPoll);
    START_RIG(rig);
    DetSession &s = rig.session;
    s.settings().setText(F::ExpTime, exposure);
    int asked = 0;
    QString question;
    s.askYesNo = [&](const QString &title, const QString &text) {
        ++asked;
        question = title + QLatin1Char('|') + text;
        return answer;
    };
    rig.takeEvents();
    s.startMonitor();
    QTEST(asked, "asked");
    if (asked)
        QCOMPARE(question, QStringLiteral("Making Sure|Go On Monitoring while the exposuretime (500) is less than "
                                          "1000 msec."));
    QCOMPARE(rig.timer()->isActive() ? rig.timer()->interval() : -1, firstPoll);
    rig.timer()->stop();
    QCOMPARE(s.opMode(), firstPoll < 0 ? ModeIdle : ModeMonitor);
    QCOMPARE(s.isBusy(), firstPoll >= 0);
    QTEST(rig.sent(), "bytes");
    if (firstPoll < 0)
        QVERIFY(rig.takeEvents().isEmpty()); // a declined question answers nobody
}

// The question may run an event loop of its own: replies are handled meanwhile, starts are refused,
// and a stop closes the question and wins.
void tst_DetSession::questionRunsNestedLoop()
{
    START_RIG(rig);
    DetSession &s = rig.session;
    s.settings().setText(F::ExpTime, QStringLiteral("200"));
    QEventLoop loop;
    connect(&s, &DetSession::questionCancelled, &loop, [&] { loop.exit(0); });
    QStringList during;
    bool replied = false;
    s.askYesNo = [&](const QString &, const QString &) {
        rig.det.reply("C/ExpInterval/5\n");
        QTimer::singleShot(0, &s, [&] {
            replied = QTest::qWaitFor([&] { return rig.events.contains("resExpInterval(true,5)"); }, 5000);
            s.snap(QStringLiteral("100"), false);
            during = rig.takeEvents();
            s.stopAcq();
        });
        return loop.exec() == 1; // closed as No by the stop
    };
    rig.takeEvents();
    s.startMonitor();
    QVERIFY(replied);
    QCOMPARE(during, (QStringList{"ExpInterval=5", "resExpInterval(true,5)", "resSnap(false,in exposing)"}));
    QCOMPARE(s.opMode(), ModeIdle);
    QVERIFY(!s.isBusy());
    QCOMPARE(rig.sent(), FakeDetector::frames({"StopAcq"}));
}

void tst_DetSession::monitorSavesEveryThird()
{
    START_RIG(rig);
    DetSession &s = rig.session;
    QVERIFY(s.setBaseName(file(QStringLiteral("testImage"))));
    s.askYesNo = [](const QString &, const QString &) { return true; };
    s.settings().setValue(F::SaveMonitor, 1);
    s.settings().setValue(F::MonitorEvery, 3);
    s.startMonitor();
    rig.timer()->stop();
    QCOMPARE(rig.sent(), FakeDetector::frames({"Monitor", "GetState"}));
    // New images A..G, with repeats in between that are neither saved nor counted.
    const QList<QByteArray> times{"A", "A", "B", "C", "C", "C", "D", "E", "F", "F", "G"};
    QList<QByteArray> expected;
    int n = 0;
    for (const QByteArray &t : times) {
        const QByteArray img = FakeDetector::image(8, 4, "unsigned short int", t, 512, t.at(0));
        if ((t == "A" || t == "D" || t == "G") && !expected.contains(img))
            expected << img;
        rig.det.sendData(img);
        ++n;
        QTRY_COMPARE_WITH_TIMEOUT(rig.logCount(QStringLiteral("The same count : ")), n, 5000);
    }
    s.waitForSaves();
    const QStringList files = QDir(tmp->path()).entryList({QStringLiteral("Monitor-*.img")}, QDir::Files);
    QCOMPARE(files.size(), 3);
    QList<QByteArray> saved;
    for (const QString &f : files)
        saved << read(file(f));
    for (const QByteArray &e : expected)
        QVERIFY(saved.contains(e));
    QCOMPARE(s.currentExt(), QStringLiteral("0000")); // monitor names leave the number alone
}

// The data port has no framing: an image in many pieces is taken in once, two back to back each in
// turn, and each is saved under its own number.
void tst_DetSession::imageFraming()
{
    START_RIG(rig);
    DetSession &s = rig.session;
    QVERIFY(s.setBaseName(file(QStringLiteral("img"))));
    QList<int> sizes;
    connect(&s, &DetSession::imageExpected, this, [&](int w, int h) { sizes << w * 1000 + h; });
    int arrived = 0;
    connect(&s, &DetSession::imageArrived, this, [&] { ++arrived; });
    const QByteArray first = FakeDetector::image(100, 50, "unsigned short int", "t1", 4096, 1);
    const QByteArray second = FakeDetector::image(100, 50, "float IEEE", "t2", 4096, 2);
    for (int at = 0; at < first.size(); at += 1000) {
        rig.det.sendData(first.mid(at, 1000));
        rig.det.flushData();
        QTest::qWait(1);
    }
    QTRY_COMPARE_WITH_TIMEOUT(arrived, 1, 5000);
    QCOMPARE(sizes.value(0), 100050);
    rig.det.sendData(second + second.left(300));
    QTRY_COMPARE_WITH_TIMEOUT(arrived, 2, 5000);
    QTest::qWait(50);
    QCOMPARE(arrived, 2); // the start of a third image waits for its rest
    rig.det.sendData(second.mid(300));
    QTRY_COMPARE_WITH_TIMEOUT(arrived, 3, 5000);
    s.waitForSaves();
    QCOMPARE(read(file("img-0000.img")), first);
    QCOMPARE(read(file("img-0001.img")), second);
    QCOMPARE(read(file("img-0002.img")), second);
    QCOMPARE(s.currentExt(), QStringLiteral("0003"));
}

// Nothing of a running operation can be asked or stopped without the command port: it ends.
void tst_DetSession::lostConnectionEndsRun()
{
    START_RIG(rig);
    DetSession &s = rig.session;
    int cancelled = 0;
    connect(&s, &DetSession::questionCancelled, this, [&] { ++cancelled; });
    s.snap(QStringLiteral("5000"), true);
    QVERIFY(s.isBusy());
    rig.takeEvents();
    rig.det.dropCommand();
    QTRY_COMPARE_WITH_TIMEOUT(s.commandPortState(), 0, 5000);
    QCOMPARE(s.opMode(), ModeIdle);
    QVERIFY(!s.isBusy());
    QVERIFY(!rig.timer()->isActive());
    QCOMPARE(cancelled, 1);
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(false)"});
    QVERIFY(rig.logCount(QStringLiteral("The command connection to the detector was lost")) == 1);
}

QTEST_GUILESS_MAIN(tst_DetSession)
#include "tst_detsession.moc"
