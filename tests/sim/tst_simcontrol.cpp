/*
 * Drives a simulated detector, its server and its control port inside the test process, over real
 * TCP sockets on the local host. A typical test calls start() to build and connect everything,
 * sends a fault setting on the control socket, and then checks what the command and data sockets
 * deliver. Server, control port and client sockets share the test's event loop, so waiting has to
 * go through waitUntil(), which keeps that loop turning. Two tests start the simulator as a
 * separate process instead and read its port numbers from its output.
 */
#include "SimClient.h"

#include "ImageMaker.h"
#include "SimControl.h"
#include "SimDetector.h"
#include "SimServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace SimClient;

// Faults switched at run time through the control port (and their start-up forms), seen from the
// detector's own command and data ports.
class TestSimControl : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function, and after each row of a data-driven one, so no
    // fault setting leaks into the next run.
    void cleanup();

    // Qt Test pairs a slot named with the suffix _data with the test of the same name and runs
    // that test once per row.
    void controlLines_data();
    void controlLines();
    void controlPortProtocol();
    void failOnceAlwaysOff();
    void delayOneWordKeepsOrder();
    void terminateRunning();
    void terminateNext_data();
    void terminateNext();
    void terminateEvery();
    void chunksArriveInPiecesUnchanged();
    void joinWritesImagesTogether();
    void rateLimitsWithoutBlockingCommands();
    void slowReaderBoundedMemory();
    void triggerThroughControl();
    void executableControlPort();
    void mutedAndDroppedReplies();
    void hungServerAnswersNothing();
    void misframedImages_data();
    void misframedImages();
    void executableWireFaults();

private:
    // With the defaults an image is 20 x 10 pixels of 2 bytes behind a 512-byte header, 912 bytes
    // in all. The join test relies on two of these being small.
    void start(const SimServer::Options &options = {}, PixelType type = PixelType::UShort, int w = 20, int h = 10);
    bool connectAll();
    QByteArray control(const QByteArray &line);
    bool snap();

    // Declared in order of dependence: the server points at the detector and the control port at
    // both. Members are destroyed in reverse order, so the users go before what they use.
    std::unique_ptr<SimDetector> det;
    std::unique_ptr<SimServer> server;
    std::unique_ptr<SimControl> ctl;
    std::unique_ptr<QTcpSocket> command, data, ctlSocket;
};

// Takes things down from the clients inwards: sockets, control port, server, detector. The server
// and the control port were given plain pointers, so resetting the detector earlier would leave
// them dangling. Resetting an empty pointer does nothing, which makes repeated calls harmless.
void TestSimControl::cleanup()
{
    command.reset();
    data.reset();
    ctlSocket.reset();
    ctl.reset();
    server.reset();
    det.reset();
}

// Builds a fresh detector, server and control port and returns with all three client sockets
// connected. The caller's options are copied, and only their port numbers are replaced.
void TestSimControl::start(const SimServer::Options &options, PixelType type, int w, int h)
{
    // Needed when a test starts twice: assigning a new detector directly would destroy the old one
    // while the old server still points at it.
    cleanup();
    ImageMaker::Params p;
    p.width = w;
    p.height = h;
    p.type = type;
    det = std::make_unique<SimDetector>(std::make_unique<ImageMaker>(p));
    SimServer::Options o = options;
    // Port 0 lets the system choose a free port, so test programs running side by side do not
    // collide. connectAll() reads the real numbers back after listen().
    o.commandPort = 0;
    o.dataPort = 0;
    server = std::make_unique<SimServer>(det.get(), o);
    ctl = std::make_unique<SimControl>(det.get(), server.get());
    QString error;
    QVERIFY2(server->listen(&error), qPrintable(error));
    QVERIFY2(ctl->listen(QHostAddress(QHostAddress::LocalHost), 0, &error), qPrintable(error));
    QVERIFY(ctl->port() != 0);
    QVERIFY(connectAll());
}

// Connects the command, data and control sockets and gives them ten seconds together, the default
// of waitUntil(). Both servers must already be listening, because their port numbers are read
// here.
bool TestSimControl::connectAll()
{
    command = std::make_unique<QTcpSocket>();
    data = std::make_unique<QTcpSocket>();
    ctlSocket = std::make_unique<QTcpSocket>();
    command->connectToHost(QHostAddress::LocalHost, server->commandPort());
    data->connectToHost(QHostAddress::LocalHost, server->dataPort());
    ctlSocket->connectToHost(QHostAddress::LocalHost, ctl->port());
    // A client socket can report itself connected before the server has accepted it. GetImage is
    // refused while no data client is known, so the server's own count is awaited too.
    return waitUntil([&] {
        return command->state() == QAbstractSocket::ConnectedState && ctlSocket->state() == QAbstractSocket::ConnectedState
               && data->state() == QAbstractSocket::ConnectedState && server->dataClients() == 1;
    });
}

// One line on the control port and its one-line answer, without the line end.
QByteArray TestSimControl::control(const QByteArray &line)
{
    // The answer is matched to the line only by order. Each call therefore has to read its answer
    // before the next line is sent.
    ctlSocket->write(line + "\n");
    // A timeout gives an empty array, which matches neither "ok" nor "error ...", so the caller's
    // check fails rather than hangs.
    if (!waitUntil([&] { return ctlSocket->canReadLine(); }))
        return QByteArray();
    return ctlSocket->readLine().trimmed();
}

