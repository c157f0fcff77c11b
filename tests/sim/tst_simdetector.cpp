/*
 * Checks the simulated detector's command handling by calling it directly, without sockets. Each
 * test gets a fresh detector from init(), sends words through send() and compares the reply
 * fields, the GetState values and the detector's own counters. Exposures run on timers and images
 * are made on a worker, so results that take time are awaited with macros that keep the event loop
 * running. Images are caught by a signal spy on imageData, and the detector must be told that a
 * data client is connected before it sends one.
 */
#include "ImageMaker.h"
#include "SimDetector.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <memory>

// Command handling of the simulated detector, driven without sockets.
class TestSimDetector : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so settings always begin at
    // their defaults. One test also calls it directly to get a new detector halfway through.
    void init();
    void cleanup();

    void settings_data();
    void settings();
    void lineFraming_data();
    void lineFraming();
    void stateAtStart();
    void snapRunsAndEnds();
    void snapRefusals_data();
    void snapRefusals();
    void multiFrameCountsFrames();
    void multiFrameCountAdvances();
    void multiNeedsFrames();
    void monitorUntilStopped();
    void monitorMakesAheadOnlyWhenAsked();
    void stopWhileIdleKeepsStatus();
    void restartStops();
    void failingCommandAndErrorState();
    void getImageRefusals();
    void getImageEmitsOneFile();
    void repeatImage_data();
    void repeatImage();
    void errorStateNotLatched_data();
    void errorStateNotLatched();
    void triggeredAcquisitionWaits_data();
    void triggeredAcquisitionWaits();
    void periodicTrigger();
    void multiFrameWritesFiles_data();
    void multiFrameWritesFiles();
    void countsScaleWithExposure();
    void modesChooseDataType_data();
    void modesChooseDataType();

private:
    // The parameter text includes its leading slash: an empty text is a query, and a lone "/" sets
    // an empty value.
    QStringList send(const QString &word, const QString &param = QString());
    QStringList state() { return det->stateValues(); }
    std::unique_ptr<SimDetector> det;
};

// The size of 32 x 24 is relied on by later checks, such as the halved image of 16 x 12.
void TestSimDetector::init()
{
    ImageMaker::Params p;
    p.width = 32;
    p.height = 24;
    det = std::make_unique<SimDetector>(std::make_unique<ImageMaker>(p));
}

// Destroys the detector between tests, so a run still in progress ends with it and cannot reach
// into the next test.
void TestSimDetector::cleanup()
{
    det.reset();
}

// The reply split into its fields: status, word, values.
QStringList TestSimDetector::send(const QString &word, const QString &param)
{
    // handleCommand() gives the reply without its line end, so the last field can be compared as
    // it is.
    return det->handleCommand(word, param).split(QLatin1Char('/'));
}

