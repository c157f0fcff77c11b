// The session against a detector server that misbehaves: replies that never come or cannot be
// used, replies to commands sent by Raw, a data connection lost inside an image, misframed images.

#include "DetSession.h"
#include "FakeDetector.h"
#include "ReplyWait.h"

#include "../common/FileBytes.h"
#include "../common/SmallDisk.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QByteArray frames(const QList<QByteArray> &commands)
{
    QByteArray r;
    for (const QByteArray &c : commands)
        r += '\x02' + c + "\r\n";
    return r;
}

const QByteArray &connectSequence()
{
    static const QByteArray seq = frames({"ClearError", "GetState", "ExpTime", "ExpInterval", "NumFrame", "StorageMode",
                                          "AcqMode", "ImgMode", "OutputMode", "ThSetup", "TempImgPath/\"r:\\\""});
    return seq;
}

// A whole image: a padded header with the usual keys, then pixels in a fixed pattern.
QByteArray image(int width, int height, const QByteArray &created, int seed)
{
    QByteArray header = "{\nHEADER_BYTES=   512;\nSIZE1=" + QByteArray::number(width) + ";\nSIZE2="
                        + QByteArray::number(height) + ";\nData_type=unsigned short int;\nPXD_CREATE_DATETIME="
                        + created + ";\n}\n";
    header = header.leftJustified(512, ' ');
    QByteArray pixels(width * height * 2, Qt::Uninitialized);
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char((i * 7 + seed * 13) & 0xff);
    return header + pixels;
}

// A session connected to an in-test server, with its results, log lines and problem lines kept.
struct Rig
{
    FakeDetector det;
    DetSession session;
    QStringList results;
    QStringList log;
    QStringList problems;
    QStringList lossReasons; // why, each time the command connection went down

    Rig()
    {
        QObject::connect(&session, &DetSession::commandPortDown, &session,
                         [this] { lossReasons << session.commandLossReason(); });
        const auto res = [this](const char *name) {
            return [this, name](bool ok, const QString &msg) {
                results << QStringLiteral("%1(%2,%3)").arg(QLatin1String(name), ok ? "true" : "false", msg);
            };
        };
        QObject::connect(&session, &DetSession::resExpTime, &session, res("resExpTime"));
        QObject::connect(&session, &DetSession::resSnap, &session, res("resSnap"));
        QObject::connect(&session, &DetSession::newBusy, &session,
                         [this](bool f) { results << QStringLiteral("newBusy(%1)").arg(f ? "true" : "false"); });
        QObject::connect(&session, &DetSession::Log, &session, [this](const QString &l) { log << l; });
        QObject::connect(&session, &DetSession::problem, &session, [this](const QString &l) { problems << l; });
        session.askYesNo = [](const QString &, const QString &) { return false; };
    }

    bool start()
    {
        if (!det.listen())
            return false;
        session.setServer(QStringLiteral("127.0.0.1"), det.commandPort(), det.dataPort());
        if (!QTest::qWaitFor([&] { return det.received.size() >= connectSequence().size() && det.dataUp()
                                          && session.dataPortState() == 2; }, 5000)
            || det.received != connectSequence())
            return false;
        det.received.clear();
        // Every query of the connect sequence is answered, as a server does.
        det.reply("C/ClearError\r\nC/GetState/1/1/3/0/0/0/0/0/0/0/0\r\nC/ExpTime/100\r\nC/ExpInterval/0\r\n"
                  "C/NumFrame/1\r\nC/StorageMode/0\r\nC/AcqMode/0\r\nC/ImgMode/0\r\nC/OutputMode/0\r\n"
                  "C/ThSetup/4/30/8\r\nC/TempImgPath/r:\\\r\n");
        // The reply to ClearError asks for the state once more.
        if (!QTest::qWaitFor([&] { return det.received == frames({"GetState"}); }, 5000))
            return false;
        det.received.clear();
        det.reply("C/GetState/1/1/3/0/0/0/0/0/0/0/0\r\n");
        if (!QTest::qWaitFor([&] { return session.statusQueriesOutstanding() == 0; }, 5000))
            return false;
        results.clear();
        return true;
    }