// A short snap run to its end.
bool TestSimControl::snap()
{
    // The snap's own exposure time of 2 ms is given with the command, so the ExpTime setting is
    // neither used nor changed.
    if (ask(command.get(), "Snap/2") != "C/Snap/2\r\n")
        return false;
    // True means only that the run is over, whether it ended normally or was terminated.
    // terminateEvery() depends on this and looks at the status separately.
    return waitUntil([&] { return !det->isRunning(); });
}

// Each row holds a line, whether it must be accepted, and one setting as the status line prints
// it. For a refused line that setting has its start-up value, which shows that nothing was
// changed.
void TestSimControl::controlLines_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("inStatus"); // a setting the status line shows afterwards

    QTest::newRow("fail once") << "fail GetImage once" << true << "fail=GetImage:once";
    QTest::newRow("fail always") << "fail Snap always" << true << "fail=Snap:always";
    // The expected text equals the start-up state, so controlLines() first switches the fault on.
    // The same goes for the "delay off" and "chunks off" rows.
    QTest::newRow("fail off") << "fail Snap off" << true << "fail=-";
    QTest::newRow("fail bad mode") << "fail Snap twice" << false << "fail=-";
    // The slash separates the fields of a detector command, so it cannot be part of a command
    // word.
    QTest::newRow("fail word with slash") << "fail Snap/1 once" << false << "fail=-";
    QTest::newRow("fail no mode") << "fail Snap" << false << "fail=-";
    QTest::newRow("delay") << "delay GetState 250" << true << "delay=GetState:250";
    QTest::newRow("delay off") << "delay GetState 0" << true << "delay=-";
    QTest::newRow("delay negative") << "delay GetState -5" << false << "delay=-";
    QTest::newRow("delay text") << "delay GetState soon" << false << "delay=-";
    QTest::newRow("terminate next") << "terminate next" << true << "terminate-next=yes";
    // Ending a run needs one in progress, and a fresh detector is idle. "terminate next" is
    // accepted in the same state because it is kept for later.
    QTest::newRow("terminate idle") << "terminate" << false << "terminate-next=no";
    QTest::newRow("terminate later") << "terminate later" << false << "terminate-next=no";
    QTest::newRow("chunks") << "chunks 4096 20" << true << "chunks=4096:20";
    QTest::newRow("chunks off") << "chunks 0 0" << true << "chunks=0:0";
    QTest::newRow("chunks one value") << "chunks 4096" << false << "chunks=0:0";
    QTest::newRow("join") << "join 3" << true << "join=3";
    QTest::newRow("join negative") << "join -1" << false << "join=0";
    QTest::newRow("rate decimal") << "rate 2.5" << true << "rate=2.5";
    QTest::newRow("rate negative") << "rate -1" << false << "rate=0";
    // Qt's number conversion accepts "nan", and a comparison such as "less than 0" is false for
    // it. It therefore needs a refusal of its own besides the one for negative numbers.
    QTest::newRow("rate nan") << "rate nan" << false << "rate=0";
    QTest::newRow("trigger without trigger mode") << "trigger" << false << "waiting-for-trigger=no";
    QTest::newRow("unknown") << "explode" << false << "fail=-";
    // Blanks before, after and between the words do not count; the value is still read as 2.
    QTest::newRow("blanks around") << "  join   2  " << true << "join=2";
    QTest::newRow("mute") << "mute GetState on" << true << "mute=GetState";
    QTest::newRow("mute bad mode") << "mute GetState maybe" << false << "mute=-";
    QTest::newRow("drop-reply") << "drop-reply ExpTime 3" << true << "drop-reply=ExpTime:3";
    QTest::newRow("drop-reply text") << "drop-reply ExpTime often" << false << "drop-reply=-";
    QTest::newRow("hang") << "hang on" << true << "hang=yes";
    QTest::newRow("hang bad") << "hang 1" << false << "hang=no";
    // The status line repeats the last word, so a fault for one image reads
    // "claim-extra:128:once". Without that word, as in the next row, the fault stays on.
    QTest::newRow("misframe") << "misframe claim-extra 128 once" << true << "misframe=claim-extra:128:once";
    QTest::newRow("misframe always") << "misframe text-before 40" << true << "misframe=text-before:40";
    QTest::newRow("misframe unknown kind") << "misframe sideways 4" << false << "misframe=-";
    QTest::newRow("misframe bad last word") << "misframe stray-after 4 twice" << false << "misframe=-";
}

// Every control line is answered "ok" or "error ..."; accepted settings show in the status line,
// refused ones leave it as it was.
void TestSimControl::controlLines()
{
    // The steps are: switch on what the row will switch off, send the row's line, check the
    // answer, then look for the setting in the status line.
    QFETCH(QString, line);
    QFETCH(bool, ok);
    QFETCH(QString, inStatus);
    start();
    // Without this step "fail=-" would show even if the "off" line had done nothing.
    if (line == QLatin1String("fail Snap off"))
        QCOMPARE(control("fail Snap always"), QByteArray("ok"));
    if (line.startsWith(QLatin1String("delay GetState 0")))
        QCOMPARE(control("delay GetState 100"), QByteArray("ok"));
    if (line == QLatin1String("chunks 0 0"))
        QCOMPARE(control("chunks 10 10"), QByteArray("ok"));
    // The line goes out exactly as the row has it, blanks included, since control() adds only the
    // line end.
    const QByteArray answer = control(line.toLatin1());
    if (ok)
        QCOMPARE(answer, QByteArray("ok"));
    else
        QVERIFY2(answer.startsWith("error ") && answer.size() > 6, answer.constData());
    // Asked on the same connection after the answer, so the line under test has already been dealt
    // with.
    const QByteArray status = control("status");
    QVERIFY2(status.startsWith("ok "), status.constData());
    // The status line is split at blanks and whole items are compared. A plain text search would
    // also find "join=2" inside "join=20".
    QVERIFY2(status.split(' ').contains(inStatus.toLatin1()), status.constData());
}