// Each row starts from the defaults. The "after" column is what a plain query must answer: the new
// value when accepted, the old one when refused.
void TestSimDetector::settings_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("param");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("values"); // expected reply values when ok
    QTest::addColumn<QStringList>("after");  // what the query answers afterwards

    using L = QStringList;
    QTest::newRow("ExpTime query") << "ExpTime" << "" << true << L{"100"} << L{"100"};
    QTest::newRow("ExpTime set") << "ExpTime" << "/250" << true << L{"250"} << L{"250"};
    QTest::newRow("ExpTime fraction") << "ExpTime" << "/0.5" << true << L{"0.5"} << L{"0.5"};
    QTest::newRow("ExpTime exponent") << "ExpTime" << "/1e+06" << true << L{"1e+06"} << L{"1e+06"};
    QTest::newRow("ExpTime zero") << "ExpTime" << "/0" << false << L{} << L{"100"};
    QTest::newRow("ExpTime negative") << "ExpTime" << "/-5" << false << L{} << L{"100"};
    QTest::newRow("ExpTime text") << "ExpTime" << "/abc" << false << L{} << L{"100"};
    // A slash with nothing behind it is an attempt to set an empty value, not a query, and is
    // refused.
    QTest::newRow("ExpTime empty value") << "ExpTime" << "/" << false << L{} << L{"100"};
    QTest::newRow("ExpTime two values") << "ExpTime" << "/1/2" << false << L{} << L{"100"};
    // Qt's number conversion accepts "inf" as a number, so it has to be refused on its own
    // account.
    QTest::newRow("ExpTime inf") << "ExpTime" << "/inf" << false << L{} << L{"100"};
    // Times the exposure clock cannot count are refused, not turned into a runaway timer.
    QTest::newRow("ExpTime 1e-300") << "ExpTime" << "/1e-300" << false << L{} << L{"100"};
    // Times are in milliseconds, so 0.0009 is 0.9 microseconds, just under the smallest accepted
    // time of 0.001 in the next row.
    QTest::newRow("ExpTime below a microsecond") << "ExpTime" << "/0.0009" << false << L{} << L{"100"};
    QTest::newRow("ExpTime one microsecond") << "ExpTime" << "/0.001" << true << L{"0.001"} << L{"0.001"};
    QTest::newRow("ExpTime above a day") << "ExpTime" << "/1e300" << false << L{} << L{"100"};
    QTest::newRow("ExpInterval 1e-300") << "ExpInterval" << "/1e-300" << false << L{} << L{"0"};
    QTest::newRow("ExpInterval 1e300") << "ExpInterval" << "/1e300" << false << L{} << L{"0"};
    // Zero is a valid interval, meaning frames without a pause between them, while a zero exposure
    // time is refused.
    QTest::newRow("ExpInterval zero") << "ExpInterval" << "/0" << true << L{"0"} << L{"0"};
    QTest::newRow("ExpInterval set") << "ExpInterval" << "/12.5" << true << L{"12.5"} << L{"12.5"};
    QTest::newRow("ExpInterval negative") << "ExpInterval" << "/-1" << false << L{} << L{"0"};
    QTest::newRow("NumFrame query") << "NumFrame" << "" << true << L{"1"} << L{"1"};
    QTest::newRow("NumFrame set") << "NumFrame" << "/5" << true << L{"5"} << L{"5"};
    QTest::newRow("NumFrame zero") << "NumFrame" << "/0" << true << L{"0"} << L{"0"};
    // A count may be written with an exponent as long as it is a whole number. It is answered as
    // plain digits, unlike the exposure time above, which keeps the form 1e+06.
    QTest::newRow("NumFrame million") << "NumFrame" << "/1e+06" << true << L{"1000000"} << L{"1000000"};
    QTest::newRow("NumFrame fraction") << "NumFrame" << "/2.5" << false << L{} << L{"1"};
    QTest::newRow("NumFrame negative") << "NumFrame" << "/-1" << false << L{} << L{"1"};
    // The quotes belong to the command's syntax and are gone from the stored path.
    QTest::newRow("TempImgPath quoted") << "TempImgPath" << "/\"d:\\tmp\"" << true << L{"d:\\tmp"} << L{"d:\\tmp"};
    // The slash is the separator and not part of the path, so the value kept is "scratch".
    QTest::newRow("TempImgPath bare") << "TempImgPath" << "/scratch" << true << L{"scratch"} << L{"scratch"};
    QTest::newRow("TempImgPath empty") << "TempImgPath" << "/\"\"" << false << L{} << L{"r:\\"};
    QTest::newRow("StorageMode 1") << "StorageMode" << "/1" << true << L{"1"} << L{"1"};
    QTest::newRow("StorageMode 2") << "StorageMode" << "/2" << false << L{} << L{"0"};
    // 5 is the highest acquisition mode; the next two rows step just outside the range at both
    // ends.
    QTest::newRow("AcqMode 5") << "AcqMode" << "/5" << true << L{"5"} << L{"5"};
    QTest::newRow("AcqMode 6") << "AcqMode" << "/6" << false << L{} << L{"0"};
    QTest::newRow("AcqMode -1") << "AcqMode" << "/-1" << false << L{} << L{"0"};
    QTest::newRow("ImgMode 3") << "ImgMode" << "/3" << true << L{"3"} << L{"3"};
    QTest::newRow("ImgMode 4") << "ImgMode" << "/4" << false << L{} << L{"0"};
    QTest::newRow("OutputMode 1") << "OutputMode" << "/1" << true << L{"1"} << L{"1"};
    QTest::newRow("OutputMode x") << "OutputMode" << "/x" << false << L{} << L{"0"};
    QTest::newRow("ThSetup query") << "ThSetup" << "" << true << L{"4", "30", "8.04"} << L{"4", "30", "8.04"};
    QTest::newRow("ThSetup set") << "ThSetup" << "/5/20/10" << true << L{"5", "20", "10"} << L{"5", "20", "10"};
    // The three values are set together or not at all; with one missing, all keep their old
    // values.
    QTest::newRow("ThSetup two") << "ThSetup" << "/5/20" << false << L{} << L{"4", "30", "8.04"};
    QTest::newRow("ThSetup empty item") << "ThSetup" << "/5//10" << false << L{} << L{"4", "30", "8.04"};
    // The first value may not be above the second, as 30 is above 20 here.
    QTest::newRow("ThSetup lower>upper") << "ThSetup" << "/30/20/10" << false << L{} << L{"4", "30", "8.04"};
}

// Every setting answers its query and set forms, keeps accepted values and refuses bad ones
// with "E" and a message, leaving the old value.
void TestSimDetector::settings()
{
    QFETCH(QString, word);
    QFETCH(QString, param);
    QFETCH(bool, ok);
    QFETCH(QStringList, values);
    QFETCH(QStringList, after);

    // The command under test goes first, and the query afterwards shows what was really kept,
    // whatever the reply said.
    const QStringList reply = send(word, param);
    // Checked first because the lines below index into the list.
    QVERIFY2(reply.size() >= 2, qPrintable(reply.join('/')));
    QCOMPARE(reply[0], ok ? QString("C") : QString("E"));
    QCOMPARE(reply[1], word);
    if (ok) {
        QCOMPARE(reply.mid(2), values);
    } else {
        // Exactly one value: a message without the field separator.
        QCOMPARE(reply.size(), 3);
        QVERIFY(!reply[2].trimmed().isEmpty());
    }
    // Sent without a parameter, so it changes nothing itself.
    const QStringList query = send(word);
    QCOMPARE(query.mid(0, 2), (QStringList{"C", word}));
    QCOMPARE(query.mid(2), after);
}