    // One step of a detector running a 20 ms snap: every status query says one image is taken, the
    // Snap and the image request are accepted. True when the image was asked for in this step.
    bool answerSnapStep()
    {
        QByteArray answer;
        const int queries = det.received.count("GetState");
        for (int i = 0; i < queries; ++i)
            answer += "C/GetState/1/1/3/0/0/0/0/0/0/2/0\r\n";
        if (det.received.contains("Snap/20"))
            answer += "C/Snap/20\r\n";
        const bool asked = det.received.contains("GetImage");
        if (asked)
            answer += "C/GetImage\r\n";
        det.received.clear();
        if (!answer.isEmpty())
            det.reply(answer);
        return asked;
    }

    bool logged(const QString &part) const
    {
        return std::any_of(log.begin(), log.end(), [&](const QString &l) { return l.contains(part); });
    }
};

} // namespace

class TestSessionFaults : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void replyWaitMatchesOldestOfItsWord();
    void rawReplyAnswersNoRequest();
    void noReplyEndsTheWait_data();
    void noReplyEndsTheWait();
    void ownQueriesAreNeverOverdue();
    void ownImageRequestsAnswerNoRequest_data();
    void ownImageRequestsAnswerNoRequest();
    void oneStatusQueryOutstanding_data();
    void oneStatusQueryOutstanding();
    void lostDataConnectionHoldsNothingBack();
    void snapImageThatStopsEndsTheSnap_data();
    void snapImageThatStopsEndsTheSnap();
    void snapImageWithoutDataConnectionEndsTheSnap_data();
    void snapImageWithoutDataConnectionEndsTheSnap();
    void misframedImagesNeverSaved();
    void unsavedImageRefusesStarts();
    void fullDiskKeepsTheImage();
    void baseNamesRefused_data();
    void baseNamesRefused();
    void bracketsInNamesAreNoPattern();
    void missingDataRootIsReported();

private:
    std::unique_ptr<QTemporaryDir> tmp;
};

void TestSessionFaults::init()
{
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
}

void TestSessionFaults::replyWaitMatchesOldestOfItsWord()
{
    ReplyWait w;
    w.sent(QStringLiteral("ExpTime"), true, false, 100);
    w.sent(QStringLiteral("ExpTime"), false, true, 200);
    w.sent(QStringLiteral("GetState"), false, false, 50);
    QCOMPARE(w.oldestSent(), qint64(200)); // neither the Raw command nor the unawaited query counts
    QCOMPARE(w.oldestWord(), QStringLiteral("ExpTime"));
    QCOMPARE(w.replied(QStringLiteral("ExpTime")), ReplyWait::Match::Raw);
    QCOMPARE(w.replied(QStringLiteral("ExpTime")), ReplyWait::Match::Request);
    QCOMPARE(w.replied(QStringLiteral("ExpTime")), ReplyWait::Match::Unasked);
    QCOMPARE(w.oldestSent(), qint64(-1));
    w.sent(QStringLiteral("ExpTime"), true, false, 300);
    w.sent(QStringLiteral("ExpTime"), false, true, 400);
    w.forgetRawBefore(350); // a Raw command never answered matches no later reply
    QCOMPARE(w.replied(QStringLiteral("ExpTime")), ReplyWait::Match::Request);
    QCOMPARE(w.waiting(), 1);
}

// A bus client's Raw ExpTime is refused by the detector: that refusal must not answer another
// client's GetExpTime, which gets the value.
void TestSessionFaults::rawReplyAnswersNoRequest()
{
    Rig rig;
    QVERIFY(rig.start());
    rig.session.sendRaw({QStringLiteral("ExpTime"), QStringLiteral("/1e308")});
    rig.session.awaitReplies(true);
    rig.session.getExpTime();
    rig.session.awaitReplies(false);
    QTRY_COMPARE(rig.det.received, frames({"ExpTime/1e308", "ExpTime"}));
    rig.det.reply("E/ExpTime/Invalid exposure time 1e308\r\nC/ExpTime/100\r\n");
    QTRY_VERIFY(!rig.results.isEmpty());
    QTest::qWait(50);
    QCOMPARE(rig.results, QStringList{"resExpTime(true,100)"});
    QVERIFY(rig.logged(QStringLiteral("The reply to a command sent by Raw answers no request")));
}

