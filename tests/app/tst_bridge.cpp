// The bridge end to end inside one process: Body with its real bus client logged in to the real
// corva-server, its real panel connected to an in-test detector server that writes exact reply bytes,
// and bus clients that send request lines and read the answer lines byte for byte.
#include "Body.h"
#include "DetSession.h"
#include "../common/FileBytes.h"
#include "GVBase.h"
#include "Corva.h"
#include "FakeDetector.h"
#include "KeyFile.h"
#include "aVorex.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QMessageBox>
#include <QAbstractButton>
#include <QtTest>

#include <memory>

namespace {

// Written into the key files of all three hand-made clients and parsed again in BusClient::login,
// so the server and the client choose from the same list.
const QByteArray ClientKeys = "client-key-1\nclient-key-2\n";

// True only if the file opened and every byte was taken. WriteOnly truncates, so a path can be
// reused, as detectorPortOutOfRange does with its config for each row. The file is closed when the
// QFile goes out of scope at the return.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// Returns the next line with its '\n', or an empty array after the timeout, which then fails the
// caller's comparison. It waits with qWait and not with the socket's own blocking wait, because
// the node and the detector live in this thread and can only work while the event loop runs.
QByteArray waitLine(QTcpSocket *socket, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!socket->canReadLine() && !deadline.hasExpired())
        QTest::qWait(2);
    // Asked again after the loop, which may also have ended by the deadline. A partial line then
    // stays in the socket's buffer.
    return socket->canReadLine() ? socket->readLine() : QByteArray();
}

// A bus client logged in by hand, so that every byte the node writes is seen.
struct BusClient
{
    // Lines that no test has read stay buffered here, and the next waitLine returns the oldest
    // one. A test that leaves a line behind therefore shifts the answers of the tests after it.
    QTcpSocket socket;

    // The server speaks first: it sends a challenge line, the client replies with its name and the
    // key that the challenge selects, and the server confirms with "Ok:". False means that no
    // challenge came in time or that the reply was not accepted.
    bool login(quint16 port, const QString &name)
    {
        // Returns before the connection is up. The waitLine below runs the event loop through both
        // the connecting and the first line.
        socket.connectToHost(QHostAddress::LocalHost, port);
        const QByteArray challenge = waitLine(&socket);
        if (challenge.isEmpty())
            return false;
        const QString key = KeyFile::select(KeyFile::parse(ClientKeys), KeyFile::challengeOf(challenge));
        socket.write((name + QLatin1Char(' ') + key + QLatin1Char('\n')).toLatin1());
        return waitLine(&socket).startsWith("Ok:");
    }
    // Only queues the line and returns. Tests use it when they must first play the detector's part
    // before an answer can come.
    void send(const QByteArray &line) { socket.write(line + '\n'); }
    // Takes whatever line comes next as the answer, so nothing else may be unread or due on this
    // socket. It fits requests that the node answers without a detector reply, since the caller is
    // held here until the line or the timeout.
    QByteArray ask(const QByteArray &line)
    {
        send(line);
        return waitLine(&socket);
    }
};

// The image file the detector sends: a padded text header and little-endian 16-bit pixels.
QByteArray imageFile(int w, int h, const QString &created, quint16 pixel)
{
    // HEADER_BYTES has to agree with the padding below, where the pixels begin.
    QByteArray header = QStringLiteral("{\nHEADER_BYTES=  512;\nSIZE1=%1;\nSIZE2=%2;\n"
                                       "Data_type=unsigned short int ;\nPXD_CREATE_DATETIME=%3;\n}\n")
                            .arg(w).arg(h).arg(created).toLatin1();
    // Fills up with blanks but does not cut, so the text above must stay within 512 bytes or the
    // pixels would start too late.
    header = header.leftJustified(512, ' ');
    QByteArray pixels;
    for (int i = 0; i < w * h; ++i) {
        // Low byte first: a pixel of 1000 is 0x03E8 and goes out as E8 03.
        pixels.append(char(pixel & 0xff));
        pixels.append(char(pixel >> 8));
    }
    return header + pixels;
}

} // namespace

class TestBridge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void loginAnnouncesBusy();
    void answeredAtOnce_data();
    void answeredAtOnce();
    void namesAndExtension();
    void refusedSettingsQueueNothing_data();
    void refusedSettingsQueueNothing();
    void queriesAnsweredInOrderToTheirSenders();
    void resultAnswers_data();
    void resultAnswers();
    void unaskedResultsDropped();
    void getStateIndex_data();
    void getStateIndex();
    void snapParameters_data();
    void snapParameters();
    void busyEventsAroundSnap();
    void monitorAndStop();
    void requestsServedWhileQuestionOpen();
    void tooManyPendingRefused();
    void rawNeverAnswered_data();
    void rawNeverAnswered();
    void showQueListsPending();
    void getImageAndValue();
    void getValueWhenNothingFound();
    void eachGetImageGetsItsOwnReply_data();
    void eachGetImageGetsItsOwnReply();
    void refusalsWithoutConnection();
    void refusedStartAnswersItsOwnRequest_data();
    void refusedStartAnswersItsOwnRequest();
    void refusedNamesAnsweredEr_data();
    void refusedNamesAnsweredEr();
    void unwritableCommandAnsweredAtOnce_data();
    void unwritableCommandAnsweredAtOnce();
    void unsavedImagesBlockStartsAndQuit();
    void lostConnectionAnswersPending();
    void detectorPortOutOfRange_data();
    void detectorPortOutOfRange();

private:
    // The log only grows by what the panel appends, so text from earlier tests is in it too.
    QString logText() const { return body->panel()->findChild<QTextEdit *>("log")->toPlainText(); }
    // Everything the panel wrote on the command port since the last call, as lines without STX/CR LF.
    QStringList sent();
    // True once the panel has written the given command line.
    bool waitSent(const QByteArray &command);
    // Checks "client" only; for "other" the tests look at the socket directly.
    void expectNoAnswer();
    // Ends whatever exposure runs and lets its last poll run out, so that the next test starts idle.
    void endExposure();

    // Declared first and so destroyed last, after the members that work with files in it.
    std::unique_ptr<QTemporaryDir> dir;
    // A child process; the first line of its output tells the port.
    QProcess server;
    quint16 busPort = 0;
    // Its "received" buffer gathers the command bytes until sent() clears it; waitSent only looks
    // into it.
    std::unique_ptr<FakeDetector> det;
    // Created last in initTestCase, since its config needs the ports of the bus server and the
    // detector, and destroyed first in cleanupTestCase.
    std::unique_ptr<Body> body;
    std::unique_ptr<BusClient> client;   // "Client"
    std::unique_ptr<BusClient> other;    // "Other"
    std::unique_ptr<BusClient> listener; // "Watch", subscribed to the node's events
};