// Rows go through the raw line interface, with start byte and line end, unlike the other tests,
// which pass word and parameter separately.
void TestSimDetector::lineFraming_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("reply");

    // The literal is split after the start byte because a hex escape takes all hex digits behind
    // it, and E is one.
    QTest::newRow("STX CR LF") << QByteArray("\x02" "ExpTime/100\r\n") << QByteArray("C/ExpTime/100\r\n");
    QTest::newRow("no STX, LF only") << QByteArray("ExpTime\n") << QByteArray("C/ExpTime/100\r\n");
    // An empty command is ignored, so there is no reply at all, not even an error.
    QTest::newRow("blank line") << QByteArray("\x02\r\n") << QByteArray();
    // The length is given because the text contains a zero byte: 7 letters, the zero, "/7" and the
    // line end make 12. The value behind the zero is lost, so the line acts as a query and answers
    // 100.
    QTest::newRow("NUL cuts the line") << QByteArray("ExpTime\0/7\r\n", 12) << QByteArray("C/ExpTime/100\r\n");
    QTest::newRow("unknown word") << QByteArray("\x02" "Frobnicate/1\r\n")
                                  << QByteArray("E/Frobnicate/Unknown command\r\n");
    QTest::newRow("words are case-sensitive") << QByteArray("\x02" "exptime\r\n")
                                              << QByteArray("E/exptime/Unknown command\r\n");
    // The unknown word is repeated in the reply, and its unprintable byte is replaced by a
    // question mark so the reply stays plain text.
    QTest::newRow("control bytes not echoed") << QByteArray("\x02" "Ex\x01t\r\n")
                                              << QByteArray("E/Ex?t/Unknown command\r\n");
}

// handleLine() does the whole trip from raw bytes to reply bytes, line end included.
void TestSimDetector::lineFraming()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, reply);
    QCOMPARE(det->handleLine(line), reply);
}

// Pins down the order of the GetState values, which the other tests read by number.
void TestSimDetector::stateAtStart()
{
    const QStringList r = send("GetState");
    QCOMPARE(r.mid(0, 2), (QStringList{"C", "GetState"}));
    // Cuts off "C" and the word, so the numbers here match those of state().
    const QStringList v = r.mid(2);
    QCOMPARE(v.size(), 11);
    QCOMPARE(v[0], QString("1"));  // operation: idle
    QCOMPARE(v[1], QString("1"));  // server: idle
    QCOMPARE(v[2], QString("3"));  // camera: simulated
    QCOMPARE(v[7], QString("0"));  // requested frames
    QCOMPARE(v[8], QString("0"));  // acquired frames
    QCOMPARE(v[9], QString("0"));  // no image yet
    QCOMPARE(v[10], QString("0")); // no error
    // GetState can only be asked, so any value behind it is refused.
    QCOMPARE(send("GetState", "/1")[0], QString("E"));
}

// Compares the state just after the start with that after the end, to see which values move and
// when.
void TestSimDetector::snapRunsAndEnds()
{
    // Started before the command, so the measured time can only be longer than the exposure, never
    // shorter.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QCOMPARE(send("Snap", "/300"), (QStringList{"C", "Snap", "300"}));
    QStringList v = state();
    QCOMPARE(v[0], QString("2"));
    QCOMPARE(v[1], QString("2"));
    QCOMPARE(v[7], QString("1"));
    // The frame is counted when its exposure ends, not when it starts.
    QCOMPARE(v[8], QString("0"));
    QCOMPARE(v[9], QString("1"));
    // Status 1 until the exposure has run its full time, then "normal end".
    QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
    QVERIFY(sinceStart.elapsed() >= 300);
    v = state();
    QCOMPARE(v[0], QString("1"));
    QCOMPARE(v[1], QString("1"));
    QCOMPARE(v[8], QString("1"));
    QCOMPARE(det->imagesTaken(), quint64(1));
    // The snap's time does not replace the exposure-time setting.
    QCOMPARE(send("ExpTime"), (QStringList{"C", "ExpTime", "100"}));
}

// Bad times are tried on an idle detector, and a good one while another run is going on.
void TestSimDetector::snapRefusals_data()
{
    QTest::addColumn<QString>("param");
    QTest::addColumn<bool>("whileRunning");

    QTest::newRow("zero time") << "/0" << false;
    QTest::newRow("unrepresentable time") << "/1e-300" << false;
    QTest::newRow("text") << "/soon" << false;
    QTest::newRow("two values") << "/10/20" << false;
    // The time of 10 is valid, so only the run in progress can be the reason for the refusal.
    QTest::newRow("while exposing") << "/10" << true;
}

void TestSimDetector::snapRefusals()
{
    QFETCH(QString, param);
    QFETCH(bool, whileRunning);
    // Monitoring does not end by itself, so the detector is certain to be busy when the Snap
    // arrives.
    if (whileRunning)
        QCOMPARE(send("Monitor")[0], QString("C"));
    const QStringList r = send("Snap", param);
    QCOMPARE(r[0], QString("E"));
    QCOMPARE(r.size(), 3);
    // The refusal must not touch the present run: monitoring goes on, or the detector stays idle.
    QCOMPARE(det->runKind(), whileRunning ? SimDetector::RunMonitor : SimDetector::RunNone);
}