void TestSessionFaults::noReplyEndsTheWait_data()
{
    QTest::addColumn<QByteArray>("start");      // what waits: a query for a request, or a snap
    QTest::addColumn<QByteArray>("stateReply"); // what the status queries get (empty: nothing)
    QTest::newRow("query for a request, never answered") << QByteArray("GetExpTime") << QByteArray();
    QTest::newRow("query for a request, answered by a 100 kB line")
        << QByteArray("GetExpTime") << "C/ExpTime/" + QByteArray(100000, '1') + "\r\n";
    QTest::newRow("image request for a request, never answered") << QByteArray("GetImage") << QByteArray();
    QTest::newRow("the panel's own image request, never answered") << QByteArray("own GetImage") << QByteArray();
    QTest::newRow("snap, status never answered") << QByteArray("Snap") << QByteArray();
    QTest::newRow("snap, status with three values") << QByteArray("Snap") << QByteArray("C/GetState/1/1/3\r\n");
    QTest::newRow("snap, status cut by a NUL byte")
        << QByteArray("Snap") << QByteArray("C/GetState/1/1/3/0\0/0/0/0/1/0/1/0\r\n", 35);
}

// A detector that stops answering: what waits for it ends after the reply time-out, the command
// connection is opened again with its usual queries (so no late reply can answer another request),
// the running operation ends with busy 0, and the reason is the bus's "no reply from the detector".
void TestSessionFaults::noReplyEndsTheWait()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, stateReply);
    Rig rig;
    rig.session.setReplyTimeout(400);
    QVERIFY(rig.start());
    if (start == "Snap") {
        rig.session.snap(QStringLiteral("20"), true);
        QVERIFY(rig.session.isBusy());
        QTRY_VERIFY(rig.det.received.contains("Snap/20"));
        rig.det.reply("C/Snap/20\r\n");
        if (!stateReply.isEmpty()) {
            QTRY_VERIFY(rig.det.received.contains("GetState"));
            rig.det.reply(stateReply);
        }
    } else if (start == "own GetImage") {
        rig.session.getImage(); // the panel's button: nobody on the bus waits, the panel does
    } else if (start == "GetImage") {
        rig.session.awaitReplies(true);
        rig.session.getImage();
        rig.session.awaitReplies(false);
    } else {
        rig.session.awaitReplies(true);
        rig.session.getExpTime();
        rig.session.awaitReplies(false);
        if (!stateReply.isEmpty()) {
            QTRY_VERIFY(rig.det.received.contains("ExpTime"));
            rig.det.reply(stateReply);
            QTRY_VERIFY(rig.logged(QStringLiteral("A reply line without end was too long and is ignored")));
            QVERIFY(!rig.results.contains(QStringLiteral("resExpTime(true,") + QString(100000, QLatin1Char('1')) + ")"));
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(rig.problems.begin(), rig.problems.end(), [](const QString &p) {
        return p.startsWith(QLatin1String("No reply from the detector for 0.4 s to "));
    }), 5000);
    QCOMPARE(rig.lossReasons, QStringList{"no reply from the detector"});
    QVERIFY(!rig.session.isBusy());
    QCOMPARE(rig.session.opMode(), ModeIdle);
    if (start == "Snap")
        QVERIFY(rig.results.contains(QStringLiteral("newBusy(false)")));
    // Opened again, with the usual queries.
    QTRY_VERIFY_WITH_TIMEOUT(rig.det.received.endsWith(connectSequence()) && rig.session.commandPortState() == 2, 5000);
}

