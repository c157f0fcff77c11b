// The real corva-server with a Corva node and clients over loopback: answers and events byte for
// byte, refused logins and senders, reconnection after the server drops the node, and corva-cli.
#include "BusTestUtil.h"
#include "BusClient.h"
#include "Corva.h"
#include "KeyFile.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

// Every key in these lists contains "secret", so a single search for that word finds a leak of any
// of them. The node has three keys and the clients two, so the same challenge can pick different
// positions.
const QByteArray NodeKeys = "node-secret-one\nnode-secret-two\nnode-secret-three\n";
const QByteArray CliKeys = "cli-secret-a\ncli-secret-b\n";

// A write that stores fewer bytes than asked also counts as a failure. An existing file is emptied
// first.
bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A raw connection logged in by hand, to see the server's bytes exactly.
struct RawClient
{
    // Closing is left to the destructor: resetting the owning pointer ends the session, which some
    // tests use to take a client offline.
    QTcpSocket socket;
    // The server's reply to the login, kept after a refusal too, so a test can compare its exact
    // text.
    QByteArray ack;

    // Plays the node's part by hand: read the challenge, choose the key with the same KeyFile
    // functions the node uses, and send "name key". False means no challenge or no "Ok:"; ack
    // tells which words came back.
    bool login(quint16 port, const QString &name, const QStringList &keys)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        const QByteArray challenge = waitLine(&socket);
        if (challenge.isEmpty())
            return false;
        const QString key = KeyFile::select(keys, KeyFile::challengeOf(challenge));
        socket.write((name + QLatin1Char(' ') + key + QLatin1Char('\n')).toLatin1());
        ack = waitLine(&socket);
        return ack.startsWith("Ok:");
    }
    // Returns the next line that arrives, whatever it is. Earlier lines therefore have to be read
    // first, and a test can turn this around: if the answer comes back directly, nothing else was
    // sent before it.
    QByteArray ask(const QByteArray &line)
    {
        socket.write(line);
        return waitLine(&socket);
    }
};

} // namespace

// Each data row gets its own key directory, server process and node from init(), so no session or
// listener survives into the next. The node runs in the test's thread and answers only while the
// event loop runs, which is why waits here use spies, qWait() or waitLine() rather than plain
// sleeps; the one test that sleeps moves its node into another thread.
class tst_CorvaServer : public QObject
{
    Q_OBJECT

private slots:
    // QSignalSpy can record the exit status of QProcess::finished only if that type is registered,
    // and this has to happen before the first spy is made.
    void initTestCase() { qRegisterMetaType<QProcess::ExitStatus>(); }
    void init();
    void cleanup();

    void answersByteForByte_data();
    void answersByteForByte();
    void eventsGoToListenersOnly();
    void systemNode_data();
    void systemNode();
    void refusedLogins_data();
    void refusedLogins();
    void newerLoginReplacesOlder_data();
    void newerLoginReplacesOlder();
    void restartedNodeTakesItsNameBack();
    void keepAliveOnServerConnections();
    void idleConnectionsDoNotLockOutNodes();
    void nodesAnswerFitsOneLine();
    void nonAsciiKeysLogIn_data();
    void nonAsciiKeysLogIn();
    void continuationOnlyRightAfterItsMessage_data();
    void continuationOnlyRightAfterItsMessage();
    void cliAnswersOnlyFromTheAnsweringNode();
    void longLinesRefusedWhole_data();
    void longLinesRefusedWhole();
    void quickRequestNotHeldBehindSlowOne();
    void forgedSenderRefused();
    void keyFileModeWarned();
    void reconnectAfterServerDropsNode();
    void nonReadingListenerIsDropped();
    void badInputKeepsServing_data();
    void badInputKeepsServing();
    void cliRequests_data();
    void cliRequests();
    void cliReadsStandardInput();
    void cliListensToEvents();
    void cliTellsItWasReplaced();
    void keysNeverPrinted();

private:
    bool startServer(quint16 port = 0);
    bool startNode();
    std::unique_ptr<RawClient> client(const QString &name = QStringLiteral("cli"));
    int runCli(const QStringList &args, QByteArray &out, QByteArray &err, const QByteArray &input = QByteArray());

    std::unique_ptr<QTemporaryDir> keyDir;
    std::unique_ptr<QProcess> server;
    std::unique_ptr<Corva> node;
    // Filled by cleanup() once the server has ended. keysNeverPrinted() calls cleanup() itself to
    // get at it.
    QByteArray serverErr;
    // The port the server reported, or the last one known; node, clients and the command line tool
    // all connect to it.
    quint16 port = 0;
};

// Starts the server and reads its real port from the first line of output. With 0 the system
// chooses the port, while reconnectAfterServerDropsNode() passes the old number to get the same
// one again.
bool tst_CorvaServer::startServer(quint16 wantedPort)
{
    server = std::make_unique<QProcess>();
    // Log lines on standard error must not mix with the line on standard output that is parsed
    // below.
    server->setProcessChannelMode(QProcess::SeparateChannels);
    server->start(QStringLiteral(CORVA_SERVER_PATH),
                  {QStringLiteral("--port"), QString::number(wantedPort), QStringLiteral("--keys"), keyDir->path()});
    if (!server->waitForStarted(10000))
        return false;
    // A ready-read signal may come before the line is complete, so this loops until a whole line
    // is there or 10 s are over.
    QDeadlineTimer deadline(10000);
    while (!server->canReadLine() && !deadline.hasExpired())
        server->waitForReadyRead(100);
    const QString first = QString::fromLatin1(server->readLine()).trimmed();
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^listening 127\\.0\\.0\\.1 (\\d+)$")).match(first);
    if (!m.hasMatch())
        return false;
    port = quint16(m.captured(1).toUInt());
    return port != 0;
}

// Needs startServer() to have set port. The node keeps that number for good, so a server started
// again must use the same one if this node is to find it.
bool tst_CorvaServer::startNode()
{
    node = std::make_unique<Corva>(QStringLiteral("127.0.0.1"), QString::number(port),
                                   keyDir->filePath(QStringLiteral("qVorex")), QStringLiteral("qVorex"));
    QSignalSpy ready(node.get(), &Corva::ready);
    node->start();
    return ready.wait(10000);
}

// Uses CliKeys, so the name needs a key file with the same content in keyDir before the call. A
// null result means that the login failed.
std::unique_ptr<RawClient> tst_CorvaServer::client(const QString &name)
{
    auto c = std::make_unique<RawClient>();
    if (!c->login(port, name, KeyFile::parse(CliKeys)))
        return nullptr;
    return c;
}