// Runs a short multi-frame acquisition to its end and compares requested, acquired and total
// counts.
void TestSimDetector::multiFrameCountsFrames()
{
    QCOMPARE(send("NumFrame", "/3")[0], QString("C"));
    QCOMPARE(send("ExpTime", "/15")[0], QString("C"));
    QCOMPARE(send("ExpInterval", "/10")[0], QString("C"));
    QElapsedTimer sinceStart;
    sinceStart.start();
    QCOMPARE(send("StartAcq"), (QStringList{"C", "StartAcq", "3"}));
    QCOMPARE(state()[7], QString("3"));
    QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
    // Three frames of ExpTime + ExpInterval each.
    QVERIFY(sinceStart.elapsed() >= 3 * 25);
    const QStringList v = state();
    QCOMPARE(v[7], QString("3"));
    QCOMPARE(v[8], QString("3"));
    QCOMPARE(det->imagesTaken(), quint64(3));
}

// While a long acquisition runs the acquired count grows and the status stays "in progress".
void TestSimDetector::multiFrameCountAdvances()
{
    // At 5 ms per frame this would take more than eight minutes, so the run cannot end by itself
    // during the test.
    QCOMPARE(send("NumFrame", "/100000")[0], QString("C"));
    QCOMPARE(send("ExpTime", "/5")[0], QString("C"));
    QCOMPARE(send("StartAcq")[0], QString("C"));
    QTRY_VERIFY_WITH_TIMEOUT(det->acquiredFrames() >= 2, 10000);
    // Seeing the count grow from an already running value shows steady progress and not just a
    // single step.
    const quint64 first = det->acquiredFrames();
    QTRY_VERIFY_WITH_TIMEOUT(det->acquiredFrames() > first, 10000);
    QStringList v = state();
    QCOMPARE(v[7], QString("100000"));
    QCOMPARE(v[9], QString("1"));
    QCOMPARE(send("StopAcq")[0], QString("C"));
    v = state();
    QCOMPARE(v[9], QString("3"));
    // The stop keeps the count that was reached instead of resetting it.
    QVERIFY(v[8].toULongLong() > first);
    // The total since start-up equals the count of this run, because the fresh detector has taken
    // no other frames.
    QCOMPARE(det->imagesTaken(), v[8].toULongLong());
}

// Zero is a valid setting for NumFrame, but StartAcq needs at least one frame, so the refusal
// comes only at the start.
void TestSimDetector::multiNeedsFrames()
{
    QCOMPARE(send("NumFrame", "/0")[0], QString("C"));
    QCOMPARE(send("StartAcq")[0], QString("E"));
    QVERIFY(!det->isRunning());
    // The number of frames comes from NumFrame alone; StartAcq takes no value.
    QCOMPARE(send("StartAcq", "/3")[0], QString("E"));
}

// Follows a run without a fixed length from its start to StopAcq.
void TestSimDetector::monitorUntilStopped()
{
    QCOMPARE(send("ExpTime", "/10")[0], QString("C"));
    QCOMPARE(send("Monitor"), (QStringList{"C", "Monitor", "10"}));
    // Zero requested frames stands for a run without an end.
    QCOMPARE(state()[7], QString("0"));
    QTRY_VERIFY_WITH_TIMEOUT(det->acquiredFrames() >= 3, 10000);
    QCOMPARE(det->acqStatus(), int(SimDetector::InProgress));
    QCOMPARE(send("Monitor")[0], QString("E")); // already running

    // The reply to StopAcq carries the number of frames acquired, which the state must show as
    // well.
    const QStringList stop = send("StopAcq");
    QCOMPARE(stop.mid(0, 2), (QStringList{"C", "StopAcq"}));
    const QStringList v = state();
    QCOMPARE(v[0], QString("1"));
    QCOMPARE(v[9], QString("3"));
    QCOMPARE(v[8], stop[2]);
    // No more frames after the stop.
    QTest::qWait(50);
    QCOMPARE(state()[8], stop[2]);
    QCOMPARE(det->acqStatus(), int(SimDetector::Terminated));
}