// The session's own queries after connecting wait for nobody: a server that leaves them unanswered
// is not dropped for it.
void TestSessionFaults::ownQueriesAreNeverOverdue()
{
    Rig rig;
    rig.session.setReplyTimeout(200);
    QVERIFY(rig.start());
    rig.session.getExpTime(); // an edit's own query: nobody waits for it
    QTest::qWait(700);
    QVERIFY2(rig.problems.isEmpty(), qPrintable(rig.problems.join(" | ")));
    QCOMPARE(rig.det.received, frames({"ExpTime"}));
    QVERIFY(rig.lossReasons.isEmpty());
}

// The replies to the session's own image requests (a monitoring poll, a snap's fetch) are no result
// of a GetImage: a request sent after one of them gets the reply to its own, and only that.
void TestSessionFaults::ownImageRequestsAnswerNoRequest_data()
{
    QTest::addColumn<QString>("own");
    QTest::addColumn<QByteArray>("ownReply");
    QTest::newRow("monitoring poll, no image yet") << "monitor" << QByteArray("E/GetImage/No image acquired yet");
    QTest::newRow("monitoring poll, image") << "monitor" << QByteArray("C/GetImage/monitor");
    QTest::newRow("snap's fetch, refused") << "snap" << QByteArray("E/GetImage/no image");
    QTest::newRow("snap's fetch, image") << "snap" << QByteArray("C/GetImage/snap");
}

void TestSessionFaults::ownImageRequestsAnswerNoRequest()
{
    QFETCH(QString, own);
    QFETCH(QByteArray, ownReply);
    Rig rig;
    QVERIFY(rig.start());
    rig.session.setDataRoot(tmp->path());
    QSignalSpy imageResults(&rig.session, &DetSession::resGetImage);
    QSignalSpy saved(&rig.session, &DetSession::imageSaved);
    if (own == "monitor") {
        rig.session.startMonitorUnasked(QStringLiteral("test"));
        QTRY_VERIFY(rig.det.received.contains("Monitor"));
        rig.det.reply("C/Monitor\r\n");
    } else {
        rig.session.snap(QStringLiteral("20"), true);
        QTRY_VERIFY(rig.det.received.contains("Snap/20"));
        rig.det.reply("C/Snap/20\r\nC/GetState/1/1/2/0/0/0/0/1/1/2/0\r\n");
    }
    QTRY_VERIFY(rig.det.received.contains("GetImage"));
    rig.det.received.clear();
    rig.session.awaitReplies(true);
    rig.session.getImage();
    rig.session.awaitReplies(false);
    QTRY_VERIFY(rig.det.received.contains("GetImage"));
    rig.det.reply(ownReply + "\r\nC/GetImage/request\r\n");
    QTRY_VERIFY(!imageResults.isEmpty());
    QTest::qWait(50);
    QCOMPARE(imageResults.size(), 1);
    QCOMPARE(imageResults.at(0).at(0).toBool(), true);
    QCOMPARE(imageResults.at(0).at(1).toString(), QStringLiteral("request"));
    // The images come in order; the last one is the request's, saved as it came.
    if (ownReply.startsWith('C'))
        rig.det.sendData(image(8, 4, "own", 1));
    const QByteArray requested = image(8, 4, "request", 2);
    rig.det.sendData(requested);
    QTRY_VERIFY(!saved.isEmpty() && !rig.session.hasPendingSaves()
                && readBytes(saved.last().at(0).toString()) == requested);
    rig.session.stopAcq();
}

// At most one status query is outstanding, whoever sent it: a start's, a bus client's or a Raw one
// waits for the reply to the one before and goes out when it comes; that earlier reply never ends
// the start that followed it.
void TestSessionFaults::oneStatusQueryOutstanding_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<QByteArray>("sent"); // what the second one writes besides its status query
    QTest::addColumn<int>("mode");        // the mode after the earlier "Normal End" arrives
    QTest::newRow("snap") << "snap" << QByteArray("Snap/20") << int(ModeSnap);
    QTest::newRow("multi") << "acq" << QByteArray("StartAcq") << int(ModeMulti);
    QTest::newRow("monitor") << "monitor" << QByteArray("Monitor") << int(ModeMonitor);
    QTest::newRow("bus GetState") << "state" << QByteArray() << int(ModeIdle);
    QTest::newRow("Raw GetState") << "raw" << QByteArray() << int(ModeIdle);
}