// The order matters. Key files come before the server that is pointed at them, and the server
// before the clients. The listener subscribes before the node exists, so that it cannot miss the
// node's first event. The detector listens before the config is written, because its ports go into
// that file.
void TestBridge::initTestCase()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // Used from both sides: the server gets this folder with --keys, and KEY_FILE_NAME in the
    // config below is the same path without ".key".
    QVERIFY(writeFile(dir->filePath("qVorex.key"), "node-key-1\nnode-key-2\nnode-key-3\n"));
    for (const char *n : {"Client", "Other", "Watch"})
        QVERIFY(writeFile(dir->filePath(QString::fromLatin1(n) + ".key"), ClientKeys));
    QVERIFY(QDir(dir->path()).mkpath("data"));

    // Port 0 lets the system choose a free port, so that a server already running on the machine
    // does not get in the way.
    server.start(QStringLiteral(CORVA_SERVER_PATH), {"--port", "0", "--keys", dir->path()});
    QVERIFY(server.waitForStarted(10000));
    QDeadlineTimer deadline(10000);
    // Waits for a whole line and not just for some bytes, since the pattern below needs the port
    // number complete.
    while (!server.canReadLine() && !deadline.hasExpired())
        server.waitForReadyRead(100);
    // Skips one word after "listening" and takes the digits after it: "listening HOST 40123" gives
    // 40123.
    const auto m = QRegularExpression("^listening \\S+ (\\d+)").match(QString::fromLatin1(server.readLine()));
    QVERIFY(m.hasMatch());
    busPort = quint16(m.captured(1).toUInt());

    listener = std::make_unique<BusClient>();
    QVERIFY(listener->login(busPort, "Watch"));
    // Reading the confirmation here makes sure that the subscription is in force before the Body
    // is created.
    QCOMPARE(listener->ask("Watch>System Listen qVorex"), QByteArray("System>Watch @Listen Ok:\n"));
    client = std::make_unique<BusClient>();
    QVERIFY(client->login(busPort, "Client"));
    other = std::make_unique<BusClient>();
    QVERIFY(other->login(busPort, "Other"));

    det = std::make_unique<FakeDetector>();
    QVERIFY(det->listen());
    const QString cfg = dir->filePath("qVorex.cfg");
    QVERIFY(writeFile(cfg, QStringLiteral("DATA_ROOT %1\nVOREX_IP 127.0.0.1\nVOREX_C_PORT %2\nVOREX_D_PORT %3\n"
                                          "CORVA_IP 127.0.0.1\nCORVA_PORT %4\nKEY_FILE_NAME %5\n")
                                   .arg(dir->filePath("data"))
                                   .arg(det->commandPort())
                                   .arg(det->dataPort())
                                   .arg(busPort)
                                   .arg(dir->filePath("qVorex"))
                                   .toLocal8Bit()));
    body = std::make_unique<Body>(cfg);
    // The node's bus login and its two detector connections come up independently, so each is
    // waited for on its own.
    QTRY_COMPARE_WITH_TIMEOUT(body->findChild<QLabel *>("CorvaStat")->text(), QString("Corva Server Connected"),
                              10000);
    QTRY_VERIFY_WITH_TIMEOUT(det->commandUp() && det->dataUp(), 10000);
    // Until this command has arrived, the connect sequence could still mix with the commands of
    // the first test. The init() before that test then clears it from the buffer.
    QVERIFY(waitSent("TempImgPath/\"r:\\\"")); // the last of the connect sequence
}

// The node goes first, while its server still runs. Waiting for the killed process keeps the
// QProcess from being destroyed with its child still running.
void TestBridge::cleanupTestCase()
{
    body.reset();
    server.kill();
    server.waitForFinished(5000);
}

void TestBridge::init()
{
    QVERIFY(body->pending().isEmpty());
    // The panel polls with one status query at a time and tells replies to queries sent before a
    // start from those after it: every query this test server left unanswered is answered now, with
    // an idle detector, so that a poll left over from the last test ends. A query that waited for
    // the one outstanding goes out on its reply: answered in turn, until none is left.
    for (int round = 0; round < 100 && body->panel()->statusQueriesOutstanding() > 0; ++round) {
        const int before = det->received.count("GetState");
        det->reply("C/GetState/1/1/3/0/0/0/0/0/0/0/0\r\n");
        if (!QTest::qWaitFor([&] { return body->panel()->statusQueriesOutstanding() == 0
                                          || det->received.count("GetState") > before; }, 5000))
            break;
    }
    QTRY_COMPARE(body->panel()->statusQueriesOutstanding(), 0);
    // The panel's own image requests left unanswered by the last test (a snap's fetch) are refused
    // as a detector without an image does, so that no later reply is taken for one of them.
    DetSession &session = body->panel()->detSession();
    for (int round = 0; round < 100 && session.imageRequestsOutstanding() > 0; ++round) {
        const int before = session.imageRequestsOutstanding();
        det->reply("E/GetImage/No image acquired yet\r\n");
        QTRY_VERIFY(session.imageRequestsOutstanding() < before);
    }
    QCOMPARE(session.imageRequestsOutstanding(), 0);
    sent();
}

// A request left in the queue would take the next reply of its family and break some later test.
// Checking here puts the failure on the test that caused it.
void TestBridge::cleanup()
{
    // Every test leaves nothing pending, so that the next one starts from a clean queue.
    QVERIFY2(body->pending().isEmpty(), "requests left pending");
}

// Splits the buffer at '\n' and strips the framing: STX, "ExpTime/250", CR LF becomes the one
// entry "ExpTime/250", and the empty piece after the last '\n' is dropped. As the buffer is
// cleared, a waitSent for one of the returned commands would afterwards time out.
QStringList TestBridge::sent()
{
    // Gives bytes that the panel has already written time to reach the detector's side of the
    // socket.
    QTest::qWait(20);
    QStringList lines;
    for (QByteArray line : det->received.split('\n')) {
        line.replace('\x02', "").replace('\r', "");
        if (!line.isEmpty())
            lines << QString::fromLatin1(line);
    }
    det->received.clear();
    return lines;
}

// Searches everything received since the last sent() and consumes nothing. A second wait for the
// same command therefore succeeds at once on the first one's bytes.
bool TestBridge::waitSent(const QByteArray &command)
{
    // The frame is matched from STX to CR LF, so that "ExpTime" is not found inside "ExpTime/250".
    const QByteArray frame = '\x02' + command + "\r\n";
    QDeadlineTimer deadline(5000);
    while (!det->received.contains(frame) && !deadline.hasExpired())
        QTest::qWait(2);
    return det->received.contains(frame);
}

// Turns "nothing came" into a comparison that needs no waiting time: an unwanted line would be
// read in place of the marker's answer and fail. GetBinMode suits as the marker because it is
// answered without the detector and changes nothing.
void TestBridge::expectNoAnswer()
{
    // The node answers in order, so the next line for the client is the answer to this marker.
    QCOMPARE(client->ask("Client>qVorex GetBinMode"), QByteArray("qVorex>Client @GetBinMode ")
                                                           + QByteArray::number(body->panel()->currentBinMode()) + '\n');
}

void TestBridge::loginAnnouncesBusy()
{
    // Logged in before the node came, the listener saw the busy state announced after its login.
    QCOMPARE(waitLine(&listener->socket), QByteArray("qVorex>System _ChangedIsBusy 0\n"));
}

