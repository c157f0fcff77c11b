// The node client against a scripted server socket: login states, key selection, dispatch,
// Help, answers and events on the wire, reconnection and bad input.
#include "BusTestUtil.h"
#include "CmdTable.h"
#include "Corva.h"
#include "KeyFile.h"

#include <QLoggingCategory>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <memory>
#include <vector>

namespace {

// Log text of the current test row. init() empties it, captureMessages() appends to it, and the
// tests read it both for lines that must be there and for key text that must not.
QStringList debugLines;

// Takes the place of the current handler while a test runs. The message type is ignored, so a
// notice about a missing key file lands in the same list as the login trace.
void captureMessages(QtMsgType, const QMessageLogContext &, const QString &text)
{
    debugLines << text;
}

// One node and the server end of its connection.
class Fixture
{
public:
    // The order of steps counts: the key file has to exist before the node is built, because the
    // constructor reads it (keyCount() is already 3 before start()), and the server has to listen
    // before its port can be handed over. With writeKeyFile false the content is ignored and the
    // node finds no file.
    explicit Fixture(const QByteArray &keyFileContent = "first\nsecond\nthird\n", bool writeKeyFile = true)
    {
        if (writeKeyFile) {
            QFile file(dir.filePath(QStringLiteral("qVorex.key")));
            if (file.open(QIODevice::WriteOnly))
                file.write(keyFileContent);
        }
        // Port 0 lets the system choose a free port, so test programs running side by side do not
        // collide; serverPort() then gives the real number.
        server.listen(QHostAddress::LocalHost, 0);
        // The third argument is the key file's path without its ".key" ending, the fourth is the
        // name the node logs in with.
        node = std::make_unique<Corva>(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()),
                                       dir.filePath(QStringLiteral("qVorex")), QStringLiteral("qVorex"));
    }

    // Starts the node and returns the server side of its connection (null after the time-out).
    QTcpSocket *accept()
    {
        // start() or reConnect() has to be called before this; here the test just waits for the
        // connection to arrive. Server and node share one thread, so the wait must run the event
        // loop, or the node could not connect at all.
        QDeadlineTimer deadline(5000);
        while (!server.hasPendingConnections() && !deadline.hasExpired())
            QTest::qWait(2);
        // The socket is a child of the server, which deletes it, so nobody here frees peer. A
        // second accept() makes it point at the newer connection, which reconnectAfterDrop()
        // relies on.
        peer = server.nextPendingConnection();
        return peer;
    }

    // Logs the node in with a challenge and an acknowledgement; returns the login line.
    QByteArray login(const QByteArray &challenge = "7\n")
    {
        // The exchange has a fixed order: challenge from the server, "name key" from the node,
        // acknowledgement from the server, then ready. An empty result means that a step timed
        // out, so callers test isEmpty() or compare the whole line.
        node->start();
        if (!accept())
            return QByteArray();
        peer->write(challenge);
        const QByteArray line = waitLine(peer);
        // The spy is set up before the acknowledgement is written, so the signal cannot slip past
        // it.
        QSignalSpy ready(node.get(), &Corva::ready);
        peer->write("Ok\n");
        if (!ready.wait(5000))
            return QByteArray();
        return line;
    }

    // Members are destroyed in reverse order: first the node, then the server with its sockets,
    // and last the directory that holds the key file.
    QTemporaryDir dir;
    QTcpServer server;
    std::unique_ptr<Corva> node;
    QTcpSocket *peer = nullptr;
};

// One spy per request signal of the node, by signal name.
class AskSpies
{
public:
    explicit AskSpies(Corva *node)
    {
        // The signals are found through the meta-object, so a newly declared Ask signal is watched
        // without a change here. methodOffset() skips what QObject itself declares, and the name
        // test leaves out ready, Connected, replaced and the like.
        const QMetaObject *meta = node->metaObject();
        for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
            const QMetaMethod method = meta->method(i);
            if (method.methodType() == QMetaMethod::Signal && method.name().startsWith("Ask"))
                spies.emplace_back(QString::fromLatin1(method.name()), std::make_unique<QSignalSpy>(node, method));
        }
    }
    // Names of the signals emitted so far, one entry per emission.
    QStringList emitted() const
    {
        // The result follows the order of declaration in Corva, not the order of arrival: had
        // AskGetExt come before AskSetBaseName, AskSetBaseName would still be listed first. A
        // signal emitted twice gives two neighbouring entries.
        QStringList names;
        for (const auto &s : spies)
            for (int i = 0; i < s.second->count(); ++i)
                names << s.first;
        return names;
    }
    // Gives the argument of the earliest emission. For a signal that was not emitted a default
    // SMsg comes back, so check emitted() to tell the two cases apart.
    SMsg first(const QString &name) const
    {
        for (const auto &s : spies)
            if (s.first == name && !s.second->isEmpty())
                return s.second->first().first().value<SMsg>();
        return SMsg();
    }
    int size() const { return int(spies.size()); }