void TestSessionFaults::oneStatusQueryOutstanding()
{
    QFETCH(QString, second);
    QFETCH(QByteArray, sent);
    QFETCH(int, mode);
    Rig rig;
    QVERIFY(rig.start());
    rig.session.askYesNo = [](const QString &, const QString &) { return true; };
    rig.session.getState();
    QTRY_COMPARE(rig.det.received, frames({"GetState"}));
    rig.det.received.clear();
    if (second == "snap") {
        rig.session.snap(QStringLiteral("20"), true);
    } else if (second == "acq") {
        rig.session.startAcq();
    } else if (second == "monitor") {
        rig.session.startMonitor();
    } else if (second == "raw") {
        rig.session.sendRaw({QStringLiteral("GetState")});
    } else {
        rig.session.awaitReplies(true);
        rig.session.getState();
        rig.session.awaitReplies(false);
    }
    // The start's command goes out (a monitor's poll may ask for an image); no status query does.
    if (!sent.isEmpty())
        QTRY_VERIFY(rig.det.received.startsWith(frames({sent})));
    QTest::qWait(50);
    QCOMPARE(rig.det.received.count("GetState"), 0);
    QCOMPARE(rig.session.statusQueriesOutstanding(), 1);
    rig.det.received.clear();
    rig.det.reply("C/GetState/1/1/3/0/0/0/0/0/0/2/0\r\n");
    QTRY_VERIFY(rig.det.received.contains("GetState"));
    QTest::qWait(50);
    QCOMPARE(rig.det.received.count("GetState"), 1);
    QCOMPARE(int(rig.session.opMode()), mode);
    QCOMPARE(rig.session.isBusy(), mode != ModeIdle);
    QCOMPARE(rig.session.statusQueriesOutstanding(), 1);
    rig.session.stopAcq();
}

// A data connection lost inside an image: the part that came holds back no request. The next image
// asked for goes out at once, and is saved whole.
void TestSessionFaults::lostDataConnectionHoldsNothingBack()
{
    Rig rig;
    QVERIFY(rig.start());
    rig.session.setDataRoot(tmp->path());
    const QByteArray first = image(64, 64, "a", 1);
    rig.session.getImage();
    QTRY_VERIFY(rig.det.received.contains("GetImage"));
    rig.det.received.clear();
    rig.det.sendData(first.left(3000));
    QTRY_VERIFY(rig.logged(QStringLiteral("Image Size (64, 64)")));
    rig.det.dropData();
    QTRY_COMPARE(rig.session.dataPortState(), 0);
    QVERIFY(rig.logged(QStringLiteral("The data connection was lost with 3000 bytes of an image received")));
    rig.session.connectServer();
    QTRY_VERIFY(rig.session.dataPortState() == 2 && rig.det.dataUp());

    QElapsedTimer t;
    t.start();
    rig.session.getImage();
    QTRY_VERIFY_WITH_TIMEOUT(rig.det.received.contains("GetImage"), 3000);
    QVERIFY2(t.elapsed() < 2000, "the request waited for the image of the lost connection");
    QVERIFY(rig.problems.contains(QStringLiteral("3000 bytes of an image from the lost data connection are discarded")));
    const QByteArray second = image(64, 64, "b", 2);
    rig.det.sendData(second);
    const QString path = QDir(tmp->path()).filePath(QStringLiteral("testImage-0000.img"));
    QTRY_COMPARE_WITH_TIMEOUT(readBytes(path), second, 5000);
}

// A snap whose image stops arriving (or never comes) while the detector still answers every status
// query: after the stale time without image data the snap ends (idle, busy 0, one log line), the part
// that came is never saved, and the next snap is accepted.
void TestSessionFaults::snapImageThatStopsEndsTheSnap_data()
{
    QTest::addColumn<int>("sentBytes");
    QTest::newRow("image cut short") << 3000;
    QTest::newRow("no image at all") << 0;
}