// The rows build on each other: bin mode 2 is set, read back and then set to 0 again for the tests
// that follow.
void TestBridge::answeredAtOnce_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("command"); // what the detector then receives, or empty

    QTest::newRow("IsBusy") << QByteArray("Client>qVorex IsBusy") << QByteArray("qVorex>Client @IsBusy 0\n") << "";
    QTest::newRow("ClearError") << QByteArray("Client>qVorex ClearError") << QByteArray("qVorex>Client @ClearError Ok:\n")
                                << "ClearError";
    QTest::newRow("Restart") << QByteArray("Client>qVorex Restart") << QByteArray("qVorex>Client @Restart Ok:\n")
                             << "Restart";
    QTest::newRow("SetBinMode 5") << QByteArray("Client>qVorex SetBinMode 5")
                                  << QByteArray("qVorex>Client @SetBinMode Er: in setting Bin mode\n") << "";
    QTest::newRow("SetBinMode 2") << QByteArray("Client>qVorex SetBinMode 2") << QByteArray("qVorex>Client @SetBinMode Ok:\n")
                                  << "";
    QTest::newRow("GetBinMode") << QByteArray("Client>qVorex GetBinMode") << QByteArray("qVorex>Client @GetBinMode 2\n") << "";
    QTest::newRow("SetBinMode 0") << QByteArray("Client>qVorex SetBinMode 0") << QByteArray("qVorex>Client @SetBinMode Ok:\n")
                                  << "";
    // Command words are case-sensitive: "getstate" is not "GetState". The answer repeats the word
    // as it was received.
    QTest::newRow("undefined") << QByteArray("Client>qVorex getstate")
                               << QByteArray("qVorex>Client @getstate Er: Undefined Command\n") << "";
}

// The answer is read before the detector has replied to anything, which shows that these requests
// do not wait for it.
void TestBridge::answeredAtOnce()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QString, command);
    QCOMPARE(client->ask(request), answer);
    // With an empty command nothing is checked on the detector's side.
    if (!command.isEmpty())
        QVERIFY(waitSent(command.toLatin1()));
    // What the detector replies to ClearError or Restart never reaches the bus.
    det->reply("C/ClearError\r\nC/Restart\r\n");
    expectNoAnswer();
}

void TestBridge::namesAndExtension()
{
    const QString base = dir->filePath("data/run");
    QCOMPARE(client->ask("Client>qVorex SetBaseName " + base.toLocal8Bit()),
             QByteArray("qVorex>Client @SetBaseName Ok:\n"));
    QCOMPARE(client->ask("Client>qVorex GetBaseName"), "qVorex>Client @GetBaseName " + base.toLocal8Bit() + '\n');
    // The name is split at the dash: "sample-12" sets the core name "sample" and the extension
    // "12", as the next two requests show.
    QCOMPARE(client->ask("Client>qVorex SetCoreName sample-12"), QByteArray("qVorex>Client @SetCoreName Ok:\n"));
    QCOMPARE(client->ask("Client>qVorex GetExt"), QByteArray("qVorex>Client @GetExt 12\n"));
    QCOMPARE(client->ask("Client>qVorex GetCoreName"), QByteArray("qVorex>Client @GetCoreName sample\n"));
    // The extension is kept as text, so its leading zeros come back unchanged.
    QCOMPARE(client->ask("Client>qVorex SetExt 0007"), QByteArray("qVorex>Client @SetExt Ok:\n"));
    QCOMPARE(client->ask("Client>qVorex GetExt"), QByteArray("qVorex>Client @GetExt 0007\n"));
    // Names never go to the detector; a status query may still follow an earlier ClearError reply.
    const QStringList written = sent();
    // The pattern matches every line except exactly "GetState", so the filter leaves just the
    // commands that should not be there, and the message lists all that was written.
    QVERIFY2(written.filter(QRegularExpression("^(?!GetState$)")).isEmpty(), qPrintable(written.join(" | ")));
}

void TestBridge::refusedSettingsQueueNothing_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("exp time below minimum") << QByteArray("SetExpTime 3") << QByteArray("@SetExpTime Er: in setting exp time (at least 4 msec)");
    QTest::newRow("SetTime below minimum") << QByteArray("SetTime 1") << QByteArray("@SetTime Er: in setting exp time (at least 4 msec)");
    QTest::newRow("interval") << QByteArray("SetExpInterval -1") << QByteArray("@SetExpInterval Er: in setting interval time");
    QTest::newRow("frames") << QByteArray("SetNumFrame -1") << QByteArray("@SetNumFrame Er: in setting number of frames.");
    // More than the panel's field holds would be cut to its limit.
    QTest::newRow("frames above the field") << QByteArray("SetNumFrame 100000")
                                            << QByteArray("@SetNumFrame Er: in setting number of frames.");
    QTest::newRow("frames beyond int") << QByteArray("SetNumFrame 99999999999")
                                       << QByteArray("@SetNumFrame Er: in setting number of frames.");
    QTest::newRow("storage") << QByteArray("SetStorageMode 2") << QByteArray("@SetStorageMode Er: in setting storage mode");
    QTest::newRow("acq") << QByteArray("SetAcqMode 6") << QByteArray("@SetAcqMode Er: in setting Acq mode");
    QTest::newRow("image") << QByteArray("SetImageMode 4") << QByteArray("@SetImageMode Er: in setting Image mode");
    QTest::newRow("out") << QByteArray("SetOutMode -1") << QByteArray("@SetOutMode Er: in setting Out mode");
    QTest::newRow("threshold") << QByteArray("SetThSetup 1 2") << QByteArray("@SetThSetup Er: in Th Setup.");
}

void TestBridge::refusedSettingsQueueNothing()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QCOMPARE(client->ask("Client>qVorex " + request), "qVorex>Client " + answer + '\n');
    // An entry left here would later take a reply that belongs to somebody else's request.
    QVERIFY(body->pending().isEmpty());
    QVERIFY(!body->panel()->busy);
    QCOMPARE(body->panel()->opMode(), ModeIdle);
    QCOMPARE(sent(), QStringList());
}

// Replies carry no sender, so a result goes to the oldest pending request of its family. Two
// clients ask the same thing, and each must get one answer, on its own socket. The suffixes ".ui"
// and ".det" must come back with sender and receiver exchanged.
void TestBridge::queriesAnsweredInOrderToTheirSenders()
{
    client->send("Client.ui>qVorex.det GetExpTime");
    QVERIFY(waitSent("ExpTime"));
    other->send("Other>qVorex GetExpTime");
    // The second query writes the same bytes as the first, so waitSent would succeed too early;
    // the queue's length tells that both requests are in.
    QTRY_COMPARE(body->pending().size(), 2);
    det->reply("C/ExpTime/100\r\n");
    QCOMPARE(waitLine(&client->socket), QByteArray("qVorex.det>Client.ui @GetExpTime 100\n"));
    // A change made in the panel answers the next pending request of the family with its own value.
    body->panel()->setExpTime(QStringLiteral("250"));
    QVERIFY(waitSent("ExpTime/250"));
    det->reply("C/ExpTime/250\r\n");
    QCOMPARE(waitLine(&other->socket), QByteArray("qVorex>Other @GetExpTime 250\n"));
}