// Several lines in one write, a blank line, an over-long line: one answer per command, in order.
void TestSimControl::controlPortProtocol()
{
    start();
    // Five lines in one write: a setting, a blank one, an unknown word ended by CR LF, one 100
    // bytes over the limit, and a status request. The blank line gets no answer, which leaves
    // four.
    ctlSocket->write("join 2\n\nbogus\r\n" + QByteArray(SimControl::maxLineBytes + 100, 'x') + "\nstatus\n");
    QByteArray got;
    QVERIFY(waitUntil([&] {
        got += ctlSocket->readAll();
        // Counts line ends instead of using control(), since the answers may arrive split or
        // merged in any way.
        return got.count('\n') >= 4;
    }));
    // Trimming takes off the last line end, which would otherwise add an empty fifth element to
    // the split.
    const QList<QByteArray> lines = got.trimmed().split('\n');
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QByteArray("ok"));
    QVERIFY(lines[1].startsWith("error unknown"));
    QVERIFY(lines[2].startsWith("error line too long"));
    // The status answer proves two things at once: "join 2" was in force by then, and the
    // over-long line was skipped up to its end without swallowing the line behind it.
    QVERIFY(lines[3].startsWith("ok ") && lines[3].contains(" join=2 "));
}

// Follows one word through the three modes of "fail": used up by one command, lasting over
// several, and switched off again.
void TestSimControl::failOnceAlwaysOff()
{
    start();
    QCOMPARE(control("fail ExpTime once"), QByteArray("ok"));
    QCOMPARE(ask(command.get(), "ExpTime/20"), QByteArray("E/ExpTime/Simulated failure\r\n"));
    // Not carried out, and only the next one fails.
    QCOMPARE(ask(command.get(), "ExpTime"), QByteArray("C/ExpTime/100\r\n"));
    // Two refusals in a row are needed to tell "always" from "once"; a single one would pass in
    // both modes.
    QCOMPARE(control("fail Snap always"), QByteArray("ok"));
    QCOMPARE(ask(command.get(), "Snap/2"), QByteArray("E/Snap/Simulated failure\r\n"));
    QCOMPARE(ask(command.get(), "Snap/2"), QByteArray("E/Snap/Simulated failure\r\n"));
    // The refusal comes before the command is carried out, so no exposure was started behind the
    // error reply.
    QVERIFY(!det->isRunning());
    QCOMPARE(control("fail Snap off"), QByteArray("ok"));
    QCOMPARE(ask(command.get(), "Snap/2"), QByteArray("C/Snap/2\r\n"));
}

// Only the chosen word's reply is held; a reply behind it on the same connection waits for it,
// another connection is not held.
void TestSimControl::delayOneWordKeepsOrder()
{
    start();
    QCOMPARE(control("delay GetState 300"), QByteArray("ok"));
    // The second connection shows that the delay holds back one client's replies and not the whole
    // server.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, server->commandPort());
    QVERIFY(waitUntil([&] { return other.state() == QAbstractSocket::ConnectedState; }));

    QElapsedTimer t;
    t.start();
    // Both commands go out in one write, so the second is there while the first reply is held. The
    // literal is split because a hex escape takes all hex digits that follow, and "\x02ExpTime"
    // would swallow the E.
    command->write("\x02GetState\r\n\x02" "ExpTime\r\n");
    QCOMPARE(ask(&other, "ExpTime"), QByteArray("C/ExpTime/100\r\n"));
    QVERIFY(t.elapsed() < 300);
    QVERIFY(waitUntil([&] { return command->canReadLine(); }));
    // The clock was started before the write. The 10 ms below the set delay leave room for a timer
    // that fires slightly early.
    QVERIFY(t.elapsed() >= 290);
    QVERIFY(command->readLine().startsWith("C/GetState/"));
    // The reply to ExpTime, a word without a delay of its own, comes second. Had it overtaken the
    // held reply, the check on the first line read would have failed.
    QVERIFY(waitUntil([&] { return command->canReadLine(); }));
    QCOMPARE(command->readLine(), QByteArray("C/ExpTime/100\r\n"));

    QCOMPARE(control("delay GetState 0"), QByteArray("ok"));
    t.restart();
    QVERIFY(ask(command.get(), "GetState").startsWith("C/GetState/"));
    // Less than the former 300 ms, so a delay that was still in force would be noticed.
    QVERIFY(t.elapsed() < 250);
}

// Ends a monitor run from the control port and reads the result as a client would see it, through
// GetState.
void TestSimControl::terminateRunning()
{
    start();
    // An exposure of a second leaves time for "terminate" to arrive in the middle of the first
    // one, so it has to cut a running exposure.
    QCOMPARE(ask(command.get(), "ExpTime/1000"), QByteArray("C/ExpTime/1000\r\n"));
    QCOMPARE(ask(command.get(), "Monitor"), QByteArray("C/Monitor/1000\r\n"));
    QCOMPARE(control("terminate"), QByteArray("ok"));
    // Split at the slashes, the reply begins with "C" and "GetState". State value n is therefore
    // at index n + 2: index 2 is the operation state and index 11 the acquisition status.
    const QList<QByteArray> state = ask(command.get(), "GetState").trimmed().split('/');
    QCOMPARE(state.value(2), QByteArray("1")); // idle again
    // Status 3 is "terminated"; a run that reaches its own end shows 2.
    QCOMPARE(state.value(11), QByteArray("3"));
    // The run is already over, so a second request finds nothing to end and is refused.
    QVERIFY(control("terminate").startsWith("error "));
}