private:
    // The spies sit behind pointers because a QSignalSpy is a QObject and can be neither copied
    // nor moved when the vector grows.
    std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies;
};

} // namespace

// Some tests build a node that is not started and call it directly (ports, keys, dispatch); the
// others use Fixture and play the server by writing raw lines. To show that something did not
// happen, several of them send one more valid request and check that its effect is the first to be
// seen. Lines are handled in order, so this proves more than a short silence would.
class tst_Corva : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void portText_data();
    void portText();
    void keyFile();
    void keyFileModes_data();
    void keyFileModes();
    void keySelection_data();
    void keySelection();
    void declaredSignalOrder();

    void loginWritesSelectedKey_data();
    void loginWritesSelectedKey();
    void loginWithoutKeys();
    void challengeSplitOverTwoPackets();
    void requestWithAcknowledgementIsDiscarded();

    void dispatchEveryRow_data();
    void dispatchEveryRow();
    void answersOnTheWire_data();
    void answersOnTheWire();
    void repliesAndEventsNeverDispatched();
    void answerAndEventWritten();
    void nothingWrittenBeforeConnected();

    void reconnectAfterDrop();
    void connectWhileConnectedDoesNothing();
    void replacedByNewerLogin_data();
    void replacedByNewerLogin();
    void badInputThenGoodRequest_data();
    void badInputThenGoodRequest();
    void longLineIsCut();
    void loginTraceOnlyWhenAsked();
    void refusedLoginIsTold();

private:
    QtMessageHandler previousHandler = nullptr;
};

void tst_Corva::init()
{
    // init() runs before each data row, so lines left by an earlier row cannot satisfy a later
    // check. The login category is switched on because several tests read its "keys <count>
    // <challenge>" line.
    debugLines.clear();
    previousHandler = qInstallMessageHandler(captureMessages);
    QLoggingCategory::setFilterRules(QStringLiteral("qvorex.bus.login.debug=true"));
}

void tst_Corva::cleanup()
{
    qInstallMessageHandler(previousHandler);
}

// The login trace goes to the debug output only when its category is switched on.
void tst_Corva::loginTraceOnlyWhenAsked()
{
    // Drops the rule that init() set. The inner scope ends the node before the list is checked, so
    // lines logged during its destruction count as well.
    QLoggingCategory::setFilterRules(QString());
    {
        Fixture f;
        QCOMPARE(f.login("7\n"), QByteArray("qVorex second\n"));
        QCOMPARE(f.node->loginState(), Corva::Online);
    }
    QCOMPARE(debugLines, QStringList());
    // The same login with the rule back in force shows that the empty list above was not due to a
    // capture that failed: exactly one line, with 3 keys and challenge 7.
    QLoggingCategory::setFilterRules(QStringLiteral("qvorex.bus.login.debug=true"));
    Fixture f;
    QCOMPARE(f.login("7\n"), QByteArray("qVorex second\n"));
    QCOMPARE(debugLines, QStringList{"keys 3 7"});
}

// A refused login is not taken for an acknowledgement: no ready, the server's words told.
void tst_Corva::refusedLoginIsTold()
{
    Fixture f;
    // Both spies exist before the login starts, so a ready emitted at the wrong moment would be
    // counted too.
    QSignalSpy ready(f.node.get(), &Corva::ready);
    QSignalSpy problem(f.node.get(), &Corva::problem);
    f.node->start();
    QVERIFY(f.accept());
    f.peer->write("7\n");
    QCOMPARE(waitLine(f.peer), QByteArray("qVorex second\n"));
    // Compare challengeSplitOverTwoPackets(), where even "7" passes as an acknowledgement. A line
    // that starts with "Er:" at this stage must not.
    f.peer->write("Er: qVorex is already online\n");
    QVERIFY(problem.wait(5000));
    QCOMPARE(problem.first().first().toString(),
             QString("The Corva server refused the login as qVorex : Er: qVorex is already online"));
    // The state stays at AwaitAck after a refusal; it is the closing of the connection, seen next
    // from the server's end, that ends the attempt.
    QCOMPARE(f.node->loginState(), Corva::AwaitAck);
    QTRY_COMPARE_WITH_TIMEOUT(f.peer->state(), QAbstractSocket::UnconnectedState, 5000);
    // Counted after the connection is gone, so a late ready would still be caught.
    QCOMPARE(ready.count(), 0);
}