void TestSessionFaults::snapImageThatStopsEndsTheSnap()
{
    QFETCH(int, sentBytes);
    Rig rig;
    QVERIFY(rig.start());
    rig.session.setDataRoot(tmp->path());
    rig.session.snap(QStringLiteral("20"), true);
    QVERIFY(rig.session.isBusy());
    bool imageSent = false;
    QDeadlineTimer deadline(15000);
    while (rig.session.isBusy() && !deadline.hasExpired()) {
        QTest::qWait(1);
        const bool asked = rig.answerSnapStep();
        if (asked && !imageSent) {
            imageSent = true;
            rig.det.sendData(image(64, 64, "a", 1).left(sentBytes));
        }
    }
    QVERIFY(imageSent);
    QVERIFY(!rig.session.isBusy());
    QCOMPARE(rig.session.opMode(), ModeIdle);
    QVERIFY(rig.results.contains(QStringLiteral("newBusy(false)")));
    const QString gaveUp = QStringLiteral("No image data for 5 s: %1 bytes received of the image").arg(sentBytes);
    QCOMPARE(std::count_if(rig.log.begin(), rig.log.end(), [&](const QString &l) { return l.startsWith(gaveUp); }), 1);
    QVERIFY(QDir(tmp->path()).entryList(QDir::Files).isEmpty());
    rig.results.clear();
    rig.session.snap(QStringLiteral("20"), false);
    QVERIFY(rig.session.isBusy());
    QVERIFY(!rig.results.contains(QStringLiteral("resSnap(false,in exposing)")));
    QTRY_VERIFY(rig.det.received.contains("Snap/20"));
}

// A snap whose image can no longer come because the data connection is gone (before the image is
// asked for, or while it is awaited) ends at once: idle, busy 0, the problem line says why, no image
// request's answer is made up for it, and the next snap is accepted.
void TestSessionFaults::snapImageWithoutDataConnectionEndsTheSnap_data()
{
    QTest::addColumn<bool>("afterRequest"); // the connection goes once the image was asked for
    QTest::addColumn<QString>("why");
    QTest::newRow("lost before the image is asked for") << false << "no data connection";
    QTest::newRow("lost while the image is awaited") << true << "the data connection was lost";
}

void TestSessionFaults::snapImageWithoutDataConnectionEndsTheSnap()
{
    QFETCH(bool, afterRequest);
    QFETCH(QString, why);
    Rig rig;
    QVERIFY(rig.start());
    rig.session.setDataRoot(tmp->path());
    QSignalSpy imageResults(&rig.session, &DetSession::resGetImage);
    rig.session.snap(QStringLiteral("20"), true);
    QVERIFY(rig.session.isBusy());
    if (!afterRequest) {
        rig.det.dropData();
        QTRY_COMPARE(rig.session.dataPortState(), 0);
    }
    bool dropped = !afterRequest;
    QDeadlineTimer deadline(15000);
    while (rig.session.isBusy() && !deadline.hasExpired()) {
        QTest::qWait(1);
        const bool asked = rig.answerSnapStep();
        if (asked && !dropped) {
            dropped = true;
            rig.det.dropData();
        }
    }
    QVERIFY(dropped);
    QVERIFY(!rig.session.isBusy());
    QCOMPARE(rig.session.opMode(), ModeIdle);
    const QString ended = QStringLiteral("The image of the snap cannot be fetched (%1): the snap ends without it").arg(why);
    QVERIFY2(rig.problems.contains(ended), qPrintable(rig.problems.join(QLatin1Char('\n'))));
    // Only a request for an image of its own hears that none can come: no refusal is made up for the
    // snap's fetch (it would answer someone else's GetImage).
    for (const QList<QVariant> &r : qAsConst(imageResults))
        QVERIFY2(r.at(0).toBool(), qPrintable(r.at(1).toString()));
    rig.results.clear();
    rig.session.snap(QStringLiteral("20"), false);
    QVERIFY(rig.session.isBusy());
    QVERIFY(!rig.results.contains(QStringLiteral("resSnap(false,in exposing)")));
    QTRY_VERIFY(rig.det.received.contains("Snap/20"));
}