// Runs the tool to its end and returns its exit code, or -1 if it did not start, did not finish in
// 20 s or crashed. Its own codes in these tests are 0, 1 and 2, so -1 cannot be confused with
// them.
int tst_CorvaServer::runCli(const QStringList &args, QByteArray &out, QByteArray &err, const QByteArray &input)
{
    QProcess cli;
    // The tool looks for its key file in the working directory, cli2.key for the name cli2.
    cli.setWorkingDirectory(keyDir->path());
    // The spy exists before the start, so a tool that ends at once is not missed.
    QSignalSpy finished(&cli, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    // The caller's arguments follow the defaults, so a second --name in args takes effect instead
    // of cli2; nonAsciiKeysLogIn() uses that.
    cli.start(QStringLiteral(CORVA_CLI_PATH), QStringList{QStringLiteral("--port"), QString::number(port),
                                                          QStringLiteral("--name"), QStringLiteral("cli2")} + args);
    if (!cli.waitForStarted(10000))
        return -1;
    cli.write(input);
    // Closing the channel gives the tool the end of its input; without it a tool that reads
    // standard input would wait on.
    cli.closeWriteChannel();
    // The node in this process must keep serving while the tool runs: wait with the event loop.
    if (!finished.wait(20000)) {
        cli.kill();
        cli.waitForFinished(5000);
        return -1;
    }
    out = cli.readAllStandardOutput();
    err = cli.readAllStandardError();
    return cli.exitStatus() == QProcess::NormalExit ? cli.exitCode() : -1;
}

// The steps build on each other: the key files must be there when nodes log in, and the node needs
// the port the server has printed.
void tst_CorvaServer::init()
{
    keyDir = std::make_unique<QTemporaryDir>();
    QVERIFY(keyDir->isValid());
    QVERIFY(writeFile(keyDir->filePath(QStringLiteral("qVorex.key")), NodeKeys));
    QVERIFY(writeFile(keyDir->filePath(QStringLiteral("cli.key")), CliKeys));
    QVERIFY(writeFile(keyDir->filePath(QStringLiteral("cli2.key")), CliKeys));
    QVERIFY(writeFile(keyDir->filePath(QStringLiteral("other.key")), CliKeys));
    QVERIFY(startServer());
    QVERIFY(startNode());
    // Just these two requests get an answer from a slot. Help and undefined words are answered by
    // the node itself, and others, such as GetExpTime, stay unanswered, which the time-out row of
    // cliRequests() depends on.
    connect(node.get(), &Corva::AskIsBusy, node.get(), [this](const SMsg &m) { node->answer(m, QStringLiteral("0")); });
    connect(node.get(), &Corva::AskSetExpTime, node.get(), [this](const SMsg &m) { node->answer(m, QStringLiteral("Ok:")); });
}

void tst_CorvaServer::cleanup()
{
    // The node goes first, so it does not see the server being killed.
    node.reset();
    // The check lets cleanup() run twice: keysNeverPrinted() calls it early, and the second run
    // then finds no server and leaves serverErr as it is.
    if (server) {
        server->kill();
        server->waitForFinished(5000);
        // Read after the process has ended, so the last log lines are included.
        serverErr = server->readAllStandardError();
        server.reset();
    }
    keyDir.reset();
}

void tst_CorvaServer::answersByteForByte_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("Help") << QByteArray("cli>qVorex Help\n")
                          << QByteArray("qVorex>cli @Help Help IsBusy GetState ClearError Restart Raw SetExpTime "
                                        "GetExpTime SetExpInterval GetExpInterval SetNumFrame GetNumFrame SetTempImgPath "
                                        "GetTempImgPath SetBaseName GetBaseName SetCoreName GetCoreName SetExt GetExt "
                                        "SetStorageMode GetStorageMode SetAcqMode GetAcqMode SetImageMode GetImageMode "
                                        "SetBinMode GetBinMode SetOutMode GetOutMode Snap GetImage StartAcq StopAcq "
                                        "Monitor SetThSetup GetThSetup SetTime GetValue\n");
    QTest::newRow("Help Snap, two lines") << QByteArray("cli>qVorex Help Snap\n")
                                          << QByteArray("qVorex>cli @Help Snap [exp time(msec)] [get Image After Snap "
                                                        "(1/0)] : Get a snap shot image.\n [exp time] and [get image "
                                                        "after snap] can be omitted. After snap, the number of frames "
                                                        "are set to 1.\n");
    // Sub-names come back with the sides exchanged, and the extra blanks around the command word
    // do no harm.
    QTest::newRow("sub-names kept") << QByteArray("cli.ui>qVorex.det  SetExpTime   100\n")
                                    << QByteArray("qVorex.det>cli.ui @SetExpTime Ok:\n");
    QTest::newRow("answered by the node's slot") << QByteArray("cli>qVorex IsBusy\n") << QByteArray("qVorex>cli @IsBusy 0\n");
    QTest::newRow("undefined") << QByteArray("cli>qVorex getstate\n") << QByteArray("qVorex>cli @getstate Er: Undefined Command\n");
    // The server answers in the name of the missing node, nobody.y, so the sender can match the
    // answer to its request.
    QTest::newRow("offline target") << QByteArray("cli.x>nobody.y GetState 1\n")
                                    << QByteArray("nobody.y>cli.x @GetState Er: nobody is not online\n");
}

void tst_CorvaServer::answersByteForByte()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    auto c = client();
    QVERIFY(c);
    QCOMPARE(c->ack, QByteArray("Ok: Logged in as cli\n"));
    QByteArray got = c->ask(request);
    // Help Snap answers with two lines, so lines are added up until the expected length is
    // reached; an empty one means that nothing more came.
    while (got.size() < answer.size() && got.endsWith('\n')) {
        const QByteArray more = waitLine(&c->socket);
        if (more.isEmpty())
            break;
        got += more;
    }
    QCOMPARE(got, answer);
}

void tst_CorvaServer::eventsGoToListenersOnly()
{
    auto listener = client(QStringLiteral("cli"));
    auto bystander = client(QStringLiteral("other"));
    QVERIFY(listener && bystander);
    // The answer confirms that the subscription is in force before the event is sent; an event
    // sent earlier could be missed.
    QCOMPARE(listener->ask("cli>System Listen qVorex\n"), QByteArray("System>cli @Listen Ok:\n"));
    node->sendEvent(QStringLiteral("ChangedIsBusy 1"));
    QCOMPARE(waitLine(&listener->socket), QByteArray("qVorex>System _ChangedIsBusy 1\n"));
    // The bystander's first line after its own request is that request's answer: no event came to it.
    QCOMPARE(bystander->ask("other>qVorex IsBusy\n"), QByteArray("qVorex>other @IsBusy 0\n"));

    QCOMPARE(listener->ask("cli>System Unlisten qVorex\n"), QByteArray("System>cli @Unlisten Ok:\n"));
    // The node sends this event before it answers the request that follows. If the subscription
    // still held, the event would be the first line to come back.
    node->sendEvent(QStringLiteral("ChangedIsBusy 0"));
    QCOMPARE(listener->ask("cli>qVorex IsBusy\n"), QByteArray("qVorex>cli @IsBusy 0\n"));
}