// 0x17A9 is 4096 + 7*256 + 10*16 + 9 = 6057, the same port as the decimal row. The prefix must be
// a small "0x", and text that is not a number gives 0.
void tst_Corva::portText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("hex") << "0x17A9" << 6057;
    QTest::newRow("hex lower") << "0x17a9" << 6057;
    QTest::newRow("decimal") << "6057" << 6057;
    QTest::newRow("upper X") << "0X17A9" << 0;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("bare prefix") << "0x" << 0;
}

void tst_Corva::portText()
{
    QFETCH(QString, text);
    QTEST(Corva::portFromText(text), "port");
    // The static conversion and the constructor must agree on the port. The node is not started,
    // so the host "h" is not contacted, and the key path just has to be one that does not exist.
    Corva node(QStringLiteral("h"), text, QStringLiteral("/nonexistent/none"), QStringLiteral("n"));
    QTEST(node.port(), "port");
}

void tst_Corva::keyFile()
{
    // Empty lines vanish and runs of blanks or tabs inside a line shrink to one blank, so "a  b\t
    // c \r" becomes "a b c". The last line counts even without a line feed.
    QCOMPARE(KeyFile::parse("\n  indented\n\na  b\t c \r\n\n last"), (QStringList{"indented", "a b c", "last"}));

    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("node"));
    // A missing file is no error for the constructor: the node exists with 0 keys, and the message
    // names the path with ".key" added to the base.
    Corva missing(QStringLiteral("h"), QStringLiteral("1"), base, QStringLiteral("n"));
    QCOMPARE(missing.keyCount(), 0);
    QVERIFY(debugLines.contains(QStringLiteral("Cannot open [%1.key]").arg(base)));

    QFile file(base + QStringLiteral(".key"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("k1\n\n   k2  \n");
    file.close();
    Corva present(QStringLiteral("h"), QStringLiteral("1"), base, QStringLiteral("n"));
    QCOMPARE(present.keyCount(), 2);
    // Challenge 1 with 2 keys gives index 1, the second key. The empty line between them takes up
    // no index.
    QCOMPARE(present.selectKey(1), QStringLiteral("k2"));
}

// A permission bit for the group or for others is enough for the warning, reading and writing
// alike; the two modes that give rights to the owner alone pass without one.
void tst_Corva::keyFileModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("warned");
    QTest::newRow("owner only") << 0600 << false;
    QTest::newRow("owner read only") << 0400 << false;
    QTest::newRow("readable by all") << 0644 << true;
    QTest::newRow("readable by the group") << 0640 << true;
    QTest::newRow("writable by others") << 0602 << true;
}

// A key file others may read is used, with a warning that names it and its mode, as for any secret.
void tst_Corva::keyFileModes()
{
    QFETCH(int, mode);
    QFETCH(bool, warned);
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("node"));
    const QString path = base + QStringLiteral(".key");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("k1\nk2\n");
    file.close();
    // The mode is set after the file is written and closed, since 0400 would not let an ordinary
    // owner open it for writing.
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
    debugLines.clear();
    Corva node(QStringLiteral("h"), QStringLiteral("1"), base, QStringLiteral("n"));
    // The keys are loaded in each row, whether or not there is a warning.
    QCOMPARE(node.keyCount(), 2);
    // Both values go into one arg() call, so a percent sign in the path is not taken for a
    // placeholder, and %2 is filled in at both places. The mode is printed in octal with four
    // digits: 0644 gives "644", padded to "0644".
    const QString warning = QStringLiteral("Permissions %1 for the key file %2 are too open: it holds login keys, keep it "
                                           "readable by its owner only (chmod 600 %2)")
                                .arg(QString::number(mode, 8).rightJustified(4, QLatin1Char('0')), path);
    QCOMPARE(node.keyFileWarning(), warned ? warning : QString());
    QCOMPARE(KeyFile::modeWarning(path), warned ? warning : QString());
    // The warning may name the file but must not quote what is in it.
    for (const QString &line : qAsConst(debugLines))
        QVERIFY(!line.contains(QLatin1String("k1")) && !line.contains(QLatin1String("k2")));
}

// The index is the size of the challenge without its sign, modulo the number of keys. With 3 keys,
// 7 gives 1, 8 gives 2, and -7 gives 1 as well, where a modulo that wraps negative numbers upwards
// would give 2.
void tst_Corva::keySelection_data()
{
    QTest::addColumn<QByteArray>("challengeLine");
    QTest::addColumn<qint64>("challenge");
    QTest::addColumn<int>("index");
    QTest::newRow("7 of 3") << QByteArray("7\n") << qint64(7) << 1;
    QTest::newRow("0") << QByteArray("0\n") << qint64(0) << 0;
    QTest::newRow("blanks around") << QByteArray("  \t8 \r\n") << qint64(8) << 2;
    QTest::newRow("not a number") << QByteArray("hello\n") << qint64(0) << 0;
    // A line that is not a number as a whole counts as 0; the leading 12 is not used.
    QTest::newRow("digits then text") << QByteArray("12ab\n") << qint64(0) << 0;
    QTest::newRow("negative") << QByteArray("-7\n") << qint64(-7) << 1;
    // The size of this value, 2^63, does not fit into a qint64, so simply negating it would
    // overflow. 2^63 modulo 3 is 2, the expected index.
    QTest::newRow("most negative") << QByteArray("-9223372036854775808\n") << qint64(-9223372036854775807LL - 1) << 2;
    // Twenty digits exceed the range of qint64, and the line is treated like text: challenge 0,
    // first key.
    QTest::newRow("too large") << QByteArray("99999999999999999999\n") << qint64(0) << 0;
}