// Text before a header, stray bytes after an image, a header that claims more than its image: every
// saved file is an image as it was sent, byte for byte; the misframed one is refused, not saved.
void TestSessionFaults::misframedImagesNeverSaved()
{
    Rig rig;
    QVERIFY(rig.start());
    rig.session.setDataRoot(tmp->path());
    const QByteArray a = image(40, 30, "a", 1), b = image(40, 30, "b", 2), c = image(40, 30, "c", 3),
                     d = image(40, 30, "d", 4);
    QByteArray claimsMore = c;
    claimsMore.replace("HEADER_BYTES=   512;", "HEADER_BYTES=   640;");
    const QByteArray stream = "stray text on the data port\n" + a + QByteArray(33, '\0') + b + claimsMore + d;
    for (int pos = 0; pos < stream.size(); pos += 1000) {
        rig.det.sendData(stream.mid(pos, 1000));
        rig.det.flushData();
        QTest::qWait(5);
    }
    const QDir dir(tmp->path());
    QTRY_COMPARE_WITH_TIMEOUT(readBytes(dir.filePath(QStringLiteral("testImage-0002.img"))), d, 5000);
    rig.session.waitForSaves();
    QCOMPARE(readBytes(dir.filePath(QStringLiteral("testImage-0000.img"))), a);
    QCOMPARE(readBytes(dir.filePath(QStringLiteral("testImage-0001.img"))), b);
    QCOMPARE(dir.entryList(QDir::Files).size(), 3);
    QVERIFY(rig.problems.contains(QStringLiteral(
        "An image on the data port is refused: its header claims %1 bytes, but the next image begins after %2")
                                      .arg(c.size() + 128)
                                      .arg(c.size())));
}

// An image that cannot be written is kept: every new start is refused with the image and the
// reason until it is written (here: on ClearError, once its folder can take it), under its number.
void TestSessionFaults::unsavedImageRefusesStarts()
{
    Rig rig;
    QVERIFY(rig.start());
    rig.session.setDataRoot(tmp->path());
    const QString plain = QDir(tmp->path()).filePath(QStringLiteral("plain"));
    QVERIFY(writeBytes(plain, "a file where a folder should be"));
    QVERIFY(rig.session.setBaseName(plain + QStringLiteral("/run")));
    const QByteArray img = image(40, 30, "a", 1);
    rig.det.sendData(img);
    const QString target = plain + QStringLiteral("/run-0000.img");
    QTRY_VERIFY(rig.session.hasUnsavedImages());
    QVERIFY(!rig.session.isBusy());
    const QString why = QStringLiteral("image %1 is not saved: %2").arg(target, QString::fromLocal8Bit(strerror(ENOTDIR)));
    QCOMPARE(rig.session.startBlockedByUnsaved(), why);
    QVERIFY(rig.problems.contains(QStringLiteral("A start is refused: ") + why));
    QVERIFY(rig.logged(QStringLiteral("Can't write Data File : %1 (%2)").arg(target, strerror(ENOTDIR))));
    // The number it was given stays its own.
    QCOMPARE(rig.session.currentExt(), QStringLiteral("0001"));

    QVERIFY(QFile::remove(plain));
    QVERIFY(QDir().mkpath(plain));
    rig.session.clearError();
    QTRY_COMPARE_WITH_TIMEOUT(readBytes(target), img, 5000);
    QTRY_VERIFY(!rig.session.hasUnsavedImages());
    QCOMPARE(rig.session.startBlockedByUnsaved(), QString());
    QTRY_VERIFY(rig.logged(QStringLiteral("The kept image %1 is saved now").arg(target)));
}