// Each row gives the request, the command it becomes, the detector's reply and the answer. Bus
// words and detector words differ, as with SetTime and ExpTime, ImageMode and ImgMode, or OutMode
// and OutputMode, and the answer uses the bus word the client sent.
void TestBridge::resultAnswers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("answer");

    QTest::newRow("SetTime echoes its word") << QByteArray("SetTime 100") << QByteArray("ExpTime/100")
                                             << QByteArray("C/ExpTime/100") << QByteArray("@SetTime Ok:");
    QTest::newRow("SetExpTime") << QByteArray("SetExpTime 120") << QByteArray("ExpTime/120")
                                << QByteArray("C/ExpTime/120") << QByteArray("@SetExpTime Ok:");
    // The number is written in short form, 5000000 as 5e+06. After "E/" the rest of the reply
    // becomes the reason, with its inner quotes kept.
    QTest::newRow("detector failure") << QByteArray("SetExpTime 5000000") << QByteArray("ExpTime/5e+06")
                                      << QByteArray("E/ExpTime/too \"long\"") << QByteArray("@SetExpTime Er: too \"long\"");
    QTest::newRow("interval") << QByteArray("GetExpInterval") << QByteArray("ExpInterval")
                              << QByteArray("C/ExpInterval/0") << QByteArray("@GetExpInterval 0");
    QTest::newRow("frames") << QByteArray("SetNumFrame 3") << QByteArray("NumFrame/3")
                            << QByteArray("C/NumFrame/3") << QByteArray("@SetNumFrame Ok:");
    // The quotes around the detector's path are taken off for the bus, and the backslash stays.
    QTest::newRow("quoted path bare") << QByteArray("GetTempImgPath") << QByteArray("TempImgPath")
                                      << QByteArray("C/TempImgPath/\"r:\\\"") << QByteArray("@GetTempImgPath r:\\");
    QTest::newRow("set path") << QByteArray("SetTempImgPath d:\\tmp") << QByteArray("TempImgPath/\"d:\\tmp\"")
                              << QByteArray("C/TempImgPath/\"d:\\tmp\"") << QByteArray("@SetTempImgPath Ok:");
    QTest::newRow("storage") << QByteArray("SetStorageMode 1") << QByteArray("StorageMode/1")
                             << QByteArray("C/StorageMode/1") << QByteArray("@SetStorageMode Ok:");
    QTest::newRow("acq") << QByteArray("GetAcqMode") << QByteArray("AcqMode")
                         << QByteArray("C/AcqMode/0") << QByteArray("@GetAcqMode 0");
    QTest::newRow("image mode") << QByteArray("SetImageMode 1") << QByteArray("ImgMode/1")
                                << QByteArray("C/ImgMode/1") << QByteArray("@SetImageMode Ok:");
    QTest::newRow("get image mode") << QByteArray("GetImageMode") << QByteArray("ImgMode")
                                    << QByteArray("C/ImgMode/1") << QByteArray("@GetImageMode 1");
    QTest::newRow("out") << QByteArray("GetOutMode") << QByteArray("OutputMode")
                         << QByteArray("E/OutputMode/busy") << QByteArray("@GetOutMode Er: busy");
    // Blanks between the values become slashes for the detector; the next row shows the way back.
    QTest::newRow("threshold set") << QByteArray("SetThSetup 10 20 15") << QByteArray("ThSetup/10/20/15")
                                   << QByteArray("C/ThSetup/10/20/15") << QByteArray("@SetThSetup Ok:");
    QTest::newRow("threshold get") << QByteArray("GetThSetup") << QByteArray("ThSetup")
                                   << QByteArray("C/ThSetup/10/20/15") << QByteArray("@GetThSetup 10 20 15");
    QTest::newRow("frames query") << QByteArray("GetNumFrame") << QByteArray("NumFrame")
                                  << QByteArray("C/NumFrame/1") << QByteArray("@GetNumFrame 1");
    // The largest accepted count; 100000 is refused in refusedSettingsQueueNothing. The reply
    // names 1 instead of 99999 and the answer is still "Ok:", so a set request is judged by
    // success and not by the value returned.
    QTest::newRow("frames at the field's limit") << QByteArray("SetNumFrame 99999") << QByteArray("NumFrame/99999")
                                                 << QByteArray("C/NumFrame/1") << QByteArray("@SetNumFrame Ok:");
}

void TestBridge::resultAnswers()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, answer);
    client->send("Client>qVorex " + request);
    QVERIFY(waitSent(command));
    // The request stays queued between command and reply, so the answer is not given before the
    // detector's word.
    QCOMPARE(body->pending().size(), 1);
    det->reply(reply + "\r\n");
    QCOMPARE(waitLine(&client->socket), "qVorex>Client " + answer + '\n');
}

// Results of four families arrive with an empty queue. None of them may be passed to a client that
// did not ask.
void TestBridge::unaskedResultsDropped()
{
    det->reply("C/ExpTime/77\r\nC/Snap\r\nC/GetState/1/1/2/0/0/0/0/1/1/0/0\r\nC/GetImage\r\n");
    expectNoAnswer();
}

void TestBridge::getStateIndex_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("none") << QByteArray("GetState") << QByteArray("@GetState 1");
    QTest::newRow("7") << QByteArray("GetState 7") << QByteArray("@GetState 10");
    QTest::newRow("10") << QByteArray("GetState 10") << QByteArray("@GetState 0");
    QTest::newRow("past the end") << QByteArray("GetState 11") << QByteArray("@GetState Er: in received status");
    QTest::newRow("negative") << QByteArray("GetState -1") << QByteArray("@GetState Er: in received status");
    QTest::newRow("not a number") << QByteArray("GetState x") << QByteArray("@GetState 1");
}

// The number picks a field of the status reply, counted from 0. In 1/1/2/0/0/0/0/10/3/2/0 index 7
// is 10 and index 10 is the last 0, so 11 is past the end. A missing or unreadable number gives 1,
// the value at index 0.
void TestBridge::getStateIndex()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    client->send("Client>qVorex " + request);
    QVERIFY(waitSent("GetState"));
    // Ends with a bare '\n', unlike the other replies, so a line without CR must be understood as
    // well.
    det->reply("C/GetState/1/1/2/0/0/0/0/10/3/2/0\n");
    QCOMPARE(waitLine(&client->socket), "qVorex>Client " + answer + '\n');
}

// The first word is the exposure time and the second asks for the image. Only the value 1 fetches
// it, and further words are ignored.
void TestBridge::snapParameters_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<bool>("fetch");
    QTest::newRow("no parameters: field's time, no fetch") << QByteArray("Snap") << QByteArray("Snap/100") << false;
    QTest::newRow("time only") << QByteArray("Snap 20") << QByteArray("Snap/20") << false;
    QTest::newRow("fetch") << QByteArray("Snap 20 1") << QByteArray("Snap/20") << true;
    QTest::newRow("0 does not fetch") << QByteArray("Snap 20 0") << QByteArray("Snap/20") << false;
    QTest::newRow("2 does not fetch") << QByteArray("Snap 20 2 x") << QByteArray("Snap/20") << false;
}