void tst_Corva::keySelection()
{
    QFETCH(QByteArray, challengeLine);
    QFETCH(qint64, challenge);
    QFETCH(int, index);
    QCOMPARE(KeyFile::challengeOf(challengeLine), challenge);
    QCOMPARE(KeyFile::indexFor(3, challenge), index);
    // With no keys there is no valid index, hence -1 instead of a division by zero, and select()
    // turns that case into an empty key.
    QCOMPARE(KeyFile::indexFor(0, challenge), -1);
    QCOMPARE(KeyFile::select({}, challenge), QString());
}

void tst_Corva::declaredSignalOrder()
{
    // The exact names and their order as the meta-object lists them. Adding, renaming or moving a
    // signal in Corva means changing this list too, and a signal with a default argument would
    // show up twice.
    const QStringList expected = {
        "ready", "Connected", "disConnected", "AskHelp", "AskIsBusy", "AskGetState", "AskClearError", "AskRestart",
        "AskRaw", "AskSetExpTime", "AskGetExpTime", "AskSetExpInterval", "AskGetNumFrame", "AskSetNumFrame",
        "AskGetExpInterval", "AskSetTempImgPath", "AskGetTempImgPath", "AskSetBaseName", "AskGetBaseName",
        "AskSetCoreName", "AskGetCoreName", "AskSetExt", "AskGetExt", "AskSnap", "AskMonitor", "AskGetImage",
        "AskStartAcq", "AskStopAcq", "AskSetStorageMode", "AskGetStorageMode", "AskSetAcqMode", "AskGetAcqMode",
        "AskSetImageMode", "AskGetImageMode", "AskSetBinMode", "AskGetBinMode", "AskSetOutMode", "AskGetOutMode",
        "AskSetThSetup", "AskGetThSetup", "AskSetTime", "AskGetValue", "replaced", "problem"};
    QStringList signalNames;
    QStringList slotNames;
    const QMetaObject &meta = Corva::staticMetaObject;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod m = meta.method(i);
        (m.methodType() == QMetaMethod::Signal ? signalNames : slotNames) << QString::fromLatin1(m.name());
    }
    QCOMPARE(signalNames, expected);
    // Every method that is not a signal ends up in this list, so a new slot or invokable method
    // also fails the test until it is entered here.
    QCOMPARE(slotNames, (QStringList{"receive", "reConnect", "connected", "disconnected"}));
}

// The rows cover the same rule as keySelection(), but on the socket: 5 modulo 3 is 2, so " 5 \r\n"
// brings out the third key, and the trace shows the cleaned number.
void tst_Corva::loginWritesSelectedKey_data()
{
    QTest::addColumn<QByteArray>("challenge");
    QTest::addColumn<QByteArray>("loginLine");
    QTest::addColumn<QString>("debugLine");
    QTest::newRow("7") << QByteArray("7\n") << QByteArray("qVorex second\n") << "keys 3 7";
    QTest::newRow("0") << QByteArray("0\n") << QByteArray("qVorex first\n") << "keys 3 0";
    QTest::newRow("padded") << QByteArray(" 5 \r\n") << QByteArray("qVorex third\n") << "keys 3 5";
    QTest::newRow("text") << QByteArray("none\n") << QByteArray("qVorex first\n") << "keys 3 0";
    QTest::newRow("negative") << QByteArray("-4\n") << QByteArray("qVorex second\n") << "keys 3 -4";
}

