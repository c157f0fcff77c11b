// The real corva-server with a Corva node and clients over loopback: answers and events byte for
// byte, refused logins and senders, reconnection after the server drops the node, and corva-cli.
#include "BusTestUtil.h"
#include "Corva.h"
#include "KeyFile.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QByteArray NodeKeys = "node-secret-one\nnode-secret-two\nnode-secret-three\n";
const QByteArray CliKeys = "cli-secret-a\ncli-secret-b\n";

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// A raw connection logged in by hand, to see the server's bytes exactly.
struct RawClient
{
    QTcpSocket socket;
    QByteArray ack;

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
    QByteArray ask(const QByteArray &line)
    {
        socket.write(line);
        return waitLine(&socket);
    }
};

} // namespace

class tst_CorvaServer : public QObject
{
    Q_OBJECT

private slots:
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
    void secondNodeWithSameNameRefused();
    void forgedSenderRefused();
    void reconnectAfterServerDropsNode();
    void nonReadingListenerIsDropped();
    void badInputKeepsServing_data();
    void badInputKeepsServing();
    void cliRequests_data();
    void cliRequests();
    void cliReadsStandardInput();
    void cliListensToEvents();
    void keysNeverPrinted();

private:
    bool startServer(quint16 port = 0);
    bool startNode();
    std::unique_ptr<RawClient> client(const QString &name = QStringLiteral("cli"));
    int runCli(const QStringList &args, QByteArray &out, QByteArray &err, const QByteArray &input = QByteArray());

    std::unique_ptr<QTemporaryDir> keyDir;
    std::unique_ptr<QProcess> server;
    std::unique_ptr<Corva> node;
    QByteArray serverErr;
    quint16 port = 0;
};