void tst_CorvaServer::systemNode_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    // The list holds the nodes that are logged in, the asking one included, but not System itself.
    QTest::newRow("Nodes") << QByteArray("cli>System Nodes\n") << QByteArray("System>cli @Nodes cli qVorex\n");
    QTest::newRow("Help") << QByteArray("cli>System Help\n") << QByteArray("System>cli @Help Help Listen Unlisten Nodes\n");
    QTest::newRow("Listen without node") << QByteArray("cli>System Listen\n")
                                         << QByteArray("System>cli @Listen Er: Listen needs a node name\n");
    // The server's own node keeps a sub-name in its answer just as other nodes do.
    QTest::newRow("unknown") << QByteArray("cli>System.x Shutdown\n")
                             << QByteArray("System.x>cli @Shutdown Er: Undefined Command\n");
}

void tst_CorvaServer::systemNode()
{
    QFETCH(QByteArray, request);
    auto c = client();
    QVERIFY(c);
    QTEST(c->ask(request), "answer");
}

// The reply is the same for each row, so it does not tell whether the name or the key was wrong.
void tst_CorvaServer::refusedLogins_data()
{
    QTest::addColumn<QByteArray>("loginLine");
    QTest::newRow("wrong key") << QByteArray("cli wrong-key\n");
    // The challenge is not known in advance, so both keys are sent in one line. This must fail
    // whichever of the two it asks for.
    QTest::newRow("key of another index") << QByteArray("cli cli-secret-a cli-secret-b\n");
    QTest::newRow("no key") << QByteArray("cli\n");
    // There is no ghost.key in the directory, so the name cannot log in even with a key that other
    // nodes use.
    QTest::newRow("unknown node") << QByteArray("ghost cli-secret-a\n");
    // The key is a real one of cli, but a name that leads out of the key directory must not be
    // accepted.
    QTest::newRow("path in the name") << QByteArray("../cli cli-secret-a\n");
    QTest::newRow("System") << QByteArray("System x\n");
    QTest::newRow("garbage") << QByteArray("\xff\xfe\0\x01\n", 5);
}

void tst_CorvaServer::refusedLogins()
{
    QFETCH(QByteArray, loginLine);
    QTcpSocket socket;
    QSignalSpy closed(&socket, &QTcpSocket::disconnected);
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The server speaks first; the login line is sent once its challenge has been read.
    QVERIFY(!waitLine(&socket).isEmpty());
    socket.write(loginLine);
    QCOMPARE(waitLine(&socket), QByteArray("Er: Login refused\n"));
    // The connection may have closed while the refusal was being read, and no further signal would
    // come then, so the state is tested before waiting.
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState || closed.wait(5000));
}

void tst_CorvaServer::forgedSenderRefused()
{
    QSignalSpy busy(node.get(), &Corva::AskIsBusy);
    QSignalSpy state(node.get(), &Corva::AskGetState);
    auto c = client();
    QVERIFY(c);
    // The sender has to match the name of the login as a whole: a sub-name does not hide another
    // node's name, and "clix" fails although it starts with "cli". The answer goes to the real
    // sender, cli.
    QCOMPARE(c->ask("other>qVorex IsBusy\n"), QByteArray("System>cli @IsBusy Er: Sender must be cli\n"));
    QCOMPARE(c->ask("qVorex.x>qVorex IsBusy\n"), QByteArray("System>cli @IsBusy Er: Sender must be cli\n"));
    // The rule holds for events too; the answer puts "@" before the complete word, which gives
    // "@_Forged".
    QCOMPARE(c->ask("clix>qVorex _Forged 1\n"), QByteArray("System>cli @_Forged Er: Sender must be cli\n"));
    // A correct request comes last and serves as the marker: once it has reached the node, a
    // forged one passed on before it would have been counted.
    c->socket.write("cli>qVorex GetState\n");
    QVERIFY(state.wait(5000));
    QCOMPARE(busy.count(), 0);
}

// A key file others may read still logs its node in, and the server says so on standard error,
// naming the file and its mode, once.
void tst_CorvaServer::keyFileModeWarned()
{
    const QString path = keyDir->filePath(QStringLiteral("cli.key"));
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                            | QFileDevice::ReadOther));
    // Two logins with the same file, since the warning must not be repeated for the second.
    for (int i = 0; i < 2; ++i) {
        auto c = client();
        QVERIFY(c);
        QCOMPARE(c->ack, QByteArray("Ok: Logged in as cli\n"));
    }
    const QByteArray warning = "corva-server: Permissions 0644 for the key file " + path.toLocal8Bit()
                               + " are too open: it holds login keys, keep it readable by its owner only (chmod 600 "
                               + path.toLocal8Bit() + ")\n";
    QByteArray err;
    // Reading takes the text out of the process object, so each try adds to err instead of
    // replacing it; the warning may arrive in parts.
    QTRY_VERIFY((err += server->readAllStandardError()).contains(warning));
    // Leaves time for a second warning to arrive before the count is taken.
    QTest::qWait(100);
    err += server->readAllStandardError();
    QCOMPARE(err.count(warning), 1);
}

void tst_CorvaServer::reconnectAfterServerDropsNode()
{
    QSignalSpy down(node.get(), &Corva::disConnected);
    // startServer() overwrites port, and the node can find the new server only on the number it
    // was built with.
    const quint16 oldPort = port;
    // The process is waited for, so that the port is given up before the new server asks for it.
    server->kill();
    server->waitForFinished(5000);
    QVERIFY(down.wait(10000));
    QCOMPARE(node->linkState(), Corva::LinkDown);

    QVERIFY(startServer(oldPort));
    QSignalSpy ready(node.get(), &Corva::ready);
    node->reConnect();
    QVERIFY(ready.wait(10000));
    auto c = client();
    QVERIFY(c);
    // The node object is still the one from init(), so its slots for IsBusy are still connected
    // and the answer is the usual one.
    QCOMPARE(c->ask("cli>qVorex IsBusy\n"), QByteArray("qVorex>cli @IsBusy 0\n"));
}