void tst_Corva::loginWritesSelectedKey()
{
    QFETCH(QByteArray, challenge);
    Fixture f;
    QSignalSpy connectedSpy(f.node.get(), &Corva::Connected);
    QCOMPARE(f.node->linkState(), Corva::LinkDown);
    QCOMPARE(f.node->keyCount(), 3);
    f.node->start();
    QCOMPARE(f.node->linkState(), Corva::LinkPending);
    QCOMPARE(f.node->loginState(), Corva::AwaitChallenge);
    QVERIFY(f.accept());
    // The node may already have emitted Connected while accept() ran the event loop. Waiting alone
    // would then time out, so the count is looked at first.
    QVERIFY(connectedSpy.count() == 1 || connectedSpy.wait(5000));
    QCOMPARE(f.node->linkState(), Corva::LinkUp);

    f.peer->write(challenge);
    QTEST(waitLine(f.peer), "loginLine");
    QCOMPARE(f.node->loginState(), Corva::AwaitAck);
    // The trace line comes first in the log and gives the number of keys and the challenge, but
    // not the chosen key.
    QTEST(debugLines.first(), "debugLine");
    QSignalSpy ready(f.node.get(), &Corva::ready);
    f.peer->write("Ok: anything\n");
    QVERIFY(ready.wait(5000));
    QCOMPARE(f.node->loginState(), Corva::Online);
    // The keys are secrets: none of them reaches the debug output.
    for (const QString &line : qAsConst(debugLines))
        QVERIFY2(!line.contains("first") && !line.contains("second") && !line.contains("third"), qPrintable(line));
}

void tst_Corva::loginWithoutKeys()
{
    // The second argument keeps the key file from being written. The login line still has its
    // blank after the name, followed by an empty key, and the server decides what to make of it.
    Fixture f("", false);
    QCOMPARE(f.node->keyCount(), 0);
    QCOMPARE(f.login("3\n"), QByteArray("qVorex \n"));
    QCOMPARE(f.node->loginState(), Corva::Online);
    QVERIFY(debugLines.size() >= 3); // missing file, the keys line, the empty-key notice
    QVERIFY(debugLines.contains(QStringLiteral("keys 0 3")));
}

void tst_Corva::challengeSplitOverTwoPackets()
{
    Fixture f;
    f.node->start();
    QVERIFY(f.accept());
    // There is no line feed here: the node takes what arrives first as the challenge and does not
    // wait for the end of the line.
    f.peer->write("1");
    // The first packet alone is the challenge: 1 selects the second key.
    QCOMPARE(waitLine(f.peer), QByteArray("qVorex second\n"));
    QSignalSpy ready(f.node.get(), &Corva::ready);
    f.peer->write("7\n"); // the rest of the digits serve as the acknowledgement
    QVERIFY(ready.wait(5000));
    AskSpies spies(f.node.get());
    // A normal request afterwards shows that the odd split left nothing behind that would spoil
    // the next line.
    f.peer->write("C>qVorex IsBusy\n");
    QTRY_COMPARE_WITH_TIMEOUT(spies.emitted(), QStringList{"AskIsBusy"}, 5000);
}

void tst_Corva::requestWithAcknowledgementIsDiscarded()
{
    Fixture f;
    f.node->start();
    QVERIFY(f.accept());
    f.peer->write("2\n");
    QCOMPARE(waitLine(f.peer), QByteArray("qVorex third\n"));
    // The spies are in place before the acknowledgement goes out, so a GetState that got through
    // would be recorded.
    AskSpies spies(f.node.get());
    QSignalSpy ready(f.node.get(), &Corva::ready);
    // Both lines go out in one write, so they normally reach the node together. What comes along
    // with the acknowledgement is thrown away; a server has to wait before it sends requests.
    f.peer->write("Ok\nC>qVorex GetState\n");
    QVERIFY(ready.wait(5000));
    // This request is the marker: once it has been dispatched, GetState would have been as well,
    // as it was sent earlier.
    f.peer->write("C>qVorex IsBusy\n");
    QTRY_VERIFY_WITH_TIMEOUT(!spies.emitted().isEmpty(), 5000);
    QCOMPARE(spies.emitted(), QStringList{"AskIsBusy"});
}

void tst_Corva::dispatchEveryRow_data()
{
    QTest::addColumn<QString>("word");
    // The rows come from the command table itself, so a new command is tested as soon as it is
    // entered there.
    for (int row = 0; row < CmdRows; ++row)
        QTest::newRow(cmdTable[row].name) << QString::fromLatin1(cmdTable[row].name);
}

void tst_Corva::dispatchEveryRow()
{
    // Each command word reaches the request signal of its own name, once, with the request itself.
    QFETCH(QString, word);
    // dispatch() is called directly on a node that was not started, which leaves the socket out of
    // the test.
    Corva node(QStringLiteral("h"), QStringLiteral("1"), QStringLiteral("/nonexistent/none"), QStringLiteral("qVorex"));
    AskSpies spies(&node);
    // There must be as many Ask signals as table rows; together with the check of names below this
    // ties each command to one signal.
    QCOMPARE(spies.size(), CmdRows);
    SMsg request;
    request.parse(QStringLiteral("Client.ui>qVorex.det %1 7 8").arg(word));
    node.dispatch(request);
    QCOMPARE(spies.emitted(), QStringList{QStringLiteral("Ask") + word});
    const SMsg got = spies.first(QStringLiteral("Ask") + word);
    QCOMPARE(got.cmd, word);
    QCOMPARE(got.from, QStringLiteral("Client.ui"));
    QCOMPARE(got.toSub, QStringLiteral("det"));
    QCOMPARE(got.prmList, (QStringList{"7", "8"}));
    // The number carried by the request has to be the one in the table row of its word.
    QCOMPARE(got.cmdId, cmdTable[cmdIndex(word)].id);
}