// Monitoring that no one fetches from makes no frames beyond the first: a simulator left monitoring
// without a client costs no processor time. Each GetImage lets the next new frame be made ahead.
void TestSimDetector::monitorMakesAheadOnlyWhenAsked()
{
    // The connection alone must not cause frames to be made, only a request, so it is set before
    // the run.
    det->setDataConnected(true);
    QCOMPARE(send("ExpTime", "/60")[0], QString("C"));
    QCOMPARE(send("Monitor")[0], QString("C"));
    // Exposures are counted although their images are not made: six or more acquired, one made.
    QTRY_VERIFY_WITH_TIMEOUT(det->acquiredFrames() >= 6, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(det->framesMade(), quint64(1), 5000);
    // Two more exposures of 60 ms pass, so a frame made late would be noticed.
    QTest::qWait(150);
    QCOMPARE(det->framesMade(), quint64(1));
    QCOMPARE(send("GetImage", "///0/0")[0], QString("C"));
    QTRY_VERIFY_WITH_TIMEOUT(det->framesMade() >= 2, 5000);
    const quint64 before = det->acquiredFrames();
    QTRY_VERIFY_WITH_TIMEOUT(det->acquiredFrames() >= before + 4, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(det->imagesPending(), 0, 5000);
    // One frame made at the start, one for the request and one ahead of the next request give
    // three at the most, although at least four more exposures have passed.
    QVERIFY2(det->framesMade() <= 3, qPrintable(QString::number(det->framesMade())));
    send("StopAcq");
}

// StopAcq on an idle detector succeeds and gives the count of the last run, here 1. The status
// stays "normal end" because nothing was cut off.
void TestSimDetector::stopWhileIdleKeepsStatus()
{
    QCOMPARE(send("Snap", "/5")[0], QString("C"));
    QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
    QCOMPARE(send("StopAcq"), (QStringList{"C", "StopAcq", "1"}));
    QCOMPARE(det->acqStatus(), int(SimDetector::NormalEnd));
}

// Restart ends a run in progress and answers without any value. The Snap after it shows that the
// detector takes commands again.
void TestSimDetector::restartStops()
{
    QCOMPARE(send("Monitor")[0], QString("C"));
    QCOMPARE(send("Restart"), (QStringList{"C", "Restart"}));
    QVERIFY(!det->isRunning());
    QCOMPARE(send("Snap", "/5")[0], QString("C"));
}

// A simulated failure sets the error flag, the last of the state values, until ClearError takes it
// back.
void TestSimDetector::failingCommandAndErrorState()
{
    det->setFailing({"Snap", "ExpTime"});
    QCOMPARE(send("Snap", "/5"), (QStringList{"E", "Snap", "Simulated failure"}));
    QVERIFY(!det->isRunning());
    // The fault belongs to the word, so the query form fails as well as the set form, while other
    // words go on working.
    QCOMPARE(send("ExpTime")[0], QString("E"));
    QCOMPARE(send("ExpInterval")[0], QString("C"));
    QCOMPARE(state()[10], QString("1"));
    QCOMPARE(send("ClearError"), (QStringList{"C", "ClearError"}));
    QCOMPARE(state()[10], QString("0"));
}

// Goes through the reasons for refusing GetImage: no data client, a bad last value, and no image
// yet.
void TestSimDetector::getImageRefusals()
{
    QSignalSpy spy(det.get(), &SimDetector::imageData);
    QCOMPARE(send("Snap", "/5")[0], QString("C"));
    QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
    // Nobody on the data port.
    QCOMPARE(send("GetImage", "///0/0")[0], QString("E"));
    det->setDataConnected(true);
    QCOMPARE(send("GetImage", "///0/3")[0], QString("E"));
    QCOMPARE(send("GetImage", "///0/x")[0], QString("E"));
    QTest::qWait(50); // images are made on a worker: give a wrongly made one time to arrive
    // Has to come before init(), since the spy listens to the detector that init() destroys.
    QCOMPARE(spy.count(), 0);
    init(); // a fresh detector: no image yet
    det->setDataConnected(true);
    QCOMPARE(send("GetImage", "///0/0"), (QStringList{"E", "GetImage", "No image acquired yet"}));
}

// Checks that one request gives one image, in the size asked for and under the name given in the
// reply.
void TestSimDetector::getImageEmitsOneFile()
{
    det->setDataConnected(true);
    QSignalSpy spy(det.get(), &SimDetector::imageData);
    QCOMPARE(send("Snap", "/5")[0], QString("C"));
    QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
    // The last value 1 asks for the image at half size: 32 x 24 becomes 16 x 12, as the header
    // must say.
    const QStringList r = send("GetImage", "///0/1");
    QCOMPARE(r.mid(0, 2), (QStringList{"C", "GetImage"}));
    // The reply comes at once but the image follows from the worker, so it has to be awaited.
    QTRY_COMPARE(spy.count(), 1);
    const QByteArray file = spy.at(0).at(0).toByteArray();
    QVERIFY(file.startsWith("HEADER_BYTES="));
    QVERIFY(file.contains("SIZE1=16;\n"));
    QVERIFY(file.contains("SIZE2=12;\n"));
    // The name links the two ports: a client can tell from the reply which file on the data port
    // is its own.
    QVERIFY(file.contains(("FILENAME=" + r[2] + ";\n").toLatin1()));
}

// The creation time in the header tells whether an image was made anew or given out again.
void TestSimDetector::repeatImage_data()
{
    QTest::addColumn<bool>("repeat");
    QTest::newRow("fresh images") << false;
    QTest::newRow("--repeat-image") << true;
}

// Every new exposure gives a new creation time, unless the image is repeated on purpose.
void TestSimDetector::repeatImage()
{
    QFETCH(bool, repeat);
    det->setRepeatImage(repeat);
    det->setDataConnected(true);
    QSignalSpy spy(det.get(), &SimDetector::imageData);
    // Cuts out the header line with the creation time, from its key up to the line end. A missing
    // key gives an empty text, which the check on the first entry would catch.
    auto createTime = [](const QByteArray &file) {
        const int at = file.indexOf("PXD_CREATE_DATETIME=");
        return at < 0 ? QByteArray() : file.mid(at, file.indexOf('\n', at) - at);
    };
    // Images 0, 1 and 2 each come from an exposure of their own; the request behind the loop adds
    // image 3 without one.
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(send("Snap", "/5")[0], QString("C"));
        QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
        QCOMPARE(send("GetImage", "///0/0")[0], QString("C"));
    }
    // Asking again without a new exposure always gives the same image.
    QCOMPARE(send("GetImage", "///0/0")[0], QString("C"));
    QTRY_COMPARE(spy.count(), 4);
    QList<QByteArray> times;
    // The const view keeps the loop from making a deep copy of the spy's list.
    for (const QList<QVariant> &args : qAsConst(spy))
        times << createTime(args.at(0).toByteArray());
    QVERIFY(!times[0].isEmpty());
    QCOMPARE(times[3], times[2]);
    if (repeat) {
        QCOMPARE(times[1], times[0]);
        QCOMPARE(times[2], times[0]);
        // A repeated image is the same in all its bytes, not only in its time.
        QCOMPARE(spy.at(2).at(0).toByteArray(), spy.at(0).at(0).toByteArray());
    } else {
        QVERIFY(times[1] != times[0]);
        QVERIFY(times[2] != times[1]);
    }
}

// Each row is a refusal caused by the request or the moment, not by a simulated fault.
void TestSimDetector::errorStateNotLatched_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("param");
    QTest::addColumn<QString>("message"); // start of the E message

    QTest::newRow("no image yet") << "GetImage" << "///0/0" << "No image acquired yet";
    QTest::newRow("bad value") << "ExpTime" << "/abc" << "Invalid exposure time";
    QTest::newRow("unknown word") << "Bogus" << "" << "Unknown command";
    QTest::newRow("no frames") << "StartAcq" << "" << "Number of frames is 0";
    QTest::newRow("busy") << "Snap" << "/5" << "Acquisition in progress";
}