bool tst_CorvaServer::startServer(quint16 wantedPort)
{
    server = std::make_unique<QProcess>();
    server->setProcessChannelMode(QProcess::SeparateChannels);
    server->start(QStringLiteral(CORVA_SERVER_PATH),
                  {QStringLiteral("--port"), QString::number(wantedPort), QStringLiteral("--keys"), keyDir->path()});
    if (!server->waitForStarted(10000))
        return false;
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

bool tst_CorvaServer::startNode()
{
    node = std::make_unique<Corva>(QStringLiteral("127.0.0.1"), QString::number(port),
                                   keyDir->filePath(QStringLiteral("qVorex")), QStringLiteral("qVorex"));
    QSignalSpy ready(node.get(), &Corva::ready);
    node->start();
    return ready.wait(10000);
}

std::unique_ptr<RawClient> tst_CorvaServer::client(const QString &name)
{
    auto c = std::make_unique<RawClient>();
    if (!c->login(port, name, KeyFile::parse(CliKeys)))
        return nullptr;
    return c;
}

int tst_CorvaServer::runCli(const QStringList &args, QByteArray &out, QByteArray &err, const QByteArray &input)
{
    QProcess cli;
    cli.setWorkingDirectory(keyDir->path());
    QSignalSpy finished(&cli, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    cli.start(QStringLiteral(CORVA_CLI_PATH), QStringList{QStringLiteral("--port"), QString::number(port),
                                                          QStringLiteral("--name"), QStringLiteral("cli2")} + args);
    if (!cli.waitForStarted(10000))
        return -1;
    cli.write(input);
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
    connect(node.get(), &Corva::AskIsBusy, node.get(), [this](const SMsg &m) { node->answer(m, QStringLiteral("0")); });
    connect(node.get(), &Corva::AskSetExpTime, node.get(), [this](const SMsg &m) { node->answer(m, QStringLiteral("Ok:")); });
}

void tst_CorvaServer::cleanup()
{
    node.reset();
    if (server) {
        server->kill();
        server->waitForFinished(5000);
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
    QTest::newRow("sub-names kept") << QByteArray("cli.ui>qVorex.det  SetExpTime   100\n")
                                    << QByteArray("qVorex.det>cli.ui @SetExpTime Ok:\n");
    QTest::newRow("answered by the node's slot") << QByteArray("cli>qVorex IsBusy\n") << QByteArray("qVorex>cli @IsBusy 0\n");
    QTest::newRow("undefined") << QByteArray("cli>qVorex getstate\n") << QByteArray("qVorex>cli @getstate Er: Undefined Command\n");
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
    QCOMPARE(listener->ask("cli>System Listen qVorex\n"), QByteArray("System>cli @Listen Ok:\n"));
    node->sendEvent(QStringLiteral("ChangedIsBusy 1"));
    QCOMPARE(waitLine(&listener->socket), QByteArray("qVorex>System _ChangedIsBusy 1\n"));
    // The bystander's first line after its own request is that request's answer: no event came to it.
    QCOMPARE(bystander->ask("other>qVorex IsBusy\n"), QByteArray("qVorex>other @IsBusy 0\n"));

    QCOMPARE(listener->ask("cli>System Unlisten qVorex\n"), QByteArray("System>cli @Unlisten Ok:\n"));
    node->sendEvent(QStringLiteral("ChangedIsBusy 0"));
    QCOMPARE(listener->ask("cli>qVorex IsBusy\n"), QByteArray("qVorex>cli @IsBusy 0\n"));
}

void tst_CorvaServer::systemNode_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("Nodes") << QByteArray("cli>System Nodes\n") << QByteArray("System>cli @Nodes cli qVorex\n");
    QTest::newRow("Help") << QByteArray("cli>System Help\n") << QByteArray("System>cli @Help Help Listen Unlisten Nodes\n");
    QTest::newRow("Listen without node") << QByteArray("cli>System Listen\n")
                                         << QByteArray("System>cli @Listen Er: Listen needs a node name\n");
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

void tst_CorvaServer::refusedLogins_data()
{
    QTest::addColumn<QByteArray>("loginLine");
    QTest::newRow("wrong key") << QByteArray("cli wrong-key\n");
    QTest::newRow("key of another index") << QByteArray("cli cli-secret-a cli-secret-b\n");
    QTest::newRow("no key") << QByteArray("cli\n");
    QTest::newRow("unknown node") << QByteArray("ghost cli-secret-a\n");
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
    QVERIFY(!waitLine(&socket).isEmpty());
    socket.write(loginLine);
    QCOMPARE(waitLine(&socket), QByteArray("Er: Login refused\n"));
    QVERIFY(socket.state() == QAbstractSocket::UnconnectedState || closed.wait(5000));
}

void tst_CorvaServer::secondNodeWithSameNameRefused()
{
    auto first = client();
    QVERIFY(first);
    RawClient second;
    QVERIFY(!second.login(port, QStringLiteral("cli"), KeyFile::parse(CliKeys)));
    QCOMPARE(second.ack, QByteArray("Er: cli is already online\n"));
    // The first one keeps its place.
    QCOMPARE(first->ask("cli>System Nodes\n"), QByteArray("System>cli @Nodes cli qVorex\n"));
}

void tst_CorvaServer::forgedSenderRefused()
{
    QSignalSpy busy(node.get(), &Corva::AskIsBusy);
    QSignalSpy state(node.get(), &Corva::AskGetState);
    auto c = client();
    QVERIFY(c);
    QCOMPARE(c->ask("other>qVorex IsBusy\n"), QByteArray("System>cli @IsBusy Er: Sender must be cli\n"));
    QCOMPARE(c->ask("qVorex.x>qVorex IsBusy\n"), QByteArray("System>cli @IsBusy Er: Sender must be cli\n"));
    QCOMPARE(c->ask("clix>qVorex _Forged 1\n"), QByteArray("System>cli @_Forged Er: Sender must be cli\n"));
    c->socket.write("cli>qVorex GetState\n");
    QVERIFY(state.wait(5000));
    QCOMPARE(busy.count(), 0);
}

void tst_CorvaServer::reconnectAfterServerDropsNode()
{
    QSignalSpy down(node.get(), &Corva::disConnected);
    const quint16 oldPort = port;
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
    QCOMPARE(c->ask("cli>qVorex IsBusy\n"), QByteArray("qVorex>cli @IsBusy 0\n"));
}

void tst_CorvaServer::nonReadingListenerIsDropped()
{
    // A node that stops reading must not make the server buffer its lines without end.
    auto stuck = client();
    QVERIFY(stuck);
    QCOMPARE(stuck->ask("cli>System Listen qVorex\n"), QByteArray("System>cli @Listen Ok:\n"));
    stuck->socket.setReadBufferSize(1);
    auto other = client(QStringLiteral("other"));
    QVERIFY(other);
    const QString text = QStringLiteral("Big ") + QString(3900, QLatin1Char('e'));
    QByteArray nodes;
    // At most about 64 MB of events; the server drops the stuck node long before.
    for (int round = 0; round < 256 && nodes != "System>other @Nodes other qVorex\n"; ++round) {
        for (int i = 0; i < 64; ++i)
            node->sendEvent(text);
        nodes = other->ask("other>System Nodes\n");
    }
    QCOMPARE(nodes, QByteArray("System>other @Nodes other qVorex\n"));
    QCOMPARE(other->ask("other>qVorex IsBusy\n"), QByteArray("qVorex>other @IsBusy 0\n"));
}

void tst_CorvaServer::badInputKeepsServing_data()
{
    QTest::addColumn<QByteArray>("garbage");
    QTest::newRow("binary") << QByteArray("\x01\x02\xff\xfe>\x80 \x7f\x1b[2J\n", 13);
    QTest::newRow("NUL") << QByteArray("cli>qVorex Help\0cli>qVorex Nothing\n", 35);
    QTest::newRow("not messages") << QByteArray("no arrow\nA>B\n\n\r\n");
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
    QTest::newRow("unanswered: time-out") << QStringList{"--timeout", "0.5", "qVorex", "GetExpTime"} << 2 << QByteArray();
    QTest::newRow("wrong key file") << QStringList{"--key-file", "qVorex", "qVorex", "IsBusy"} << 2 << QByteArray();
    QTest::newRow("no key file") << QStringList{"--key-file", "absent", "qVorex", "IsBusy"} << 2 << QByteArray();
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
    if (code == 2)
        QVERIFY(!err.isEmpty());
    QVERIFY(!err.contains("secret"));
}

void tst_CorvaServer::cliReadsStandardInput()
{
    QByteArray out;
    QByteArray err;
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
        node->sendEvent(QStringLiteral("ChangedIsBusy 1"));
        QTest::qWait(50);
    }
    QCOMPARE(cli.readLine(), QByteArray("ChangedIsBusy 1\n"));
    cli.kill();
    cli.waitForFinished(5000);
}

void tst_CorvaServer::keysNeverPrinted()
{
    auto c = client();
    QVERIFY(c);
    RawClient wrong;
    QVERIFY(!wrong.login(port, QStringLiteral("other"), {QStringLiteral("guessed-secret")}));
    cleanup();
    QVERIFY(serverErr.contains("cli online"));
    QVERIFY(serverErr.contains("login of other from 127.0.0.1 refused"));
    QVERIFY2(!serverErr.contains("secret"), serverErr.constData());
}

QTEST_GUILESS_MAIN(tst_CorvaServer)
#include "tst_corvaserver.moc"