void tst_Corva::answersOnTheWire_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("signalNames");
    const QByteArray list = "Help IsBusy GetState ClearError Restart Raw SetExpTime GetExpTime SetExpInterval "
                            "GetExpInterval SetNumFrame GetNumFrame SetTempImgPath GetTempImgPath SetBaseName "
                            "GetBaseName SetCoreName GetCoreName SetExt GetExt SetStorageMode GetStorageMode "
                            "SetAcqMode GetAcqMode SetImageMode GetImageMode SetBinMode GetBinMode SetOutMode "
                            "GetOutMode Snap GetImage StartAcq StopAcq Monitor SetThSetup GetThSetup SetTime GetValue";
    QTest::newRow("Help") << QByteArray("C>qVorex Help\n") << QByteArray("qVorex>C @Help " + list + "\n")
                          << QStringList{"AskHelp"};
    // Sender and receiver change places in the answer and both keep their sub-names: C.x>qVorex.y
    // becomes qVorex.y>C.x.
    QTest::newRow("Help SetExpTime") << QByteArray("C.x>qVorex.y Help SetExpTime\n")
                                     << QByteArray("qVorex.y>C.x @Help SetExpTime [time(msec)] : Set Exposure time.\n")
                                     << QStringList{"AskHelp"};
    QTest::newRow("Help wrong case") << QByteArray("C>qVorex Help setexptime\n") << QByteArray("qVorex>C @Help\n")
                                     << QStringList{"AskHelp"};
    QTest::newRow("Help unknown") << QByteArray("C>qVorex Help Nothing\n") << QByteArray("qVorex>C @Help\n")
                                  << QStringList{"AskHelp"};
    // Words after the first are ignored. This help text contains a line feed, so the answer spans
    // two lines, and the second has no sender or receiver in front.
    QTest::newRow("Help Snap and more") << QByteArray("C>qVorex Help Snap GetExt x\n")
                                        << QByteArray("qVorex>C @Help Snap [exp time(msec)] [get Image After Snap "
                                                      "(1/0)] : Get a snap shot image.\n [exp time] and [get image "
                                                      "after snap] can be omitted. After snap, the number of frames "
                                                      "are set to 1.\n")
                                        << QStringList{"AskHelp"};
    // The node answers an undefined word by itself and emits no signal. Words are compared with
    // their case, so "getstate" in the next row is undefined too.
    QTest::newRow("undefined") << QByteArray("C>qVorex Nothing 1 2\n")
                               << QByteArray("qVorex>C @Nothing Er: Undefined Command\n") << QStringList();
    QTest::newRow("wrong case word") << QByteArray("C>qVorex getstate\n")
                                     << QByteArray("qVorex>C @getstate Er: Undefined Command\n") << QStringList();
    // The node does not check that the request is meant for it; it answers under whatever receiver
    // name the line carried.
    QTest::newRow("other receiver still served") << QByteArray("C>someone Help Raw\n")
                                                 << QByteArray("someone>C @Help Raw [cmd] [prm] : Send Command and "
                                                               "Paramenter to server.\n")
                                                 << QStringList{"AskHelp"};
}

void tst_Corva::answersOnTheWire()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    Fixture f;
    QVERIFY(!f.login().isEmpty());
    AskSpies spies(f.node.get());
    f.peer->write(request);
    QByteArray got = waitLine(f.peer);
    // waitLine() yields one line at a time, so a two-line answer is put together here. The loop
    // ends when enough bytes are there or when no further line comes.
    while (got.size() < answer.size() && got.endsWith('\n')) {
        const QByteArray more = waitLine(f.peer);
        if (more.isEmpty())
            break;
        got += more;
    }
    QCOMPARE(got, answer);
    QTEST(spies.emitted(), "signalNames");
}