// Snap is answered when the detector accepts it, not when the exposure ends. The status reply then
// ends the exposure: without a fetch the panel becomes idle, with one it sends GetImage and stays
// busy until the image or a stop.
void TestBridge::snapParameters()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, command);
    QFETCH(bool, fetch);
    det->reply("C/ExpTime/100\r\n"); // unasked: only the field changes
    // The row without parameters exposes for the time in this field, so the value must have
    // arrived before the request is sent.
    QTRY_COMPARE(body->panel()->findChild<QLineEdit *>("ExpTime")->text(), QString("100"));
    client->send("Client>qVorex " + request);
    QVERIFY(waitSent(command));
    det->reply("C/Snap\r\n");
    QCOMPARE(waitLine(&client->socket), QByteArray("qVorex>Client @Snap Ok:\n"));
    // The exposure ends: the next poll fetches the image only when asked to.
    det->reply("C/GetState/1/1/2/0/0/0/0/1/1/2/0\r\n");
    QTRY_VERIFY_WITH_TIMEOUT(fetch ? det->received.contains("\x02GetImage///0/0\r\n") : !body->panel()->busy, 5000);
    if (fetch) {
        // The image never comes; stopping ends the operation.
        body->panel()->stopAcq();
        QVERIFY(waitSent("StopAcq"));
    }
    QTRY_VERIFY(!body->panel()->busy);
    QTest::qWait(150); // let the last poll run out
    // The exposure raised busy events. They are thrown away so that the next test, which compares
    // these lines, starts with an empty socket.
    while (listener->socket.canReadLine())
        listener->socket.readLine();
}

void TestBridge::busyEventsAroundSnap()
{
    while (listener->socket.canReadLine())
        listener->socket.readLine();
    client->send("Client>qVorex Snap 30");
    // Comes before the detector has replied, so the node is busy from the moment the command is
    // sent.
    QCOMPARE(waitLine(&listener->socket), QByteArray("qVorex>System _ChangedIsBusy 1\n"));
    QCOMPARE(other->ask("Other>qVorex IsBusy"), QByteArray("qVorex>Other @IsBusy 1\n"));
    det->reply("C/Snap\r\n");
    QCOMPARE(waitLine(&client->socket), QByteArray("qVorex>Client @Snap Ok:\n"));
    // A second start while exposing is refused by the panel and answered at once.
    QCOMPARE(other->ask("Other>qVorex StartAcq"), QByteArray("qVorex>Other @StartAcq Er: in exposing\n"));
    det->reply("C/GetState/1/1/2/0/0/0/0/1/1/2/0\r\n");
    QCOMPARE(waitLine(&listener->socket, 5000), QByteArray("qVorex>System _ChangedIsBusy 0\n"));
    QCOMPARE(other->ask("Other>qVorex IsBusy"), QByteArray("qVorex>Other @IsBusy 0\n"));
    QTest::qWait(100);
    // The polls and replies in between must not repeat an event whose value has not changed.
    QVERIFY(!listener->socket.canReadLine()); // one event per change
}

void TestBridge::monitorAndStop()
{
    // A long exposure time is set first, because monitoring with a short one can raise a question
    // in the panel; requestsServedWhileQuestionOpen provokes it with 500.
    client->send("Client>qVorex SetExpTime 1000");
    QVERIFY(waitSent("ExpTime/1000"));
    det->reply("C/ExpTime/1000\r\n");
    QCOMPARE(waitLine(&client->socket), QByteArray("qVorex>Client @SetExpTime Ok:\n"));
    client->send("Client>qVorex Monitor");
    QVERIFY(waitSent("Monitor"));
    det->reply("C/Monitor\r\n");
    QCOMPARE(waitLine(&client->socket), QByteArray("qVorex>Client @Monitor Ok:\n"));
    QCOMPARE(other->ask("Other>qVorex Monitor"), QByteArray("qVorex>Other @Monitor Er: in exposing\n"));
    client->send("Client>qVorex StopAcq");
    QVERIFY(waitSent("StopAcq"));
    det->reply("C/StopAcq\r\n");
    QCOMPARE(waitLine(&client->socket), QByteArray("qVorex>Client @StopAcq Ok:\n"));
    det->reply("C/GetState/1/1/2/0/0/0/0/1/1/3/0\r\n");
    QTRY_VERIFY(!body->panel()->busy);
    // Puts the shorter time back, since the panel's field is shared with the tests that follow.
    client->send("Client>qVorex SetExpTime 100");
    QVERIFY(waitSent("ExpTime/100"));
    det->reply("C/ExpTime/100\r\n");
    QCOMPARE(waitLine(&client->socket), QByteArray("qVorex>Client @SetExpTime Ok:\n"));
    QTest::qWait(600); // let the pending poll of the stopped monitor run out
    while (listener->socket.canReadLine())
        listener->socket.readLine();
}

// Replaces the panel's question by a function that itself sends a bus request and waits for the
// answer. The click on "Monitor" has not returned at that point, so the answer shows that the node
// goes on serving the bus from within the open question.
void TestBridge::requestsServedWhileQuestionOpen()
{
    det->reply("C/ExpTime/500\r\n"); // unasked: only the field changes
    QTRY_COMPARE(body->panel()->findChild<QLineEdit *>("ExpTime")->text(), QString("500"));
    const auto keep = body->panel()->askYesNo;
    QByteArray during;
    QString asked;
    // Captures the locals by reference, so the original function must be put back before this test
    // returns.
    body->panel()->askYesNo = [&](const QString &title, const QString &) {
        asked = title;
        during = other->ask("Other>qVorex IsBusy");
        return false;
    };
    // The question is for the person at the panel: "Monitor" pressed there.
    body->panel()->findChild<QPushButton *>("Monitor")->click();
    body->panel()->askYesNo = keep;
    // Would still be empty if the question had never been asked.
    QCOMPARE(asked, QString("Making Sure"));
    QCOMPARE(during, QByteArray("qVorex>Other @IsBusy 0\n"));
    // Declined: nothing was sent and nothing is pending.
    QVERIFY(!sent().contains("Monitor"));
    QCOMPARE(body->pending().size(), 0);
    QCOMPARE(body->panel()->opMode(), ModeIdle);
}

// The first two words are joined without anything between them, so "ExpTime" and "/250" give
// "ExpTime/250". A third word is dropped, and with no word nothing is written.
void TestBridge::rawNeverAnswered_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QStringList>("commands");
    QTest::newRow("no words") << QByteArray("Raw") << QStringList{};
    QTest::newRow("one word") << QByteArray("Raw GetState") << QStringList{"GetState"};
    QTest::newRow("two words") << QByteArray("Raw ExpTime /250") << QStringList{"ExpTime/250"};
    QTest::newRow("three words") << QByteArray("Raw ExpTime /250 extra") << QStringList{"ExpTime/250"};
}

void TestBridge::rawNeverAnswered()
{
    QFETCH(QByteArray, request);
    QFETCH(QStringList, commands);
    client->send("Client>qVorex " + request);
    expectNoAnswer();
    QCOMPARE(sent(), commands);
}