// Covers the three ways to start a run. Monitor has no end of its own, so in that row only the
// fault can bring the detector to a stop.
void TestSimControl::terminateNext_data()
{
    QTest::addColumn<QByteArray>("startWord");
    QTest::addColumn<int>("frames");
    QTest::newRow("snap") << QByteArray("Snap") << 1;
    QTest::newRow("multi-frame") << QByteArray("StartAcq") << 3;
    QTest::newRow("monitor") << QByteArray("Monitor") << 0;
}

// The next exposure that ends ends its acquisition with status 3 instead of running on or
// ending with 2; its image is there to fetch, and the setting is used up.
void TestSimControl::terminateNext()
{
    QFETCH(QByteArray, startWord);
    QFETCH(int, frames);
    start();
    QCOMPARE(ask(command.get(), "ExpTime/30"), QByteArray("C/ExpTime/30\r\n"));
    QCOMPARE(ask(command.get(), "NumFrame/" + QByteArray::number(frames)).left(2), QByteArray("C/"));
    // Set while the detector is idle, so the setting has to survive until the run starts and its
    // first exposure ends.
    QCOMPARE(control("terminate next"), QByteArray("ok"));
    QCOMPARE(ask(command.get(), startWord).left(2), QByteArray("C/"));
    QVERIFY(waitUntil([&] { return !det->isRunning(); }, 5000));
    QCOMPARE(det->acqStatus(), int(SimDetector::Terminated));
    // One frame in each row: the three-frame run stops two frames early, and the cut exposure
    // itself still counts as acquired.
    QCOMPARE(det->acquiredFrames(), quint64(1));
    QVERIFY(ask(command.get(), "GetImage///0/0").startsWith("C/GetImage/"));
    QVERIFY(control("status").contains(" terminate-next=no "));
    // The next acquisition is not affected.
    QCOMPARE(ask(command.get(), "Snap/2"), QByteArray("C/Snap/2\r\n"));
    QVERIFY(waitUntil([&] { return !det->isRunning(); }));
    // A normal end here shows that the fault was used up by one exposure rather than staying on
    // for later runs.
    QCOMPARE(det->acqStatus(), int(SimDetector::NormalEnd));
}

// Every third exposure since start-up ends with status 3, across snaps and a multi-frame run.
void TestSimControl::terminateEvery()
{
    start();
    // Set directly on the detector, before any exposure, so that counting starts at exposure 1.
    det->setTerminateEvery(3);
    QList<int> statuses;
    for (int i = 0; i < 4; ++i) {
        QVERIFY(snap());
        statuses << det->acqStatus();
    }
    // Exposures 1 to 4, one per snap. Only number 3 is a multiple of three and ends with status 3;
    // the others end normally with 2.
    QCOMPARE(statuses, (QList<int>{2, 2, 3, 2}));
    // Exposures 5 and 6: a five-frame run is cut after its second frame.
    QCOMPARE(ask(command.get(), "ExpTime/5"), QByteArray("C/ExpTime/5\r\n"));
    QCOMPARE(ask(command.get(), "NumFrame/5"), QByteArray("C/NumFrame/5\r\n"));
    QCOMPARE(ask(command.get(), "StartAcq"), QByteArray("C/StartAcq/5\r\n"));
    QVERIFY(waitUntil([&] { return !det->isRunning(); }));
    QCOMPARE(det->acqStatus(), int(SimDetector::Terminated));
    // Exposure 6 is the next multiple of three and the second frame of this run, so the count
    // stops at 2 out of 5.
    QCOMPARE(det->acquiredFrames(), quint64(2));
}

// Pieces of the given size arrive with pauses between them and make up exactly the image sent
// whole; the command port answers meanwhile.
void TestSimControl::chunksArriveInPiecesUnchanged()
{
    // 40 x 20 pixels of 4 bytes are 3200 bytes, and the header adds 512. That gives the 3712 bytes
    // waited for below.
    start({}, PixelType::ULong, 40, 20); // 512 + 3200 bytes
    QVERIFY(snap());
    // Pieces of 1000 bytes with 60 ms between them: 1000, 1000, 1000 and 712. The three pauses add
    // up to 180 ms, so the last piece is expected no earlier than about 170 ms.
    QCOMPARE(control("chunks 1000 60"), QByteArray("ok"));
    QElapsedTimer t;
    t.start();
    QVERIFY(ask(command.get(), "GetImage///0/0").startsWith("C/GetImage/"));
    QList<qint64> arrivals; // msec at which the byte count grew
    QByteArray sliced;
    QVERIFY(waitUntil([&] {
        const QByteArray more = data->readAll();
        if (!more.isEmpty()) {
            sliced += more;
            arrivals << t.elapsed();
        }
        return sliced.size() >= 3712;
    }));
    // Four pieces, three pauses.
    QVERIFY2(arrivals.last() >= 170, qPrintable(QString::number(arrivals.last())));
    // TCP may deliver neighbouring pieces together, so the number of arrivals can be below four.
    // Two are enough to show that the image did not come in one go.
    QVERIFY(arrivals.size() >= 2);
    // While pieces go out, commands are answered at once.
    QCOMPARE(control("chunks 500 400"), QByteArray("ok"));
    QVERIFY(ask(command.get(), "GetImage///0/0").startsWith("C/GetImage/"));
    t.restart();
    QVERIFY(ask(command.get(), "GetState").startsWith("C/GetState/"));
    QVERIFY(t.elapsed() < 300);
    QByteArray rest;
    // The slow transfer has to be read to its end first. Otherwise its remaining bytes would be
    // mixed with the image fetched next.
    QVERIFY(waitUntil([&] {
        rest += data->readAll();
        return rest.size() >= 3712;
    }));

    QCOMPARE(control("chunks 0 0"), QByteArray("ok"));
    QVERIFY(ask(command.get(), "GetImage///0/0").startsWith("C/GetImage/"));
    // No new exposure was made, so this is the same image sent whole. It serves as the reference
    // for both sliced transfers.
    QByteArray buffer, whole;
    ImgHeader h;
    QVERIFY(readImage(data.get(), &buffer, &h, &whole));
    QCOMPARE(sliced, whole);
    QCOMPARE(rest, whole);
}