void tst_Corva::repliesAndEventsNeverDispatched()
{
    Fixture f;
    QVERIFY(!f.login().isEmpty());
    AskSpies spies(f.node.get());
    // Words that start with "@" are answers and those with "_" are events. The last line is a
    // normal request and shows that the five before it were read and passed over.
    f.peer->write("C>qVorex @IsBusy 1\nC>qVorex _IsBusy\nC>qVorex @Help\nC>qVorex _Help\nC>qVorex @Nothing\n"
                  "C>qVorex GetExpTime\n");
    QTRY_VERIFY_WITH_TIMEOUT(!spies.emitted().isEmpty(), 5000);
    QCOMPARE(spies.emitted(), QStringList{"AskGetExpTime"});
    // Nothing is connected to AskGetExpTime here, so that request brought no line either.
    f.peer->write("C>qVorex Help GetExt\n");
    // The first line the node ever wrote after its login is the Help answer: nothing answered the replies.
    QCOMPARE(waitLine(f.peer),
             QByteArray("qVorex>C @Help GetExt : Get extention of file name to save the image got from server\n"));
}

void tst_Corva::answerAndEventWritten()
{
    Fixture f;
    QVERIFY(!f.login().isEmpty());
    // The node is also the context object, so the connection ends with it.
    connect(f.node.get(), &Corva::AskSetExpTime, f.node.get(),
            [&f](const SMsg &m) { f.node->answer(m, QStringLiteral("Ok:")); });
    f.peer->write("Client.ui>qVorex.det SetExpTime  100\n");
    QCOMPARE(waitLine(f.peer), QByteArray("qVorex.det>Client.ui @SetExpTime Ok:\n"));
    // The name has its "_" here already, and no second one is added.
    // nothingWrittenBeforeConnected() passes a name without it and gets one put in front.
    f.node->sendEvent(QStringLiteral("_ChangedIsBusy 1"));
    QCOMPARE(waitLine(f.peer), QByteArray("qVorex>System _ChangedIsBusy 1\n"));
}

void tst_Corva::nothingWrittenBeforeConnected()
{
    // Before start() and after a loss the lines are dropped, not queued for later.
    Fixture f;
    SMsg request;
    request.parse(QStringLiteral("C>qVorex IsBusy"));
    f.node->answer(request, QStringLiteral("0"));
    f.node->sendEvent(QStringLiteral("ChangedIsBusy 0"));
    // Had the two lines above been queued, one of them would arrive here before the login line.
    QCOMPARE(f.login(), QByteArray("qVorex second\n"));
    f.node->sendEvent(QStringLiteral("ChangedIsBusy 1"));
    QCOMPARE(waitLine(f.peer), QByteArray("qVorex>System _ChangedIsBusy 1\n"));
}

void tst_Corva::reconnectAfterDrop()
{
    Fixture f;
    QVERIFY(!f.login().isEmpty());
    QSignalSpy down(f.node.get(), &Corva::disConnected);
    f.peer->disconnectFromHost();
    QVERIFY(down.wait(5000));
    QCOMPARE(f.node->linkState(), Corva::LinkDown);
    QCOMPARE(f.node->loginState(), Corva::Online); // unchanged until Connect

    // After a loss the node waits for this call. It starts the login over, so the new server end
    // has to send a fresh challenge; 8 modulo 3 is 2, the third key.
    f.node->reConnect();
    QCOMPARE(f.node->linkState(), Corva::LinkPending);
    QCOMPARE(f.node->loginState(), Corva::AwaitChallenge);
    QVERIFY(f.accept());
    f.peer->write("8\n");
    QCOMPARE(waitLine(f.peer), QByteArray("qVorex third\n"));
    QSignalSpy ready(f.node.get(), &Corva::ready);
    f.peer->write("Ok\n");
    QVERIFY(ready.wait(5000));
    f.peer->write("C>qVorex Help Restart\n");
    QCOMPARE(waitLine(f.peer), QByteArray("qVorex>C @Help Restart : Restart.\n"));
}

void tst_Corva::connectWhileConnectedDoesNothing()
{
    Fixture f;
    QVERIFY(!f.login().isEmpty());
    // Both calls must leave an existing connection alone and not fall back to AwaitChallenge.
    f.node->reConnect();
    f.node->start();
    QCOMPARE(f.node->linkState(), Corva::LinkUp);
    QCOMPARE(f.node->loginState(), Corva::Online);
    f.peer->write("C>qVorex Help Monitor\n");
    QCOMPARE(waitLine(f.peer), QByteArray("qVorex>C @Help Monitor : Start monitor\n"));
    // Checked after a full question and answer, which gives a second connection time to show up at
    // the server.
    QVERIFY(!f.server.hasPendingConnections());
}

void tst_Corva::replacedByNewerLogin_data()
{
    QTest::addColumn<bool>("closeWithIt"); // the server closes in the same breath as its notice
    QTest::newRow("notice, then close") << false;
    QTest::newRow("notice and close together") << true;
}