// One client cannot grow the queue without bound: beyond 64 of its requests waiting for the
// detector, a request is answered at once and nothing is sent for it; another client is served.
void TestBridge::tooManyPendingRefused()
{
    for (int i = 0; i < 66; ++i)
        client->send("Client>qVorex GetExpTime");
    QByteArray refusals;
    for (int i = 0; i < 2; ++i)
        refusals += waitLine(&client->socket);
    QCOMPARE(refusals, QByteArray("qVorex>Client @GetExpTime Er: too many pending requests\n").repeated(2));
    other->send("Other>qVorex GetExpTime");
    QTRY_COMPARE(body->pending().size(), 65);
    QTRY_COMPARE(det->received.count("ExpTime"), 65);
    QStringList queries;
    for (int i = 0; i < 65; ++i)
        queries << QStringLiteral("ExpTime");
    QCOMPARE(sent(), queries);
    det->reply(QByteArray("C/ExpTime/100\r\n").repeated(65));
    for (int i = 0; i < 64; ++i)
        QCOMPARE(waitLine(&client->socket), QByteArray("qVorex>Client @GetExpTime 100\n"));
    QCOMPARE(waitLine(&other->socket), QByteArray("qVorex>Other @GetExpTime 100\n"));
}

void TestBridge::showQueListsPending()
{
    client->send("Client>qVorex GetState 3");
    QVERIFY(waitSent("GetState"));
    body->showQue();
    QVERIFY(logText().contains(" : Ques : 1\n"));
    // The list shows the request without its sender and receiver.
    QVERIFY(logText().contains(" : Que 0 : GetState 3\n"));
    det->reply("C/GetState/1/1/2/0/0/0/0/10/3/2/0\r\n");
    QCOMPARE(waitLine(&client->socket), QByteArray("qVorex>Client @GetState 0\n"));
    body->showQue();
    // The log still holds the earlier listing, so only its end tells the present state: a count of
    // 0 with no entries after it.
    QVERIFY(logText().endsWith(" : Ques : 0\n"));
}

void TestBridge::getImageAndValue()
{
    // No image has been received yet; the tests before this one must not deliver any.
    QCOMPARE(client->ask("Client>qVorex GetValue"), QByteArray("qVorex>Client @GetValue 0\n"));
    client->send("Client>qVorex GetImage");
    QVERIFY(waitSent("GetImage///0/0"));
    det->reply("C/GetImage\r\n");
    // "Ok:" follows the reply on the command port, while the image itself has not been sent yet.
    QCOMPARE(waitLine(&client->socket), QByteArray("qVorex>Client @GetImage Ok:\n"));
    // Goes over the data port as 512 header bytes and 64 bytes of pixels. The client is not told
    // when the image has been taken in, so the value is asked for repeatedly below.
    det->sendData(imageFile(8, 4, QStringLiteral("2026-12-15 10:00:00.001"), 1000));
    // The default output sums the shown area: 32 pixels of 1000.
    QTRY_COMPARE(client->ask("Client>qVorex GetValue"), QByteArray("qVorex>Client @GetValue 32000\n"));
    QVERIFY(body->pending().isEmpty());
}

// A GetImage from the bus while the panel's own image request is out (a monitoring poll, a snap's
// fetch) or another client's is: the detector refuses the earlier request and answers the later one.
// The client's GetImage is answered by the reply to its own request, and nobody by the other reply
// unless it was a client's request.
void TestBridge::eachGetImageGetsItsOwnReply_data()
{
    QTest::addColumn<QByteArray>("start");    // what the first client sends
    QTest::addColumn<QByteArray>("command");  // what that writes
    QTest::addColumn<QByteArray>("reply");    // the detector's reply to it, before any image request
    QTest::addColumn<QByteArray>("state");    // the status that makes the panel ask for an image
    QTest::addColumn<QByteArray>("ownReply"); // the answer the first client gets for the refused request
    QTest::newRow("monitoring poll") << QByteArray("Monitor") << QByteArray("Monitor") << QByteArray("C/Monitor")
                                     << QByteArray() << QByteArray();
    QTest::newRow("snap's fetch") << QByteArray("Snap 20 1") << QByteArray("Snap/20") << QByteArray("C/Snap")
                                  << QByteArray("C/GetState/1/1/2/0/0/0/0/1/1/2/0") << QByteArray();
    QTest::newRow("another client's GetImage") << QByteArray("GetImage") << QByteArray("GetImage///0/0")
                                               << QByteArray() << QByteArray()
                                               << QByteArray("@GetImage Er: No image acquired yet");
}

void TestBridge::eachGetImageGetsItsOwnReply()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, state);
    QFETCH(QByteArray, ownReply);
    client->send("Client>qVorex " + start);
    QVERIFY(waitSent(command));
    if (!reply.isEmpty()) {
        det->reply(reply + "\r\n");
        QCOMPARE(waitLine(&client->socket), "qVorex>Client @" + start.split(' ').first() + " Ok:\n");
    }
    if (!state.isEmpty())
        det->reply(state + "\r\n");
    QVERIFY(waitSent("GetImage///0/0")); // the first image request is out
    sent();
    other->send("Other>qVorex GetImage");
    QVERIFY(waitSent("GetImage///0/0"));
    det->reply("E/GetImage/No image acquired yet\r\nC/GetImage\r\n");
    QCOMPARE(waitLine(&other->socket), QByteArray("qVorex>Other @GetImage Ok:\n"));
    if (!ownReply.isEmpty())
        QCOMPARE(waitLine(&client->socket), "qVorex>Client " + ownReply + '\n');
    expectNoAnswer();
    det->sendData(imageFile(8, 4, QStringLiteral("2026-12-15 10:00:00.003"), 7));
    QTRY_VERIFY(body->pending().isEmpty());
    if (start != "GetImage")
        endExposure();
}

// The two ports are dropped one after the other, because the refusals differ: with only the data
// port gone GetImage names the data connection, and with the command port gone every request that
// needs the detector says "no connection".
void TestBridge::refusalsWithoutConnection()
{
    det->dropData();
    QTRY_VERIFY(!det->dataUp());
    // The detector's side knows of the drop at once; the node needs a little time to notice that
    // its own end was closed.
    QTest::qWait(50);
    QCOMPARE(client->ask("Client>qVorex GetImage"), QByteArray("qVorex>Client @GetImage Er: no data connection\n"));
    det->dropCommand();
    QTRY_VERIFY(!det->commandUp());
    QTest::qWait(50);
    QCOMPARE(client->ask("Client>qVorex StartAcq"), QByteArray("qVorex>Client @StartAcq Er: no connection\n"));
    QCOMPARE(client->ask("Client>qVorex Snap 10 1"), QByteArray("qVorex>Client @Snap Er: no connection\n"));
    QCOMPARE(client->ask("Client>qVorex Monitor"), QByteArray("qVorex>Client @Monitor Er: no connection\n"));
    // Nothing can be written, so nothing is left waiting for a reply.
    QCOMPARE(client->ask("Client>qVorex GetExpTime"), QByteArray("qVorex>Client @GetExpTime Er: no connection\n"));
    QVERIFY(body->pending().isEmpty());
    // "Connect" brings the ports back; a result nobody asked for is dropped.
    body->panel()->connectServer();
    QTRY_VERIFY_WITH_TIMEOUT(det->commandUp() && det->dataUp(), 5000);
    // init() cleared the buffer, so this match can only come from the new connection.
    QVERIFY(waitSent("TempImgPath/\"r:\\\""));
    det->reply("C/ExpTime/100\r\n");
    expectNoAnswer();
}