void tst_CorvaServer::nonReadingListenerIsDropped()
{
    // A node that stops reading must not make the server buffer its lines without end.
    auto stuck = client();
    QVERIFY(stuck);
    QCOMPARE(stuck->ask("cli>System Listen qVorex\n"), QByteArray("System>cli @Listen Ok:\n"));
    // With a buffer of one byte the socket stops taking data from the system. The system's buffers
    // fill up, and from then on the lines pile up in the server.
    stuck->socket.setReadBufferSize(1);
    auto other = client(QStringLiteral("other"));
    QVERIFY(other);
    // The event line comes to 3920 bytes with its line feed, so it stays below the limit of 4000
    // and is not refused for its length.
    const QString text = QStringLiteral("Big ") + QString(3900, QLatin1Char('e'));
    QByteArray nodes;
    // At most about 64 MB of events; the server drops the stuck node long before.
    for (int round = 0; round < 256 && nodes != "System>other @Nodes other qVorex\n"; ++round) {
        for (int i = 0; i < 64; ++i)
            node->sendEvent(text);
        // Waiting for the answer also runs the event loop, and that is what gets the node's events
        // written to its socket.
        nodes = other->ask("other>System Nodes\n");
    }
    QCOMPARE(nodes, QByteArray("System>other @Nodes other qVorex\n"));
    // Dropping one listener must not harm the sender of the events or the other clients.
    QCOMPARE(other->ask("other>qVorex IsBusy\n"), QByteArray("qVorex>other @IsBusy 0\n"));
}

void tst_CorvaServer::badInputKeepsServing_data()
{
    QTest::addColumn<QByteArray>("garbage");
    QTest::newRow("binary") << QByteArray("\x01\x02\xff\xfe>\x80 \x7f\x1b[2J\n", 13);
    // The length of 35 keeps the part after the NUL in the test data; a plain C string would end
    // after "Help".
    QTest::newRow("NUL") << QByteArray("cli>qVorex Help\0cli>qVorex Nothing\n", 35);
    QTest::newRow("not messages") << QByteArray("no arrow\nA>B\n\n\r\n");
    // Far over 4000 bytes, so the server answers with a refusal, which the reading loop has to
    // skip.
    QTest::newRow("long line to the node") << "cli>qVorex SetBaseName " + QByteArray(50000, 'z') + '\n';
    QTest::newRow("no LF for a long time") << QByteArray(300000, 'q') + '\n';
    QByteArray flood;
    for (int i = 0; i < 20000; ++i)
        flood += "cli>qVorex @Reply " + QByteArray::number(i) + '\n';
    QTest::newRow("flood of replies") << flood;
}

void tst_CorvaServer::badInputKeepsServing()
{
    QFETCH(QByteArray, garbage);
    auto c = client();
    QVERIFY(c);
    c->socket.write(garbage);
    c->socket.write("cli>qVorex IsBusy\n");
    QByteArray line;
    QDeadlineTimer deadline(20000);
    // Help answers provoked by the garbage may come first; the IsBusy answer must follow.
    while (line != "qVorex>cli @IsBusy 0\n" && !deadline.hasExpired()) {
        line = waitLine(&c->socket, 20000);
        if (line.isEmpty())
            break;
    }
    QCOMPARE(line, QByteArray("qVorex>cli @IsBusy 0\n"));
    QCOMPARE(server->state(), QProcess::Running);
}

// The codes are 0 for an answer, 1 for an answer that starts with "Er:" and 2 when there was no
// answer to print. The printed text comes without the "qVorex>cli2 @Word" in front.
void tst_CorvaServer::cliRequests_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("Help") << QStringList{"qVorex", "Help", "GetExt"} << 0
                          << QByteArray("GetExt : Get extention of file name to save the image got from server\n");
    QTest::newRow("Help Snap") << QStringList{"qVorex", "Help", "Snap"} << 0
                               << QByteArray("Snap [exp time(msec)] [get Image After Snap (1/0)] : Get a snap shot "
                                             "image.\n [exp time] and [get image after snap] can be omitted. After "
                                             "snap, the number of frames are set to 1.\n");
    QTest::newRow("parameters") << QStringList{"qVorex", "SetExpTime", "100"} << 0 << QByteArray("Ok:\n");
    QTest::newRow("Er: answer") << QStringList{"qVorex", "getstate"} << 1 << QByteArray("Er: Undefined Command\n");
    QTest::newRow("offline") << QStringList{"nobody", "IsBusy"} << 1 << QByteArray("Er: nobody is not online\n");
    // init() connects nothing to AskGetExpTime, so the half second runs out.
    QTest::newRow("unanswered: time-out") << QStringList{"--timeout", "0.5", "qVorex", "GetExpTime"} << 2 << QByteArray();
    // The file holds the keys of qVorex while the tool logs in as cli2, so the server refuses it.
    QTest::newRow("wrong key file") << QStringList{"--key-file", "qVorex", "qVorex", "IsBusy"} << 2 << QByteArray();
    QTest::newRow("no key file") << QStringList{"--key-file", "absent", "qVorex", "IsBusy"} << 2 << QByteArray();
    // The line feed must not start a second message. The node receives Help with the unknown word
    // "cli2>qVorex", and the answer to that is empty, so just a line end is printed; a served
    // IsBusy would show up as "0".
    QTest::newRow("line feed in an argument stays one line") << QStringList{"qVorex", "Help\ncli2>qVorex", "IsBusy"}
                                                             << 0 << QByteArray("\n");
}

void tst_CorvaServer::cliRequests()
{
    QFETCH(QStringList, args);
    QByteArray out;
    QByteArray err;
    const int code = runCli(args, out, err);
    QTEST(code, "exitCode");
    QTEST(out, "out");
    // With code 2 nothing is on standard output, so standard error has to give the reason.
    if (code == 2)
        QVERIFY(!err.isEmpty());
    QVERIFY(!err.contains("secret"));
}

void tst_CorvaServer::cliReadsStandardInput()
{
    QByteArray out;
    QByteArray err;
    // The empty line is skipped. The "Er:" in the middle does not stop the run, but it makes the
    // exit code 1.
    const int code = runCli({}, out, err, "qVorex IsBusy\n\nqVorex getstate\nqVorex Help Restart\n");
    QCOMPARE(code, 1);
    QCOMPARE(out, QByteArray("0\nEr: Undefined Command\nRestart : Restart.\n"));
}