// A refusal that changes nothing leaves the error state clear; a failure sets it until ClearError.
void TestSimDetector::errorStateNotLatched()
{
    QFETCH(QString, word);
    QFETCH(QString, param);
    QFETCH(QString, message);
    det->setDataConnected(true);
    // Zero frames make the StartAcq row fail; the other rows do not depend on the count.
    QCOMPARE(send("NumFrame", "/0")[0], QString("C"));
    // This row needs a run in progress, and monitoring lasts until it is stopped.
    if (message.startsWith("Acquisition in progress"))
        QCOMPARE(send("Monitor")[0], QString("C"));
    const QStringList r = send(word, param);
    QCOMPARE(r[0], QString("E"));
    QVERIFY2(r.value(2).startsWith(message), qPrintable(r.join('/')));
    QCOMPARE(state()[10], QString("0"));

    // The fault is used up by the ExpTime command right below, so the ExpTime query further down
    // succeeds again.
    det->setFailure("ExpTime", SimDetector::FailOnce);
    QCOMPARE(send("ExpTime", "/20"), (QStringList{"E", "ExpTime", "Simulated failure"}));
    QCOMPARE(state()[10], QString("1"));
    // Still set after a harmless refusal and a good command; cleared only by ClearError.
    QCOMPARE(send(word, param)[0], QString("E"));
    QCOMPARE(send("ExpTime")[0], QString("C"));
    // Neither the refusal nor the successful command between touched the flag, so a client that
    // looks late still sees the failure.
    QCOMPARE(state()[10], QString("1"));
    QCOMPARE(send("ClearError")[0], QString("C"));
    QCOMPARE(state()[10], QString("0"));
}

// In mode 1 a single trigger releases the whole run, while in the other modes listed each frame
// waits for its own.
void TestSimDetector::triggeredAcquisitionWaits_data()
{
    QTest::addColumn<int>("acqMode");
    QTest::addColumn<int>("framesPerTrigger"); // 0: the whole run after one trigger

    QTest::newRow("1 start with trigger") << 1 << 0;
    QTest::newRow("2 continuous with trigger") << 2 << 1;
    QTest::newRow("3 gated trigger") << 3 << 1;
    QTest::newRow("5 continuous with trigger 2") << 5 << 1;
}

// In a triggered mode nothing is exposed until a trigger comes: the run shows "in progress" and
// the operation state 4 (waiting), and the frames counted follow the triggers.
void TestSimDetector::triggeredAcquisitionWaits()
{
    QFETCH(int, acqMode);
    QFETCH(int, framesPerTrigger);
    QCOMPARE(send("AcqMode", "/" + QString::number(acqMode))[0], QString("C"));
    QCOMPARE(send("ExpTime", "/5")[0], QString("C"));
    QCOMPARE(send("NumFrame", "/3")[0], QString("C"));
    // If this early trigger were stored, the run would start by itself and the check for zero
    // frames below would fail.
    QVERIFY(!det->trigger()); // nothing waits yet: the trigger is lost
    QCOMPARE(send("StartAcq")[0], QString("C"));
    // Twelve times the exposure of 5 ms, so a run that did not wait would show at least one frame.
    QTest::qWait(60);
    QStringList v = state();
    QCOMPARE(v[0], QString("4"));
    QCOMPARE(v[8], QString("0"));
    QCOMPARE(v[9], QString("1"));
    QVERIFY(det->waitingForTrigger());

    QVERIFY(det->trigger());
    // In mode 1 the one trigger already sent has to carry the run through all three frames.
    if (framesPerTrigger == 0) {
        QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
        QCOMPARE(det->acquiredFrames(), quint64(3));
        return;
    }
    // The first trigger was sent above, so the loop sends only two more, after frames 1 and 2.
    for (quint64 n = 1; n <= 3; ++n) {
        QTRY_COMPARE_WITH_TIMEOUT(det->acquiredFrames(), n, 10000);
        if (n < 3) {
            // Six exposure times without a trigger; the count must not move on.
            QTest::qWait(30);
            QCOMPARE(det->acquiredFrames(), n); // waits again
            QCOMPARE(state()[0], QString("4"));
            QVERIFY(det->trigger());
        }
    }
    QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
    // The untriggered mode starts at once.
    QCOMPARE(send("AcqMode", "/0")[0], QString("C"));
    QCOMPARE(send("Snap", "/5")[0], QString("C"));
    // State 2 is "exposing", so the detector went straight past the waiting state 4.
    QCOMPARE(state()[0], QString("2"));
    QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
}