// Works without a detector reply to StopAcq. It also discards the commands and busy events that
// the stop produced.
void TestBridge::endExposure()
{
    body->panel()->stopAcq();
    QTRY_VERIFY(!body->panel()->busy);
    QTest::qWait(600); // let the last poll run out
    sent();
    while (listener->socket.canReadLine())
        listener->socket.readLine();
}

void TestBridge::refusedStartAnswersItsOwnRequest_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("command"); // what the first start writes
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QByteArray>("reply"); // the server's late reply to the first
    QTest::addColumn<QByteArray>("refusal");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("Snap") << QByteArray("Snap 2000") << QByteArray("Snap/2000") << QByteArray("Snap 100")
                          << QByteArray("C/Snap") << QByteArray("@Snap Er: in exposing") << QByteArray("@Snap Ok:");
    QTest::newRow("Snap refused by the server") << QByteArray("Snap 2000") << QByteArray("Snap/2000")
                                                << QByteArray("Snap 100") << QByteArray("E/Snap/not ready")
                                                << QByteArray("@Snap Er: in exposing")
                                                << QByteArray("@Snap Er: not ready");
    QTest::newRow("StartAcq") << QByteArray("StartAcq") << QByteArray("StartAcq") << QByteArray("StartAcq")
                              << QByteArray("C/StartAcq") << QByteArray("@StartAcq Er: in exposing")
                              << QByteArray("@StartAcq Ok:");
    QTest::newRow("Monitor") << QByteArray("Monitor") << QByteArray("Monitor") << QByteArray("Monitor")
                             << QByteArray("C/Monitor") << QByteArray("@Monitor Er: in exposing")
                             << QByteArray("@Monitor Ok:");
}

// The danger is a mix-up in the queue: both requests have the same family, and refusing the second
// must neither remove the first nor give its sender the late reply. Two clients are used so that
// each answer can be told by its socket.
void TestBridge::refusedStartAnswersItsOwnRequest()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, second);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, refusal);
    QFETCH(QByteArray, answer);
    det->reply("C/ExpTime/1000\r\n"); // unasked; long enough to monitor without a question
    QTRY_COMPARE(body->panel()->findChild<QLineEdit *>("ExpTime")->text(), QString("1000"));
    // The server answers the first start late; the second arrives while the first runs.
    client->send("Client>qVorex " + first);
    QVERIFY(waitSent(command));
    // Read before the detector has replied to the first start, so the refusal comes from the node
    // alone.
    QCOMPARE(other->ask("Other>qVorex " + second), "qVorex>Other " + refusal + '\n');
    det->reply(reply + "\r\n");
    QCOMPARE(waitLine(&client->socket), "qVorex>Client " + answer + '\n');
    QVERIFY(!other->socket.waitForReadyRead(100)); // the refused request was answered once
    endExposure();
}

void TestBridge::refusedNamesAnsweredEr_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("core name ..") << QByteArray("SetCoreName ..") << QByteArray("@SetCoreName Er: in setting core name");
    QTest::newRow("core name .") << QByteArray("SetCoreName .") << QByteArray("@SetCoreName Er: in setting core name");
    QTest::newRow("no core name") << QByteArray("SetCoreName") << QByteArray("@SetCoreName Er: in setting core name");
    QTest::newRow("no base name") << QByteArray("SetBaseName") << QByteArray("@SetBaseName Er: in setting base name");
}

void TestBridge::refusedNamesAnsweredEr()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    // Kept to show that a refused name leaves the old one in place.
    const QString base = body->panel()->currentBaseName();
    QCOMPARE(client->ask("Client>qVorex " + request), "qVorex>Client " + answer + '\n');
    QCOMPARE(body->panel()->currentBaseName(), base);
}

// The \x02 in each request is the byte that begins a command frame, so such text cannot be put on
// the command port. In the Snap row the literal is split after it, since a hex escape would
// otherwise swallow the two zeros as further digits.
void TestBridge::unwritableCommandAnsweredAtOnce_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("query");   // the next request of the family, from the other client
    QTest::addColumn<QByteArray>("command"); // what that writes
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("value");
    QTest::newRow("temporary path") << QByteArray("SetTempImgPath d:\x02x")
                                    << QByteArray("@SetTempImgPath Er: command contains line control characters")
                                    << QByteArray("GetTempImgPath") << QByteArray("TempImgPath")
                                    << QByteArray("C/TempImgPath/\"r:\\\"") << QByteArray("@GetTempImgPath r:\\");
    QTest::newRow("thresholds") << QByteArray("SetThSetup 1 2\x02 3")
                                << QByteArray("@SetThSetup Er: command contains line control characters")
                                << QByteArray("GetThSetup") << QByteArray("ThSetup")
                                << QByteArray("C/ThSetup/10/20/15") << QByteArray("@GetThSetup 10 20 15");
    // Nothing starts: no poll of an exposure that never began, whose status (an earlier exposure's)
    // would fetch and save that one's image again.
    QTest::newRow("snap time") << QByteArray("Snap 1\x02" "00 1")
                               << QByteArray("@Snap Er: command contains line control characters")
                               << QByteArray("GetExpTime") << QByteArray("ExpTime")
                               << QByteArray("C/ExpTime/100") << QByteArray("@GetExpTime 100");
}

// After the refusal another client asks for something of the same family. Had the refused request
// stayed in the queue, it would take that reply, and the other client would wait in vain.
void TestBridge::unwritableCommandAnsweredAtOnce()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, query);
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, value);
    QCOMPARE(client->ask("Client>qVorex " + request), "qVorex>Client " + answer + '\n');
    QVERIFY(body->pending().isEmpty());
    QVERIFY(!body->panel()->busy);
    QCOMPARE(body->panel()->opMode(), ModeIdle);
    // Nothing written but, perhaps, a late status poll of an earlier exposure.
    QCOMPARE(sent().filter(QRegularExpression("^(?!GetState$)")), QStringList());
    other->send("Other>qVorex " + query);
    QVERIFY(waitSent(command));
    det->reply(reply + "\r\n");
    QCOMPARE(waitLine(&other->socket), "qVorex>Other " + value + '\n');
    // The first client has had its one answer and must not receive the other's result as well.
    QVERIFY(!client->socket.waitForReadyRead(100));
}