void tst_CorvaServer::cliListensToEvents()
{
    QProcess cli;
    cli.setWorkingDirectory(keyDir->path());
    cli.start(QStringLiteral(CORVA_CLI_PATH), {QStringLiteral("--port"), QString::number(port), QStringLiteral("--name"),
                                               QStringLiteral("cli2"), QStringLiteral("--listen"), QStringLiteral("qVorex")});
    QVERIFY(cli.waitForStarted(10000));
    // Events sent before the tool has subscribed are not for it; send until one is printed.
    QDeadlineTimer deadline(20000);
    while (!cli.canReadLine() && !deadline.hasExpired()) {
        // The node adds the "_" on the wire, and the tool prints the event without it.
        node->sendEvent(QStringLiteral("ChangedIsBusy 1"));
        QTest::qWait(50);
    }
    QCOMPARE(cli.readLine(), QByteArray("ChangedIsBusy 1\n"));
    // The tool listens until it is stopped, so the test ends it.
    cli.kill();
    cli.waitForFinished(5000);
}

// An empty toOlder marks the row in which the older session must not notice anything. Otherwise a
// wrong key would be enough to push a node offline.
void tst_CorvaServer::newerLoginReplacesOlder_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QByteArray>("ack");
    QTest::addColumn<QByteArray>("toOlder");
    QTest::newRow("right key: the older session gives way")
        << KeyFile::parse(CliKeys) << QByteArray("Ok: Logged in as cli\n")
        << QByteArray("Er: Replaced by a newer login of cli\n");
    QTest::newRow("wrong key: the older session stays") << QStringList{QStringLiteral("guessed")}
                                                        << QByteArray("Er: Login refused\n") << QByteArray();
}

void tst_CorvaServer::newerLoginReplacesOlder()
{
    QFETCH(QStringList, keys);
    QFETCH(QByteArray, ack);
    QFETCH(QByteArray, toOlder);
    auto older = client();
    QVERIFY(older);
    QSignalSpy olderClosed(&older->socket, &QTcpSocket::disconnected);
    RawClient newer;
    // The result is not used, because one row expects a refusal; the comparison of ack covers
    // both.
    newer.login(port, QStringLiteral("cli"), keys);
    QCOMPARE(newer.ack, ack);
    // The session that should own the name now; the checks at the end are the same for both rows.
    RawClient *const holder = toOlder.isEmpty() ? older.get() : &newer;
    if (!toOlder.isEmpty()) {
        QCOMPARE(waitLine(&older->socket), toOlder);
        QVERIFY(olderClosed.count() > 0 || olderClosed.wait(10000));
        // The notice is the last thing the older session gets before the close.
        QCOMPARE(older->socket.bytesAvailable(), qint64(0));
    }
    // The name appears once in the list, so there are not two sessions under it.
    QCOMPARE(holder->ask("cli>System Nodes\n"), QByteArray("System>cli @Nodes cli qVorex\n"));
    QCOMPARE(holder->ask("cli>qVorex IsBusy\n"), QByteArray("qVorex>cli @IsBusy 0\n"));
}

void tst_CorvaServer::restartedNodeTakesItsNameBack()
{
    // The node of init() stands for a process that hangs: a new one logs in under its name.
    QSignalSpy olderDown(node.get(), &Corva::disConnected);
    Corva restarted(QStringLiteral("127.0.0.1"), QString::number(port), keyDir->filePath(QStringLiteral("qVorex")),
                    QStringLiteral("qVorex"));
    // The node of init() answers "0", so the "1" at the end shows that requests go to the new one.
    connect(&restarted, &Corva::AskIsBusy, &restarted, [&restarted](const SMsg &m) { restarted.answer(m, QStringLiteral("1")); });
    QSignalSpy ready(&restarted, &Corva::ready);
    restarted.start();
    QVERIFY(ready.wait(10000));
    // The older node may have gone down while ready was being waited for, so the count is checked
    // first.
    QVERIFY(olderDown.count() > 0 || olderDown.wait(10000));
    auto c = client();
    QVERIFY(c);
    QCOMPARE(c->ask("cli>qVorex IsBusy\n"), QByteArray("qVorex>cli @IsBusy 1\n"));
}

void tst_CorvaServer::keepAliveOnServerConnections()
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.exists())
        QSKIP("no /proc/net/tcp to read the server's timers from");
    auto c = client();
    QVERIFY(c);
    // The server's end of this connection: local port = server port, remote port = ours.
    const QString local = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    // On loopback both ends of the connection are in the table with their addresses exchanged.
    // Comparing local and remote in this order picks the server's row.
    const QString remote = QStringLiteral("0100007F:%1").arg(c->socket.localPort(), 4, 16, QLatin1Char('0')).toUpper();
    QString timer;
    QDeadlineTimer deadline(5000);
    // Once the login lines are acknowledged an idle connection shows its keepalive timer (kind 2).
    while (!timer.startsWith(QLatin1String("02:")) && !deadline.hasExpired()) {
        QTest::qWait(50);
        // Opened anew for each try, so the current state of the timers is read.
        QVERIFY(table.open(QIODevice::ReadOnly));
        for (const QByteArray &row : table.readAll().split('\n')) {
            const QStringList f = QString::fromLatin1(row).simplified().split(QLatin1Char(' '));
            // After simplified() the fields are number, local address, remote address, state,
            // queues and, at index 5, the timer as "kind:time". Short rows, such as the empty last
            // one, are skipped.
            if (f.size() > 5 && f.at(1) == local && f.at(2) == remote)
                timer = f.at(5);
        }
        table.close();
    }
    QVERIFY2(timer.startsWith(QLatin1String("02:")), qPrintable(timer));
    // The first probe within minutes, not the system's two hours (the time is in 1/100 s).
    QVERIFY2(timer.mid(3).toLongLong(nullptr, 16) <= 300 * 100, qPrintable(timer));
}