// A periodic trigger set while an exposure is already waiting must release it.
void TestSimDetector::periodicTrigger()
{
    QCOMPARE(send("AcqMode", "/2")[0], QString("C"));
    QCOMPARE(send("Snap", "/5")[0], QString("C"));
    QTest::qWait(50);
    // Ten exposure times have passed and the run is still open, so it is really waiting before the
    // period is set.
    QCOMPARE(det->acqStatus(), int(SimDetector::InProgress));
    det->setTriggerPeriod(40);
    QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
    QCOMPARE(det->acquiredFrames(), quint64(1));
}

// Files are expected only when the storage mode is 0 and the path is a folder on this machine; the
// other two rows each change one of these.
void TestSimDetector::multiFrameWritesFiles_data()
{
    QTest::addColumn<int>("storageMode");
    QTest::addColumn<bool>("localPath");
    QTest::addColumn<bool>("written");

    QTest::newRow("HDD, local folder") << 0 << true << true;
    QTest::newRow("HDD, server path") << 0 << false << false;
    QTest::newRow("MEM") << 1 << true << false;
}

// HDD storage: each frame of a multi-frame run becomes a numbered .img file in the temporary
// folder while the acquired count rises; MEM keeps them in memory and GetImage gives the newest.
void TestSimDetector::multiFrameWritesFiles()
{
    QFETCH(int, storageMode);
    QFETCH(bool, localPath);
    QFETCH(bool, written);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(send("StorageMode", "/" + QString::number(storageMode))[0], QString("C"));
    // The path is quoted because it contains slashes itself, which would otherwise split it into
    // several values.
    QCOMPARE(send("TempImgPath", localPath ? "/\"" + dir.path() + "\"" : "/r:\\")[0], QString("C"));
    QCOMPARE(send("NumFrame", "/4")[0], QString("C"));
    // Frames long enough that a loaded machine still sees the count between two of them.
    QCOMPARE(send("ExpTime", "/250")[0], QString("C"));
    QCOMPARE(send("StartAcq")[0], QString("C"));
    QList<int> counts;
    // Keeps a count only when it differs from the last one, so the list holds the steps seen, such
    // as 0, 1, 2, 3, 4, however often it is called.
    const auto sample = [&] {
        const int n = state()[8].toInt();
        if (counts.isEmpty() || counts.last() != n)
            counts << n;
    };
    // The condition is tried again and again while events are handled, which also takes the
    // samples.
    QVERIFY(QTest::qWaitFor([&] {
        sample();
        return det->acqStatus() == SimDetector::NormalEnd;
    }, 10000));
    // The run may have ended between the count's sample and the status check.
    sample();
    QCOMPARE(counts.last(), 4);
    // Seen rising frame by frame, not jumping from 0 to the end.
    QVERIFY2(counts.size() >= 3, qPrintable(QString::number(counts.size())));
    QVERIFY(std::is_sorted(counts.begin(), counts.end()));
    // The run can end before the worker has written the last file, so the folder is read only when
    // nothing is pending.
    QTRY_COMPARE_WITH_TIMEOUT(det->imagesPending(), 0, 10000);

    // The numbers in the names have a fixed width, so sorting by name gives the order of the
    // frames.
    const QStringList files = QDir(dir.path()).entryList({"*.img"}, QDir::Files, QDir::Name);
    if (!written) {
        // In these rows nothing may turn up in the folder, either because frames stay in memory or
        // because the path points elsewhere.
        QVERIFY(files.isEmpty());
        return;
    }
    QCOMPARE(files, (QStringList{"vorex-sim_000001.img", "vorex-sim_000002.img", "vorex-sim_000003.img",
                                 "vorex-sim_000004.img"}));
    QSet<QByteArray> times;
    for (int i = 0; i < files.size(); ++i) {
        QFile f(dir.filePath(files[i]));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        SimImage img;
        QString error;
        // Decoding the bytes shows that the file is complete and readable, not merely present.
        QVERIFY2(SimImg::decodeFile(bytes, &img, &error), qPrintable(error));
        QCOMPARE(img.width, 32);
        // File i in the sorted list must hold frame i + 1, so names and contents agree.
        QVERIFY(bytes.contains("FRAME_NUMBER=" + QByteArray::number(i + 1) + ";"));
        const int at = bytes.indexOf("PXD_CREATE_DATETIME=");
        times.insert(bytes.mid(at, bytes.indexOf('\n', at) - at));
    }
    // A set drops duplicates, so four entries mean that no frame was written twice.
    QCOMPARE(times.size(), 4);
    // GetImage still hands out the newest frame.
    det->setDataConnected(true);
    QSignalSpy spy(det.get(), &SimDetector::imageData);
    QCOMPARE(send("GetImage", "///0/0")[0], QString("C"));
    QTRY_COMPARE(spy.count(), 1);
    QFile last(dir.filePath(files.last()));
    QVERIFY(last.open(QIODevice::ReadOnly));
    // The file and the image sent are the same bytes, so both come from one image and not from two
    // separate makings.
    QCOMPARE(spy.at(0).at(0).toByteArray(), last.readAll());
}