// An image that could not be written: every start over the bus is refused with the image and the
// reason, closing the window asks first (No keeps it open), and ClearError writes it once it can be.
void TestBridge::unsavedImagesBlockStartsAndQuit()
{
    const QString plain = dir->filePath("plain");
    QFile file(plain);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString oldBase = body->panel()->currentBaseName();
    const QString oldExt = body->panel()->currentExt();
    QVERIFY(body->panel()->setBaseName(plain + "/run"));
    const QString target = plain + "/run-" + body->panel()->currentExt() + ".img";
    const QByteArray img = imageFile(8, 8, "kept", 7);
    det->sendData(img);
    QTRY_VERIFY(body->panel()->detSession().hasUnsavedImages());
    const QByteArray refusal = "Er: image " + target.toLocal8Bit() + " is not saved: "
                               + QByteArray(strerror(ENOTDIR)) + "\n";
    for (const char *start : {"Snap 10 1", "StartAcq", "Monitor", "GetImage"}) {
        const QByteArray word = QByteArray(start).split(' ').first();
        QCOMPARE(client->ask("Client>qVorex " + QByteArray(start)), "qVorex>Client @" + word + " " + refusal);
    }
    QCOMPARE(sent(), QStringList());
    QVERIFY(body->pending().isEmpty());

    int asked = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&asked] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(w); box && box->isVisible()) {
                ++asked;
                QVERIFY(box->text().contains(QLatin1String("is not saved")));
                box->button(QMessageBox::No)->click();
            }
        }
    });
    answer.start(20);
    QVERIFY(!body->close());
    answer.stop();
    QCOMPARE(asked, 1);
    QVERIFY(body->isVisible());

    QVERIFY(QFile::remove(plain));
    QVERIFY(QDir().mkpath(plain));
    QCOMPARE(client->ask("Client>qVorex ClearError"), QByteArray("qVorex>Client @ClearError Ok:\n"));
    QTRY_COMPARE_WITH_TIMEOUT(readBytes(target), img, 5000);
    QTRY_VERIFY(!body->panel()->detSession().hasUnsavedImages());
    sent();
    QVERIFY(body->panel()->setBaseName(oldBase));
    QVERIFY(body->panel()->setExt(oldExt));
}

// A reply can no longer come once the connection is gone, so each waiting request must be ended
// with an error on its own sender's socket. The three requests belong to different families, and
// the two from the same client are answered in the order they were sent.
void TestBridge::lostConnectionAnswersPending()
{
    client->send("Client>qVorex GetExpTime");
    QVERIFY(waitSent("ExpTime"));
    other->send("Other>qVorex SetTempImgPath d:\\t");
    QVERIFY(waitSent("TempImgPath/\"d:\\t\""));
    client->send("Client>qVorex GetState 2");
    QVERIFY(waitSent("GetState"));
    QCOMPARE(body->pending().size(), 3);
    det->dropCommand();
    QCOMPARE(waitLine(&client->socket),
             QByteArray("qVorex>Client @GetExpTime Er: connection to the detector server lost\n"));
    QCOMPARE(waitLine(&client->socket),
             QByteArray("qVorex>Client @GetState Er: connection to the detector server lost\n"));
    QCOMPARE(waitLine(&other->socket),
             QByteArray("qVorex>Other @SetTempImgPath Er: connection to the detector server lost\n"));
    QVERIFY(body->pending().isEmpty());
    // While it is down every detector request is refused at once.
    QCOMPARE(other->ask("Other>qVorex GetNumFrame"), QByteArray("qVorex>Other @GetNumFrame Er: no connection\n"));
    QCOMPARE(other->ask("Other>qVorex SetExpTime 100"), QByteArray("qVorex>Other @SetExpTime Er: no connection\n"));
    QCOMPARE(other->ask("Other>qVorex StopAcq"), QByteArray("qVorex>Other @StopAcq Er: no connection\n"));
    // Normally answered "Ok:" without waiting for the detector, yet refused here because the
    // command cannot be written.
    QCOMPARE(client->ask("Client>qVorex ClearError"), QByteArray("qVorex>Client @ClearError Er: no connection\n"));
    QVERIFY(body->pending().isEmpty());
    // Back again: late replies of the old connection find nobody waiting.
    body->panel()->connectServer();
    QTRY_VERIFY_WITH_TIMEOUT(det->commandUp(), 5000);
    QVERIFY(waitSent("TempImgPath/\"r:\\\""));
    // One late reply for each of the three requests that were already answered with an error.
    det->reply("C/ExpTime/100\r\nC/TempImgPath/\"d:\\t\"\r\nC/GetState/1/1/2/0/0/0/0/1/1/0/0\r\n");
    expectNoAnswer();
    QVERIFY(!other->socket.waitForReadyRead(50));
}

void TestBridge::detectorPortOutOfRange_data()
{
    QTest::addColumn<bool>("commandPort"); // which port is given out of range; the other is valid
    QTest::newRow("command port") << true;
    QTest::newRow("data port") << false;
}

// Uses a detector and a node of its own, so the shared ones keep their connections. One port is
// valid in each row, which shows that the config was read and that only the bad port is left out.
void TestBridge::detectorPortOutOfRange()
{
    QFETCH(bool, commandPort);
    FakeDetector second;
    QVERIFY(second.listen());
    // 65536 more than a listening port: cut to 16 bits it would reach that port.
    const int cPort = second.commandPort() + (commandPort ? 65536 : 0);
    const int dPort = second.dataPort() + (commandPort ? 0 : 65536);
    const QString cfg = dir->filePath("range.cfg");
    QVERIFY(writeFile(cfg, QStringLiteral("VOREX_IP 127.0.0.1\nVOREX_C_PORT %1\nVOREX_D_PORT %2\nCORVA_PORT -1\n"
                                          "VOREX_RECONNECT_SEC 1\nNAME_ON_CORVA Range\n")
                                   .arg(cPort)
                                   .arg(dPort)
                                   .toLocal8Bit()));
    // Declared after the detector and so destroyed before it.
    Body range(cfg);
    QTRY_VERIFY_WITH_TIMEOUT(commandPort ? second.dataUp() : second.commandUp(), 5000);
    // The period is the 1 second set by VOREX_RECONNECT_SEC above.
    QTest::qWait(1300); // past one period of reconnection, which must not try the bad port again
    QCOMPARE(commandPort ? second.commandUp() : second.dataUp(), false);
    const QString log = range.panel()->findChild<QTextEdit *>("log")->toPlainText();
    const QString line = commandPort ? QStringLiteral("Command port %1 is out of range; not connecting").arg(cPort)
                                     : QStringLiteral("Data port %1 is out of range; not connecting").arg(dPort);
    // Exactly one line: the port is reported, and the reconnection timer does not repeat the
    // message.
    QCOMPARE(log.count(line), 1);
}

// The panel's viewer processing an image in which it finds no ring: GetValue refuses instead of
// answering the integral of a band around (0, 0).
void TestBridge::getValueWhenNothingFound()
{
    // The panel's viewer is the one viewer window there is.
    GVBase *viewer = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<GVBase *>(w))
            viewer = v;
    QVERIFY(viewer);
    viewer->findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
    client->send("Client>qVorex GetImage");
    QVERIFY(waitSent("GetImage///0/0"));
    det->reply("C/GetImage\r\n");
    QCOMPARE(waitLine(&client->socket), QByteArray("qVorex>Client @GetImage Ok:\n"));
    det->sendData(imageFile(40, 30, QStringLiteral("2026-12-15 10:00:00.002"), 1000));
    QTRY_COMPARE(client->ask("Client>qVorex GetValue"),
                 QByteArray("qVorex>Client @GetValue Er: GetValue from the current image.\n"));
    viewer->findChild<QRadioButton *>(QStringLiteral("DispArea"))->setChecked(true);
}

// Body and its panel are widgets, so this needs the main function that creates a full application
// object.
QTEST_MAIN(TestBridge)
#include "tst_bridge.moc"