// More names online than one line can carry: the answer lists those that fit, in order, then "...",
// and stays within the line length every client reads.
void tst_CorvaServer::nodesAnswerFitsOneLine()
{
    QStringList names;
    // Holds the connections open; a node whose client is destroyed would vanish from the list.
    std::vector<std::unique_ptr<RawClient>> nodes;
    // Names of 64 characters, the longest a node may have.
    for (int i = 0; i < 75; ++i) {
        // "n" and two digits make 3 characters, and 61 times "x" fill up to 64. The two digits
        // keep the order by name equal to the order of creation.
        names << QStringLiteral("n%1").arg(i, 2, 10, QLatin1Char('0')) + QString(61, QLatin1Char('x'));
        QVERIFY(writeFile(keyDir->filePath(names.last() + QStringLiteral(".key")), CliKeys));
        nodes.push_back(client(names.last()));
        QVERIFY(nodes.back());
    }
    auto asker = client(QStringLiteral("other"));
    QVERIFY(asker);
    const QByteArray line = asker->ask("other>System Nodes\n");
    QVERIFY2(line.size() <= 4000, qPrintable(QString::number(line.size())));
    QVERIFY2(line.startsWith("System>other @Nodes n00") && line.endsWith(" ...\n"), line.left(80).constData());
    // "System>other @Nodes " takes 20 bytes and " ...\n" takes 5, so the names are what is left
    // after removing 25. The size checks around this allow just 61 names: 20 + 61 * 64 + 60 blanks
    // + 5 = 3989 bytes.
    QStringList listed = QString::fromLatin1(line.mid(20, line.size() - 25)).split(QLatin1Char(' '));
    QVERIFY(listed.size() > 30 && listed.size() < names.size());
    // The names listed must be the first ones without a gap, not a choice of those that happen to
    // fit.
    QCOMPARE(listed, names.mid(0, listed.size()));
    // One name fewer would leave room for no more than the "..." already there.
    QVERIFY(line.size() + names.at(listed.size()).size() + 1 > 4000);
}

void tst_CorvaServer::idleConnectionsDoNotLockOutNodes()
{
    // More connections that never log in than the server would ever hold in all, opened in
    // batches so the system's queue of connections not yet accepted does not overflow.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // A connection is settled once the server has either sent its challenge or closed it. Until
    // then it may still be in the system's queue.
    const auto settled = [&idle] {
        return std::all_of(idle.begin(), idle.end(), [](const std::unique_ptr<QTcpSocket> &s) {
            return s->state() == QAbstractSocket::UnconnectedState || s->canReadLine();
        });
    };
    // 11 batches of 100 make 1100 connections that stay silent after the challenge.
    for (int batch = 0; batch < 11; ++batch) {
        for (int i = 0; i < 100; ++i) {
            idle.push_back(std::make_unique<QTcpSocket>());
            idle.back()->connectToHost(QHostAddress::LocalHost, port);
        }
        QDeadlineTimer deadline(10000);
        while (!settled() && !deadline.hasExpired())
            QTest::qWait(5);
        QVERIFY(settled());
    }
    auto late = client(QStringLiteral("other"));
    QVERIFY(late);
    // Connections without a login have no name and do not appear in the list.
    QCOMPARE(late->ask("other>System Nodes\n"), QByteArray("System>other @Nodes other qVorex\n"));
    // The waiting connections from this address are held to a bounded number.
    QTest::qWait(200);
    // Counts the sockets the server has left open; the short wait before it lets pending closes
    // arrive.
    const auto open = std::count_if(idle.begin(), idle.end(), [](const std::unique_ptr<QTcpSocket> &s) {
        return s->state() == QAbstractSocket::ConnectedState;
    });
    QVERIFY2(open <= 128, qPrintable(QString::number(open)));
}

void tst_CorvaServer::nonAsciiKeysLogIn_data()
{
    QTest::addColumn<bool>("viaCli");
    QTest::newRow("node") << false;
    QTest::newRow("corva-cli") << true;
}

void tst_CorvaServer::nonAsciiKeysLogIn()
{
    QFETCH(bool, viaCli);
    // The keys hold letters outside ASCII, so the login works only if both sides turn the same
    // characters into the same bytes.
    const QString keys = QStringLiteral("schl\u00fcssel-eins\nschl\u00fcssel-zwei\nstra\u00dfe\n");
    const QByteArray bytes = keys.toLocal8Bit();
    // In a locale such as plain C the letters are lost on the way to bytes and back, and the row
    // would say nothing about the login.
    if (QString::fromLocal8Bit(bytes) != keys)
        QSKIP("the local encoding cannot hold the key");
    QVERIFY(writeFile(keyDir->filePath(QStringLiteral("umlaut.key")), bytes));
    if (viaCli) {
        QByteArray out;
        QByteArray err;
        // The later --name replaces cli2, so the tool uses umlaut.key from its working directory.
        QCOMPARE(runCli({QStringLiteral("--name"), QStringLiteral("umlaut"), QStringLiteral("qVorex"),
                         QStringLiteral("IsBusy")},
                        out, err),
                 0);
        QCOMPARE(out, QByteArray("0\n"));
        return;
    }
    // A second node next to the one of init(). The request at the end goes to umlaut, which shows
    // that it is really online under that name.
    Corva umlaut(QStringLiteral("127.0.0.1"), QString::number(port), keyDir->filePath(QStringLiteral("umlaut")),
                 QStringLiteral("umlaut"));
    connect(&umlaut, &Corva::AskIsBusy, &umlaut, [&umlaut](const SMsg &m) { umlaut.answer(m, QStringLiteral("0")); });
    QSignalSpy ready(&umlaut, &Corva::ready);
    umlaut.start();
    QVERIFY(ready.wait(10000));
    auto c = client();
    QVERIFY(c);
    QCOMPARE(c->ask("cli>umlaut IsBusy\n"), QByteArray("umlaut>cli @IsBusy 0\n"));
}

// A line without sender and receiver is passed on as a further line of the message before it, as
// the second line of Help Snap is. These rows put something between the two lines and expect the
// second to be dropped.
void tst_CorvaServer::continuationOnlyRightAfterItsMessage_data()
{
    QTest::addColumn<QString>("between");
    QTest::addColumn<bool>("delivered");
    QTest::newRow("right after its message") << QStringLiteral("nothing") << true;
    QTest::newRow("after the receiver's own answer") << QStringLiteral("answer") << false;
    QTest::newRow("after a message to another node") << QStringLiteral("elsewhere") << false;
    QTest::newRow("to a newer session of the receiver") << QStringLiteral("relogin") << false;
}