// "join 2": the first requested image is held back; the second request brings both, back to
// back in one write, each whole.
void TestSimControl::joinWritesImagesTogether()
{
    start();
    QCOMPARE(control("join 2"), QByteArray("ok"));
    QVERIFY(snap());
    QVERIFY(ask(command.get(), "GetImage///0/0").startsWith("C/GetImage/"));
    // Asked after GetImage on the same connection; holding the image back must not hold back the
    // replies.
    QVERIFY(ask(command.get(), "GetState").startsWith("C/GetState/"));
    // Absence cannot be waited for, so the image gets 100 ms in which it could wrongly arrive.
    QTest::qWait(100);
    QCOMPARE(data->bytesAvailable(), qint64(0));
    QVERIFY(snap());
    QVERIFY(ask(command.get(), "GetImage///0/0").startsWith("C/GetImage/"));
    QVERIFY(waitUntil([&] { return data->bytesAvailable() > 0; }));
    // Small enough to travel as one segment: the first bytes to arrive hold both images.
    QByteArray buffer = data->readAll();
    QByteArray first, second;
    ImgHeader h1, h2;
    // takeImage() cuts only when the full length stated by the header is in the buffer. Success on
    // bytes from a single read shows that the image was complete.
    QVERIFY(takeImage(&buffer, &h1, &first));
    QVERIFY(takeImage(&buffer, &h2, &second));
    // Nothing is left over, so there are no bytes between the two images or behind them.
    QVERIFY(buffer.isEmpty());
    QCOMPARE(headerItem(first, "FRAME_NUMBER="), QByteArray("1"));
    QCOMPARE(headerItem(second, "FRAME_NUMBER="), QByteArray("2"));
    // Used up: the next image goes out alone, at once.
    QVERIFY(control("status").contains(" join=0 "));
    QVERIFY(ask(command.get(), "GetImage///0/0").startsWith("C/GetImage/"));
    QByteArray third;
    QVERIFY(readImage(data.get(), &buffer, &h1, &third));
    // Without a new exposure GetImage sends the newest image again, so the third equals the
    // second.
    QCOMPARE(third, second);
}