// The mean of a 20 ms snap is a twentieth of that of a 400 ms snap, within the Poisson spread.
void TestSimDetector::countsScaleWithExposure()
{
    ImageMaker::Params p;
    p.width = 64;
    p.height = 48;
    // Lets the image and output modes set the pixel type, which the plain detector from init()
    // leaves fixed.
    p.typeFromModes = true;
    det = std::make_unique<SimDetector>(std::make_unique<ImageMaker>(p));
    det->setDataConnected(true);
    QCOMPARE(send("ImgMode", "/1")[0], QString("C")); // 31 bit: nothing saturates
    QSignalSpy spy(det.get(), &SimDetector::imageData);
    // Two snaps, the short one first, so entry 0 of the sums belongs to 20 ms and entry 1 to 400
    // ms.
    for (const QString &t : {QString("20"), QString("400")}) {
        QCOMPARE(send("Snap", "/" + t)[0], QString("C"));
        QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
        QCOMPARE(send("GetImage", "///0/0")[0], QString("C"));
    }
    QTRY_COMPARE(spy.count(), 2);
    double sums[2] = {0, 0};
    for (int k = 0; k < 2; ++k) {
        SimImage img;
        QString error;
        QVERIFY2(SimImg::decodeFile(spy.at(k).at(0).toByteArray(), &img, &error), qPrintable(error));
        QCOMPARE(img.type, PixelType::ULong);
        // Adds up all 64 x 48 pixels, since the total has a far smaller relative spread than a
        // single pixel.
        for (int i = 0; i < img.width * img.height; ++i)
            sums[k] += SimImg::pixelValue(img, i);
    }
    const double ratio = sums[1] / sums[0];
    // Relative spread of the ratio of two Poisson totals.
    const double sigma = 20.0 * std::sqrt(1.0 / sums[0] + 1.0 / sums[1]);
    QVERIFY2(std::abs(ratio - 20.0) < 5 * sigma, qPrintable(QString("ratio %1, sigma %2").arg(ratio).arg(sigma)));
}

// The rows pair an image mode with an output mode and name the type as the header spells it. Image
// mode 2 gives floating point even with integer output.
void TestSimDetector::modesChooseDataType_data()
{
    QTest::addColumn<int>("imgMode");
    QTest::addColumn<int>("outMode");
    QTest::addColumn<QString>("dataType");

    QTest::newRow("16 bit, integer") << 0 << 0 << "unsigned short int";
    QTest::newRow("31 bit, integer") << 1 << 0 << "unsigned long int";
    QTest::newRow("differential, integer") << 2 << 0 << "float IEEE";
    QTest::newRow("two 16-bit counters, integer") << 3 << 0 << "unsigned long int";
    QTest::newRow("16 bit, float") << 0 << 1 << "float IEEE";
    QTest::newRow("31 bit, float") << 1 << 1 << "float IEEE";
    QTest::newRow("two 16-bit counters, float") << 3 << 1 << "float IEEE";
}

// The image and out modes in force when the exposure ran choose the type of the image sent.
void TestSimDetector::modesChooseDataType()
{
    QFETCH(int, imgMode);
    QFETCH(int, outMode);
    QFETCH(QString, dataType);
    // The detector from init() is replaced because its pixel type does not follow the modes.
    ImageMaker::Params p;
    p.width = 16;
    p.height = 8;
    p.typeFromModes = true;
    det = std::make_unique<SimDetector>(std::make_unique<ImageMaker>(p));
    det->setDataConnected(true);
    QCOMPARE(send("ImgMode", "/" + QString::number(imgMode))[0], QString("C"));
    QCOMPARE(send("OutputMode", "/" + QString::number(outMode))[0], QString("C"));
    QCOMPARE(send("Snap", "/5")[0], QString("C"));
    QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
    // Changed after the exposure: does not change its image.
    QCOMPARE(send("ImgMode", "/" + QString::number((imgMode + 1) % 4))[0], QString("C"));
    // The spy is attached only now, as the image is sent on request and not at the end of the
    // exposure.
    QSignalSpy spy(det.get(), &SimDetector::imageData);
    QCOMPARE(send("GetImage", "///0/0")[0], QString("C"));
    QTRY_COMPARE(spy.count(), 1);
    const QByteArray file = spy.at(0).at(0).toByteArray();
    // On a failure the first 400 bytes are printed; they lie within the text header and show the
    // type that was sent.
    QVERIFY2(file.contains("Data_type=" + dataType.toLatin1() + ";\n"), file.left(400).constData());
}

// Timers, the worker's signals and the waiting macros need an application object with an event
// loop, but no display.
QTEST_GUILESS_MAIN(TestSimDetector)
#include "tst_simdetector.moc"