void tst_CorvaServer::continuationOnlyRightAfterItsMessage()
{
    QFETCH(QString, between);
    QFETCH(bool, delivered);
    auto sender = client(QStringLiteral("other"));
    auto receiver = client(QStringLiteral("cli"));
    QVERIFY(sender && receiver);
    sender->socket.write("other>cli Hi\n");
    // The receiver has the message, so the server now knows where a further line from the sender
    // would belong.
    QCOMPARE(waitLine(&receiver->socket), QByteArray("other>cli Hi\n"));
    if (between == QLatin1String("answer")) {
        // The last line the receiver gets is now from qVorex. A further line from the sender would
        // look like a part of that answer.
        QCOMPARE(receiver->ask("cli>qVorex IsBusy\n"), QByteArray("qVorex>cli @IsBusy 0\n"));
    } else if (between == QLatin1String("elsewhere")) {
        // The sender's latest message went to qVorex, so its next bare line no longer belongs to
        // cli.
        QCOMPARE(sender->ask("other>qVorex IsBusy\n"), QByteArray("qVorex>other @IsBusy 0\n"));
    } else if (between == QLatin1String("relogin")) {
        receiver.reset();
        auto watcher = client(QStringLiteral("cli2"));
        QVERIFY(watcher);
        QDeadlineTimer deadline(10000);
        // Waits until cli is gone from the list, so the new login starts a session of its own
        // instead of replacing one that is still online.
        while (watcher->ask("cli2>System Nodes\n") != "System>cli2 @Nodes cli2 other qVorex\n" && !deadline.hasExpired())
            QTest::qWait(20);
        receiver = client(QStringLiteral("cli"));
        QVERIFY(receiver);
    }
    sender->socket.write("Er: injected\n");
    // The server takes a connection's lines in order: once this is answered the line above is routed.
    QCOMPARE(sender->ask("other>System Help\n"), QByteArray("System>other @Help Help Listen Unlisten Nodes\n"));
    if (delivered)
        QCOMPARE(waitLine(&receiver->socket), QByteArray("Er: injected\n"));
    // If the line was dropped, this answer is the first thing the receiver reads; a line delivered
    // by mistake would come back in its place.
    QCOMPARE(receiver->ask("cli>qVorex IsBusy\n"), QByteArray("qVorex>cli @IsBusy 0\n"));
}

void tst_CorvaServer::cliAnswersOnlyFromTheAnsweringNode()
{
    // Another node keeps writing lines that are not messages, each now and then right after a
    // message to the tool; none of them may become part of an answer.
    auto intruder = client(QStringLiteral("other"));
    QVERIFY(intruder);
    QTimer flood;
    int tick = 0;
    // Every third tick sends a real message to the tool with the bare line right behind it, the
    // case in which the server does pass such a line on. The tool itself has to keep it apart from
    // the answers.
    connect(&flood, &QTimer::timeout, &flood, [&] {
        intruder->socket.write(tick++ % 3 == 0 ? "other>cli2 Hi\nEr: injected\n" : "Er: injected\n");
    });
    flood.start(1);
    const QByteArray snapHelp = "Snap [exp time(msec)] [get Image After Snap (1/0)] : Get a snap shot image.\n [exp "
                                "time] and [get image after snap] can be omitted. After snap, the number of frames are "
                                "set to 1.\n";
    QByteArray input;
    QByteArray expected;
    // One request in ten is Help Snap, 15 of 150, whose answer really has a second line. The tool
    // must keep that line while it drops the intruder's.
    for (int i = 0; i < 150; ++i) {
        input += i % 10 == 9 ? "qVorex Help Snap\n" : "qVorex IsBusy\n";
        expected += i % 10 == 9 ? snapHelp : QByteArray("0\n");
    }
    QByteArray out;
    QByteArray err;
    // runCli() waits with the event loop, so the timer fires and the node answers while the tool
    // is running.
    const int code = runCli({}, out, err, input);
    flood.stop();
    // Makes sure that the intruder was really writing during the run; otherwise the exact output
    // would prove little.
    QVERIFY(tick > 10);
    QCOMPARE(code, 0);
    QCOMPARE(out, expected);
}

void tst_CorvaServer::longLinesRefusedWhole_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QByteArray>("toSender");
    QTest::addColumn<int>("baseNameLength"); // of a SetBaseName the node received; -1: none
    const QByteArray request = "cli>qVorex SetBaseName ";
    const QByteArray refused = " Er: Line longer than 4000 bytes refused\n";
    // The line feed does not count towards the 4000. The request has 23 bytes before its
    // parameter, so 3977 letters reach the limit exactly.
    QTest::newRow("4000 bytes: delivered") << request + QByteArray(4000 - request.size(), 'z') + '\n' << QByteArray()
                                           << 4000 - request.size();
    // One byte more and the whole line is refused. The answer comes in the name of the receiver,
    // so the sender can match it to its request.
    QTest::newRow("4001 bytes: refused") << request + QByteArray(4001 - request.size(), 'z') + '\n'
                                         << "qVorex>cli @SetBaseName" + refused << -1;
    // The carriage return counts as byte 4000 but is not part of the parameter, which has 3976
    // letters.
    QTest::newRow("CR LF ends the line") << request + QByteArray(3999 - request.size(), 'z') + "\r\n" << QByteArray()
                                         << 3999 - request.size();
    const QByteArray raw = "cli>qVorex Raw ";
    // The text after the first 4000 bytes is a complete request. A server that cut lines there, as
    // the node does in its own reading, would pass it on as a message.
    QTest::newRow("tail that looks like a message") << raw + QByteArray(4000 - raw.size(), 'x') + "cli>qVorex SetBaseName tail\n"
                                                    << "qVorex>cli @Raw" + refused << -1;
    // There is no receiver whose name could be used, so System answers, with "Line" in place of a
    // command.
    QTest::newRow("not a message") << QByteArray(9000, 'w') + '\n' << "System>cli @Line" + refused << -1;
    QTest::newRow("event") << "cli>System _Changed " + QByteArray(5000, '1') + '\n' << "System>cli @_Changed" + refused << -1;
}

void tst_CorvaServer::longLinesRefusedWhole()
{
    QFETCH(QByteArray, line);
    QFETCH(QByteArray, toSender);
    QFETCH(int, baseNameLength);
    QSignalSpy baseName(node.get(), &Corva::AskSetBaseName);
    QSignalSpy raw(node.get(), &Corva::AskRaw);
    auto c = client();
    QVERIFY(c);
    // Written in pieces, as a slow sender would.
    for (int at = 0; at < line.size(); at += 1500) {
        c->socket.write(line.mid(at, 1500));
        QTest::qWait(5);
    }
    QByteArray got;
    // Collects what comes before the IsBusy answer. The server takes the lines in order, so this
    // is all that the long line has brought to its sender.
    for (QByteArray next = c->ask("cli>qVorex IsBusy\n"); next != "qVorex>cli @IsBusy 0\n";
         next = waitLine(&c->socket)) {
        QVERIFY2(!next.isEmpty(), got.left(200).constData());
        got += next;
    }
    QCOMPARE(got, toSender);
    QCOMPARE(raw.count(), 0);
    // A refused line must not reach the node even in part, neither cut short nor as its tail.
    QCOMPARE(baseName.count(), baseNameLength < 0 ? 0 : 1);
    if (baseNameLength >= 0)
        QCOMPARE(baseName.at(0).at(0).value<SMsg>().prm.size(), baseNameLength);
}