// At 1 MB/s a 400 kB image takes about 0.4 s to arrive, and GetState is answered meanwhile.
void TestSimControl::rateLimitsWithoutBlockingCommands()
{
    // 400 x 250 pixels of 4 bytes give 400,000 bytes, plus the 512 of the header.
    start({}, PixelType::ULong, 400, 250);
    QVERIFY(snap());
    QCOMPARE(control("rate 1"), QByteArray("ok"));
    QElapsedTimer t;
    t.start();
    QVERIFY(ask(command.get(), "GetImage///0/0").startsWith("C/GetImage/"));
    QElapsedTimer stateTime;
    stateTime.start();
    QVERIFY(ask(command.get(), "GetState").startsWith("C/GetState/"));
    QVERIFY(stateTime.elapsed() < 200);
    // Fewer bytes than the pixels alone need have arrived, so the transfer was still going on when
    // GetState was answered.
    QVERIFY(data->bytesAvailable() < 400000);
    QByteArray buffer, image;
    ImgHeader h;
    QVERIFY(readImage(data.get(), &buffer, &h, &image));
    // The lower bound stays 100 ms under the calculated time, because the send clock starts inside
    // the server and not with this timer.
    QVERIFY2(t.elapsed() >= 300, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(image.size(), 512 + 400000);
}

// A data client that never reads: what is held for it stays bounded, the oldest unsent images
// are dropped (and logged), and what it finally reads is whole images in order, the newest last.
void TestSimControl::slowReaderBoundedMemory()
{
    SimServer::Options o;
    // 4 MiB hold just under four of these images, so forty requests far exceed the limit.
    o.queueLimit = 4 << 20;
    start(o, PixelType::ULong, 512, 512); // 1 MB per image
    QSignalSpy logs(server.get(), &SimServer::logLine);
    // With a limited read buffer Qt stops taking bytes from the system once 4096 are waiting. The
    // system's buffers then fill up, and the rest piles up at the server as it would behind a
    // client that never reads.
    data->setReadBufferSize(4096);
    QCOMPARE(ask(command.get(), "ExpTime/1"), QByteArray("C/ExpTime/1\r\n"));
    QCOMPARE(ask(command.get(), "Monitor"), QByteArray("C/Monitor/1\r\n"));
    qint64 peak = 0;
    QByteArray lastName;
    for (int i = 0; i < 40; ++i) {
        // The short wait lets the event loop run and new 1 ms exposures finish between requests.
        QTest::qWait(3);
        const QByteArray reply = ask(command.get(), "GetImage///0/0");
        QVERIFY(reply.startsWith("C/GetImage/"));
        // "C/GetImage/" is 11 characters long; what follows is the file name of the image just
        // promised.
        lastName = reply.mid(11).trimmed();
        peak = std::max(peak, server->dataBacklog());
    }
    QVERIFY(ask(command.get(), "StopAcq").startsWith("C/StopAcq/"));
    // Images are made on a worker: wait until all have reached the server.
    QVERIFY(waitUntil([&] {
        // Images still reach the server after the last reply, so the highest backlog has to be
        // followed here as well.
        peak = std::max(peak, server->dataBacklog());
        return det->imagesPending() == 0;
    }, 20000));
    const qint64 image = 512 + (1 << 20);
    // The limit may be passed by one image, which is queued whole, and by what the socket itself
    // is allowed to hold.
    QVERIFY2(peak <= o.queueLimit + image + SimServer::socketHighWater, qPrintable(QString::number(peak)));
    QVERIFY(server->droppedImages() > 0);
    QVERIFY(!logs.isEmpty());
    QVERIFY(logs.first().at(0).toString().contains("dropped"));

    // Zero means no limit in Qt, so the client now reads everything that was kept for it.
    data->setReadBufferSize(0);
    QByteArray buffer, img;
    ImgHeader h;
    QList<int> frames;
    QString lastRead;
    // Runs until no whole image has come for a second. How many there are depends on the speed of
    // the machine, so no fixed number is expected.
    while (readImage(data.get(), &buffer, &h, &img, 1000)) {
        frames << headerItem(img, "FRAME_NUMBER=").toInt();
        lastRead = h.fileName;
    }
    // Each of the forty requested images was either delivered or counted as dropped; none vanished
    // silently.
    QCOMPARE(quint64(frames.size()) + server->droppedImages(), quint64(40));
    for (int i = 1; i < frames.size(); ++i)
        QVERIFY(frames[i] >= frames[i - 1]);
    // Dropping starts with the oldest, so the last image promised on the command port must also be
    // the last one read.
    QCOMPARE(lastRead.toLatin1(), lastName);
    QVERIFY(buffer.isEmpty());
}

// "trigger" releases a triggered exposure; the status line tells whether one waits.
void TestSimControl::triggerThroughControl()
{
    start();
    // Mode 2 waits for a trigger before each exposure.
    QCOMPARE(ask(command.get(), "AcqMode/2"), QByteArray("C/AcqMode/2\r\n"));
    QCOMPARE(ask(command.get(), "Snap/5"), QByteArray("C/Snap/5\r\n"));
    // Much longer than the 5 ms exposure: without the wait for a trigger the run would be over by
    // now, and the status would no longer be 1.
    QTest::qWait(40);
    QCOMPARE(ask(command.get(), "GetState").split('/').value(11), QByteArray("1"));
    QVERIFY(control("status").contains(" waiting-for-trigger=yes"));
    QCOMPARE(control("trigger"), QByteArray("ok"));
    QVERIFY(waitUntil([&] { return ask(command.get(), "GetState").split('/').value(11) == "2"; }));
    QVERIFY(control("status").contains(" waiting-for-trigger=no"));
    // Nothing waits any more, so the trigger has no exposure to release and is refused.
    QVERIFY(control("trigger").startsWith("error "));
}

// Checks that the start-up options reach the same settings as the control port does, using the
// real program.
void TestSimControl::executableControlPort()
{
    const QString exe = qEnvironmentVariable("VOREX_SIM");
    if (exe.isEmpty())
        QSKIP("VOREX_SIM not set (run through ctest)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString portFile = dir.filePath("ports");
    QProcess proc;
    // All ports are 0, so the program has to tell which ones it got. It prints them on standard
    // output and writes them to the port file.
    proc.start(exe, {"--command-port", "0", "--data-port", "0", "--control-port", "0", "--port-file", portFile,
                     "--width", "16", "--height", "8", "--fail-once", "Snap", "--delay", "GetState:40",
                     "--chunks", "100:5", "--join", "2", "--rate", "0.5", "--terminate-every", "7",
                     "--trigger-period", "30"});
    QVERIFY(proc.waitForStarted(10000));
    QByteArray out;
    QVERIFY(waitUntil([&] {
        out += proc.readAllStandardOutput();
        // Also stops when the program exits, so a bad option fails on the pattern below at once
        // instead of after 30 seconds.
        return out.contains('\n') || proc.state() == QProcess::NotRunning;
    }, 30000));
    const QRegularExpressionMatch m = QRegularExpression("^listening command=(\\d+) data=(\\d+) control=(\\d+)\n$")
                                          .match(QString::fromLatin1(out));
    QVERIFY2(m.hasMatch(), out.constData());
    QFile f(portFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The port file holds exactly the printed line, so a script can use either one.
    QCOMPARE(f.readAll(), out);

    QTcpSocket cmd, ctlConn;
    cmd.connectToHost(QHostAddress::LocalHost, quint16(m.captured(1).toUInt()));
    ctlConn.connectToHost(QHostAddress::LocalHost, quint16(m.captured(3).toUInt()));
    QVERIFY(waitUntil([&] {
        return cmd.state() == QAbstractSocket::ConnectedState && ctlConn.state() == QAbstractSocket::ConnectedState;
    }));
    ctlConn.write("status\n");
    QVERIFY(waitUntil([&] { return ctlConn.canReadLine(); }));
    const QByteArray status = ctlConn.readLine().trimmed();
    for (const char *item : {"fail=Snap:once", "delay=GetState:40", "chunks=100:5", "join=2", "rate=0.5",
                             "terminate-every=7"})
        QVERIFY2(status.split(' ').contains(item), status.constData());
    // The failure given at start-up hits the first Snap only; the second one runs.
    QCOMPARE(ask(&cmd, "Snap/2"), QByteArray("E/Snap/Simulated failure\r\n"));
    QCOMPARE(ask(&cmd, "Snap/2"), QByteArray("C/Snap/2\r\n"));
    // A triggered snap ends by the periodic trigger.
    QVERIFY(waitUntil([&] { return ask(&cmd, "GetState").split('/').value(11) == "2"; }));
    QCOMPARE(ask(&cmd, "AcqMode/2"), QByteArray("C/AcqMode/2\r\n"));
    QCOMPARE(ask(&cmd, "Snap/2"), QByteArray("C/Snap/2\r\n"));
    // The test sends no trigger itself, so only the 30 ms trigger period can end this snap.
    QVERIFY(waitUntil([&] { return ask(&cmd, "GetState").split('/').value(11) == "2"; }));
    proc.terminate();
    QVERIFY(proc.waitForFinished(10000));
}

// A muted word is carried out and never answered; a dropped reply leaves out every n-th one only.
void TestSimControl::mutedAndDroppedReplies()
{
    start();
    QCOMPARE(control("mute ExpTime on"), QByteArray("ok"));
    // No reply is expected, so the wait is cut to 300 ms; ask() returns an empty array when it
    // runs out.
    QCOMPARE(ask(command.get(), "ExpTime/250", 300), QByteArray());
    // Other words are answered as usual. As this is the next line read, it also shows that no late
    // ExpTime reply was queued ahead of it.
    QCOMPARE(ask(command.get(), "ExpInterval"), QByteArray("C/ExpInterval/0\r\n"));
    QCOMPARE(control("mute ExpTime off"), QByteArray("ok"));
    // The value 250 was taken over although nobody was told, which is what separates "mute" from
    // "fail".
    QCOMPARE(ask(command.get(), "ExpTime"), QByteArray("C/ExpTime/250\r\n"));

    QCOMPARE(control("drop-reply NumFrame 3"), QByteArray("ok"));
    QStringList got;
    for (int i = 1; i <= 7; ++i)
        got << QString::fromLatin1(ask(command.get(), "NumFrame/" + QByteArray::number(i), 300).trimmed());
    // Replies 3 and 6 of the seven are missing. The query that follows is the eighth NumFrame
    // command, so it is answered, and it shows the last value set.
    QCOMPARE(got, (QStringList{"C/NumFrame/1", "C/NumFrame/2", "", "C/NumFrame/4", "C/NumFrame/5", "", "C/NumFrame/7"}));
    QCOMPARE(ask(command.get(), "NumFrame"), QByteArray("C/NumFrame/7\r\n"));
}

// A hung server keeps its connections and reads, but carries out and answers nothing until it is
// back; then it answers the commands sent from then on.
void TestSimControl::hungServerAnswersNothing()
{
    start();
    QCOMPARE(control("hang on"), QByteArray("ok"));
    QCOMPARE(ask(command.get(), "Snap/2", 400), QByteArray());
    // The Snap was read but not carried out, so the detector stays idle.
    QVERIFY(!det->isRunning());
    QCOMPARE(command->state(), QAbstractSocket::ConnectedState);
    // New connections are still accepted during the hang, so a client cannot tell the state from
    // connecting alone.
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, server->commandPort());
    QVERIFY(waitUntil([&] { return late.state() == QAbstractSocket::ConnectedState; }));
    QCOMPARE(ask(&late, "GetState", 300), QByteArray());
    QCOMPARE(control("hang off"), QByteArray("ok"));
    // The first line read here belongs to ExpTime. A late reply to the Snap sent during the hang
    // would have come first and failed the comparison.
    QCOMPARE(ask(command.get(), "ExpTime"), QByteArray("C/ExpTime/100\r\n"));
}

// Two rows add bytes around the image, and two change only the length stated in its header.
void TestSimControl::misframedImages_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("before");     // bytes ahead of the image
    QTest::addColumn<int>("after");      // bytes behind it
    QTest::addColumn<int>("statedHeader"); // HEADER_BYTES the header then says; 0: unchanged

    QTest::newRow("text before") << QByteArray("misframe text-before 60 once") << 60 << 0 << 0;
    QTest::newRow("header bytes") << QByteArray("misframe header-bytes 100 once") << 0 << 0 << 100;
    // The header claims 640 bytes instead of 512, but no extra bytes are sent. A reader that
    // trusts it would wait for 128 bytes that belong to no image.
    QTest::newRow("claim extra") << QByteArray("misframe claim-extra 128 once") << 0 << 0 << 512 + 128;
    QTest::newRow("stray after") << QByteArray("misframe stray-after 33 once") << 0 << 33 << 0;
}

// The misframed image is the plain one with exactly the fault added, and "once" is used up by it.
void TestSimControl::misframedImages()
{
    QFETCH(QByteArray, line);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(int, statedHeader);
    start();
    QVERIFY(snap());
    // The same exposure is fetched three times: plain as the reference, with the fault, and plain
    // again.
    QByteArray buffer, plain;
    ImgHeader h;
    QVERIFY(ask(command.get(), "GetImage///0/0").startsWith("C/GetImage/"));
    QVERIFY(readImage(data.get(), &buffer, &h, &plain));
    QVERIFY(buffer.isEmpty());

    QCOMPARE(control(line), QByteArray("ok"));
    QVERIFY(ask(command.get(), "GetImage///0/0").startsWith("C/GetImage/"));
    const int expected = before + plain.size() + after;
    QVERIFY(waitUntil([&] {
        buffer += data->readAll();
        return buffer.size() >= expected;
    }));
    // The wait above ends as soon as enough bytes are there; this pause catches any that come on
    // top.
    QTest::qWait(50);
    buffer += data->readAll();
    QCOMPARE(buffer.size(), expected);
    if (before > 0) {
        // The text ahead of the image is a single line with its own line end, so the real header
        // starts on a fresh line.
        QVERIFY(buffer.left(before).endsWith('\n'));
        QCOMPARE(buffer.left(before).count('\n'), 1);
    }
    if (after > 0)
        QCOMPARE(buffer.right(after), QByteArray(after, '\0'));
    QByteArray image = buffer.mid(before, plain.size());
    if (statedHeader > 0) {
        // headerItem() looks for the key behind a line end, but HEADER_BYTES opens the image. The
        // added line end lets it be found.
        QCOMPARE(headerItem("\n" + image, "HEADER_BYTES=").toInt(), statedHeader);
        QCOMPARE(image.size(), plain.size());
        const int lineEnd = image.indexOf('\n');
        QCOMPARE(image.mid(lineEnd), plain.mid(lineEnd)); // only the number changed, in its place
    } else {
        QCOMPARE(image, plain);
    }
    QVERIFY(control("status").split(' ').contains("misframe=-"));
    // The buffer still holds the misframed image, which must not be taken for the next one.
    buffer.clear();
    QVERIFY(ask(command.get(), "GetImage///0/0").startsWith("C/GetImage/"));
    QByteArray again;
    QVERIFY(readImage(data.get(), &buffer, &h, &again));
    QCOMPARE(again, plain);
}

// Covers the start-up options for the faults on the wire, then a second program that hangs from
// the start.
void TestSimControl::executableWireFaults()
{
    const QString exe = qEnvironmentVariable("VOREX_SIM");
    if (exe.isEmpty())
        QSKIP("VOREX_SIM not set (run through ctest)");
    QProcess proc;
    proc.start(exe, {"--command-port", "0", "--data-port", "0", "--control-port", "0", "--width", "16",
                     "--height", "8", "--mute", "ExpTime,AcqMode", "--drop-reply", "NumFrame:2",
                     "--misframe", "stray-after:7", "--misframe", "text-before:20"});
    QVERIFY(proc.waitForStarted(10000));
    QByteArray out;
    QVERIFY(waitUntil([&] {
        out += proc.readAllStandardOutput();
        return out.contains('\n') || proc.state() == QProcess::NotRunning;
    }, 30000));
    const QRegularExpressionMatch m = QRegularExpression("^listening command=(\\d+) data=(\\d+) control=(\\d+)\n$")
                                          .match(QString::fromLatin1(out));
    QVERIFY2(m.hasMatch(), out.constData());
    QTcpSocket ctlConn;
    ctlConn.connectToHost(QHostAddress::LocalHost, quint16(m.captured(3).toUInt()));
    QVERIFY(waitUntil([&] { return ctlConn.state() == QAbstractSocket::ConnectedState; }));
    ctlConn.write("status\n");
    QVERIFY(waitUntil([&] { return ctlConn.canReadLine(); }));
    const QByteArray status = ctlConn.readLine().trimmed();
    // Muted words are listed in sorted order, not in the order given, and repeated --misframe
    // options add up instead of replacing each other.
    for (const char *item : {"mute=AcqMode,ExpTime", "drop-reply=NumFrame:2", "hang=no",
                             "misframe=stray-after:7,text-before:20"})
        QVERIFY2(status.split(' ').contains(item), status.constData());
    proc.terminate();
    QVERIFY(proc.waitForFinished(10000));

    QProcess hung;
    hung.start(exe, {"--command-port", "0", "--data-port", "0", "--hang"});
    QVERIFY(hung.waitForStarted(10000));
    // The line of the first program is still in here and would end the wait at once.
    out.clear();
    QVERIFY(waitUntil([&] {
        out += hung.readAllStandardOutput();
        return out.contains('\n') || hung.state() == QProcess::NotRunning;
    }, 30000));
    // Without --control-port no control port is opened, and the printed line has only the other
    // two.
    const QRegularExpressionMatch hm = QRegularExpression("^listening command=(\\d+) data=(\\d+)\n$").match(QString::fromLatin1(out));
    QVERIFY2(hm.hasMatch(), out.constData());
    QTcpSocket cmd;
    cmd.connectToHost(QHostAddress::LocalHost, quint16(hm.captured(1).toUInt()));
    QVERIFY(waitUntil([&] { return cmd.state() == QAbstractSocket::ConnectedState; }));
    // The connection was accepted, yet the command stays without an answer, just as after "hang
    // on".
    QCOMPARE(ask(&cmd, "GetState", 300), QByteArray());
    hung.terminate();
    QVERIFY(hung.waitForFinished(10000));
}

// The main function sets up an application object without a GUI: the sockets need its event loop,
// but no display is required.
QTEST_GUILESS_MAIN(TestSimControl)
#include "tst_simcontrol.moc"