// The same on a real file system that is full, where the machine allows mounting a small one: the
// system's reason, and the image on disk once there is room.
void TestSessionFaults::fullDiskKeepsTheImage()
{
    SmallDisk disk(2 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("no small file system can be mounted here");
    Rig rig;
    QVERIFY(rig.start());
    rig.session.setDataRoot(disk.path());
    QVERIFY(disk.fill(64 * 1024));
    const QByteArray img = image(400, 300, "full", 1); // 240 kB
    rig.det.sendData(img);
    QTRY_VERIFY(rig.session.hasUnsavedImages());
    const QString target = disk.filePath(QStringLiteral("testImage-0000.img"));
    QCOMPARE(rig.session.startBlockedByUnsaved(),
             QStringLiteral("image %1 is not saved: %2").arg(target, QString::fromLocal8Bit(strerror(ENOSPC))));
    QVERIFY(!QFile::exists(target));
    QVERIFY(disk.unfill());
    rig.session.clearError();
    QTRY_COMPARE_WITH_TIMEOUT(readBytes(target), img, 5000);
    QCOMPARE(QDir(disk.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"testImage-0000.img"});
}

void TestSessionFaults::baseNamesRefused_data()
{
    QTest::addColumn<bool>("core");      // SetCoreName rather than SetBaseName
    QTest::addColumn<QString>("name");   // "ROOT" stands for the data directory
    QTest::addColumn<QString>("reason"); // empty: accepted
    QTest::newRow("folder elsewhere missing") << false << "/no/such/folder/scan" << "the folder /no/such/folder does not exist";
    QTest::newRow("folder that takes no file") << false << "/proc/self/scan" << "no file can be written in /proc/self: ";
    QTest::newRow("missing folder inside the data directory") << false << "ROOT/new/deeper/scan" << "";
    QTest::newRow("name too long") << true << QString(300, QLatin1Char('x')) << "the name is too long for the file system";
    QTest::newRow("ESC in the name") << true << "scan\x1b[2J" << "the name holds control characters";
    QTest::newRow("BEL in a base name") << false << "ROOT/scan\a" << "the name holds control characters";
    QTest::newRow("plain core name") << true << "sample-12" << "";
}

// A name no image could be saved under is refused before anything changes, with why; a missing
// folder inside the data directory is made.
void TestSessionFaults::baseNamesRefused()
{
    QFETCH(bool, core);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    Rig rig;
    rig.session.setDataRoot(tmp->path());
    name.replace(QStringLiteral("ROOT"), tmp->path());
    const QString before = rig.session.currentBaseName();
    const bool ok = core ? rig.session.setCoreNameChecked(name) : rig.session.setBaseNameChecked(name);
    QCOMPARE(ok, reason.isEmpty());
    if (ok) {
        QVERIFY(QFileInfo(rig.session.currentBaseName()).absoluteDir().exists());
        QVERIFY(rig.session.currentBaseName() != before);
        return;
    }
    QCOMPARE(rig.session.currentBaseName(), before);
    QCOMPARE(rig.problems.size(), 1);
    QVERIFY2(rig.problems.first().contains(reason), qPrintable(rig.problems.first()));
}

// "[" and "]" in a base name are part of the name, not a pattern: the number moves past the files
// of that very name, whatever other files the pattern would have matched.
void TestSessionFaults::bracketsInNamesAreNoPattern()
{
    Rig rig;
    rig.session.setDataRoot(tmp->path());
    const QDir dir(tmp->path());
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("s[1]-0003.img")), "x"));
    QVERIFY(writeBytes(dir.filePath(QStringLiteral("s1-0007.img")), "x"));
    QVERIFY(rig.session.setBaseName(dir.filePath(QStringLiteral("s[1]"))));
    QCOMPARE(rig.session.currentExt(), QStringLiteral("0004"));
}

void TestSessionFaults::missingDataRootIsReported()
{
    Rig rig;
    const QString used = rig.session.setDataRoot(QStringLiteral("/no/such/data/root"));
    QCOMPARE(used, QDir::currentPath());
    QCOMPARE(rig.problems, QStringList{QStringLiteral("DATA_ROOT /no/such/data/root does not exist: images are saved in ")
                                       + QDir::currentPath()});
}

QTEST_GUILESS_MAIN(TestSessionFaults)
#include "tst_sessionfaults.moc"