void tst_Corva::replacedByNewerLogin()
{
    QFETCH(bool, closeWithIt);
    Fixture f;
    QVERIFY(!f.login().isEmpty());
    AskSpies spies(f.node.get());
    QSignalSpy replaced(f.node.get(), &Corva::replaced);
    QSignalSpy down(f.node.get(), &Corva::disConnected);
    // Counts alone would not show which signal came first, so both handlers write into one list:
    // the reason has to be known before the loss is reported.
    QList<int> order; // 1 replaced, 2 disconnected
    connect(f.node.get(), &Corva::replaced, this, [&] { order << 1; });
    connect(f.node.get(), &Corva::disConnected, this, [&] { order << 2; });
    f.peer->write("Er: Replaced by a newer login of qVorex\n");
    if (closeWithIt) {
        // disconnectFromHost() still sends what was written before it closes, so notice and end of
        // the connection can reach the node together. The notice must not be lost then.
        f.peer->disconnectFromHost();
    } else {
        QVERIFY(replaced.wait(5000));
        f.peer->disconnectFromHost();
    }
    QTRY_COMPARE(down.count(), 1);
    QCOMPARE(replaced.count(), 1);
    QCOMPARE(replaced.first().first().toString(), QString("Er: Replaced by a newer login of qVorex"));
    QCOMPARE(order, (QList<int>{1, 2}));
    // The notice is not a request and must not be dispatched as one.
    QVERIFY(spies.emitted().isEmpty());
    QVERIFY(debugLines.join('\n').contains("Er: Replaced by a newer login of qVorex"));
}

void tst_Corva::badInputThenGoodRequest_data()
{
    QTest::addColumn<QByteArray>("garbage");
    QTest::newRow("no '>'") << QByteArray("just words here\n");
    QTest::newRow("no blank") << QByteArray("A>B\n");
    QTest::newRow("binary") << QByteArray("\x01\x02\xff\xfe>\x80 \x7f\x1b[2J\n", 13);
    // The length is given because a plain C string would end at the NUL. The IsBusy behind it must
    // not be served: the test expects a single AskIsBusy, sent by "Good".
    QTest::newRow("NUL inside") << QByteArray("C>qVorex Nothing\0C>qVorex IsBusy\n", 33);
    // The first pair is a broken two-byte sequence, the last three bytes encode a surrogate, which
    // UTF-8 does not allow.
    QTest::newRow("invalid utf-8") << QByteArray("C>qVorex \xc3\x28 \xed\xa0\x80\n");
    QTest::newRow("NUL first") << QByteArray("\0C>qVorex Nothing\n", 18);
    QTest::newRow("empty lines") << QByteArray("\n\n\r\n \t \n");
    // Cut at 4000 bytes, this makes 25 pieces without a '>' in them.
    QTest::newRow("far beyond 4000") << QByteArray(100000, 'x') + '\n';
    QTest::newRow("long request-like") << "C>qVorex Nothing " + QByteArray(9000, 'y') + '\n';
    QByteArray flood;
    for (int i = 0; i < 20000; ++i)
        flood += "C>qVorex @Flood " + QByteArray::number(i) + '\n';
    QTest::newRow("flood of replies") << flood;
}

void tst_Corva::badInputThenGoodRequest()
{
    QFETCH(QByteArray, garbage);
    Fixture f;
    QVERIFY(!f.login().isEmpty());
    AskSpies spies(f.node.get());
    f.peer->write(garbage);
    f.peer->write("Good>qVorex IsBusy\n");
    // The good request is sent last, so once it is dispatched the garbage has been dealt with, and
    // the exact comparison that follows shows that none of it became a request.
    QTRY_VERIFY_WITH_TIMEOUT(spies.emitted().contains(QStringLiteral("AskIsBusy")), 10000);
    QCOMPARE(spies.emitted(), QStringList{"AskIsBusy"});
    QCOMPARE(spies.first(QStringLiteral("AskIsBusy")).from, QStringLiteral("Good"));
}

void tst_Corva::longLineIsCut()
{
    // 4000 bytes are one line; the rest of the line is read as a line of its own.
    Fixture f;
    QVERIFY(!f.login().isEmpty());
    AskSpies spies(f.node.get());
    const QByteArray head = "C>qVorex SetBaseName ";
    // The head has 21 bytes, so 3979 letters fill the first 4000 bytes exactly and "C>qVorex
    // GetExt" starts the next piece, which is served as a request.
    QByteArray line = head + QByteArray(4000 - head.size(), 'a') + "C>qVorex GetExt\n";
    f.peer->write(line);
    QTRY_COMPARE_WITH_TIMEOUT(spies.emitted(), (QStringList{"AskSetBaseName", "AskGetExt"}), 5000);
    QCOMPARE(spies.first(QStringLiteral("AskSetBaseName")).prm, QString(4000 - head.size(), QLatin1Char('a')));
}

QTEST_GUILESS_MAIN(tst_Corva)
#include "tst_corva.moc"