void tst_CorvaServer::quickRequestNotHeldBehindSlowOne()
{
    // A node in its own thread, so the clients here can wait without an event loop and time
    // their answers closely: IsBusy is answered at once, Snap 200 ms late.
    QVERIFY(writeFile(keyDir->filePath(QStringLiteral("busy.key")), NodeKeys));
    QThread thread;
    // Created without a parent, since an object with one cannot be moved to another thread.
    auto *busy = new Corva(QStringLiteral("127.0.0.1"), QString::number(port), keyDir->filePath(QStringLiteral("busy")),
                           QStringLiteral("busy"));
    busy->moveToThread(&thread);
    // The thread deletes the node when it ends, so the node must not be touched from here after
    // that.
    connect(&thread, &QThread::finished, busy, &QObject::deleteLater);
    connect(busy, &Corva::AskIsBusy, busy, [busy](const SMsg &m) { busy->answer(m, QStringLiteral("0")); });
    connect(busy, &Corva::AskSnap, busy, [busy](const SMsg &m) {
        // The message is copied into the lambda because the reference ends with the handler, long
        // before the 200 ms are over.
        QTimer::singleShot(200, busy, [busy, m] { busy->answer(m, QStringLiteral("Ok:")); });
    });
    // Written in the node's thread and read in this one, hence atomic.
    std::atomic<bool> ready{false};
    connect(busy, &Corva::ready, busy, [&ready] { ready = true; });
    thread.start();
    // start() has to run in the node's own thread, as its socket belongs there, so the call is
    // queued to that thread's event loop.
    QMetaObject::invokeMethod(busy, [busy] { busy->start(); }, Qt::QueuedConnection);
    // A failed check leaves the function early, and destroying a thread that still runs would
    // abort the program. The guard stops it on each way out.
    const auto cleanUp = qScopeGuard([&thread] {
        thread.quit();
        thread.wait();
    });
    QDeadlineTimer deadline(10000);
    while (!ready && !deadline.hasExpired())
        QThread::msleep(5);
    QVERIFY(ready);

    auto slow = client(QStringLiteral("cli"));
    QVERIFY(slow);
    BusClient quick;
    QString error;
    QVERIFY2(quick.login(QStringLiteral("127.0.0.1"), port, QStringLiteral("other"), KeyFile::parse(CliKeys),
                         QDeadlineTimer(10000), error), qPrintable(error));
    QString text;
    std::vector<qint64> micros;
    // An odd number of rounds, so the sorted list has a real middle: index 3 of 7.
    for (int round = 0; round < 7; ++round) {
        // Quick exchanges first: the node's system then acknowledges lazily, as for a busy node.
        for (int i = 0; i < 3; ++i)
            QVERIFY2(quick.request(QStringLiteral("busy"), QStringLiteral("IsBusy"), QString(), QDeadlineTimer(5000),
                                   text, error), qPrintable(error));
        slow->socket.write("cli>busy Snap\n");
        // Nothing runs the event loop between here and the timing, so the line is pushed out at
        // once instead of waiting in the socket's buffer.
        QVERIFY(slow->socket.flush());
        QThread::msleep(3); // the Snap line is at the node, its acknowledgement not yet due
        QElapsedTimer clock;
        clock.start();
        QVERIFY2(quick.request(QStringLiteral("busy"), QStringLiteral("IsBusy"), QString(), QDeadlineTimer(5000), text,
                               error), qPrintable(error));
        micros.push_back(clock.nsecsElapsed() / 1000);
        QCOMPARE(text, QStringLiteral("0"));
        // Reads the late answer, so that no Snap is open when the next round begins.
        QCOMPARE(waitLine(&slow->socket), QByteArray("busy>cli @Snap Ok:\n"));
    }
    // A generous bound on the median: held back behind the Snap line it takes 35-60 ms, sent at
    // once well under 1 ms.
    std::sort(micros.begin(), micros.end());
    // The median is used, so up to three slow rounds on a busy machine do not fail the test.
    QVERIFY2(micros.at(micros.size() / 2) < 15000, qPrintable(QString::number(micros.at(micros.size() / 2))));
}

void tst_CorvaServer::cliTellsItWasReplaced()
{
    QProcess cli;
    cli.setWorkingDirectory(keyDir->path());
    QSignalSpy finished(&cli, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    cli.start(QStringLiteral(CORVA_CLI_PATH), {QStringLiteral("--port"), QString::number(port), QStringLiteral("--name"),
                                               QStringLiteral("cli2"), QStringLiteral("--listen"), QStringLiteral("qVorex")});
    QVERIFY(cli.waitForStarted(10000));
    auto watcher = client();
    QVERIFY(watcher);
    QDeadlineTimer deadline(10000);
    // The tool must be online first, or the login as cli2 further down would replace nobody.
    while (watcher->ask("cli>System Nodes\n") != "System>cli @Nodes cli cli2 qVorex\n" && !deadline.hasExpired())
        QTest::qWait(20);
    // The same words from another node do not end it.
    watcher->socket.write("cli>cli2 Hi\nEr: Replaced by a newer login of cli2\n");
    // It has to keep running: a server notice comes without a message before it, while these words
    // follow one from cli.
    QVERIFY(!finished.wait(300));
    auto newer = client(QStringLiteral("cli2"));
    QVERIFY(newer);
    // The tool may end while the new client is still logging in, so the recorded count is tested
    // before waiting.
    QVERIFY(finished.count() > 0 || finished.wait(10000));
    QCOMPARE(cli.exitCode(), 2);
    QCOMPARE(cli.readAllStandardError(),
             QByteArray("corva-cli: connection closed by the bus server: Er: Replaced by a newer login of cli2\n"));
}

void tst_CorvaServer::keysNeverPrinted()
{
    auto c = client();
    QVERIFY(c);
    RawClient wrong;
    // The wrong key contains "secret" too, so a log that quotes refused login lines would be found
    // by the same search.
    QVERIFY(!wrong.login(port, QStringLiteral("other"), {QStringLiteral("guessed-secret")}));
    // Ends the server and collects its whole log in serverErr. The later call by the test
    // framework then finds nothing left to do.
    cleanup();
    // These two checks show that both logins were logged at all; without them an empty log would
    // pass the search for keys.
    QVERIFY(serverErr.contains("cli online"));
    QVERIFY(serverErr.contains("login of other from 127.0.0.1 refused"));
    QVERIFY2(!serverErr.contains("secret"), serverErr.constData());
}

QTEST_GUILESS_MAIN(tst_CorvaServer)
#include "tst_corvaserver.moc"
