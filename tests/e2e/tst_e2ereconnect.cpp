// An unattended station: qVorex runs with both reconnection keys at 1 s while the detector
// simulator and then the bus server are killed and started again on the same ports. Each time
// qVorex must be back within a few seconds, a snap with fetch must work, and every request sent on
// the way must get exactly one answer, to its own sender. Last, a newer login under qVorex's name
// takes the name, and qVorex must leave it so.
#include "BusCli.h"
#include "BusListener.h"
#include "KeyFile.h"
#include "Station.h"
#include "ToolProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

namespace {

// A bus node of the test that keeps every line it receives, so that an answer given twice or to
// the wrong node shows.
class RawNode
{
public:
    bool login(quint16 port, const QString &node, const QStringList &keys)
    {
        name = node;
        socket.abort();
        lines.clear();
        socket.connectToHost(QHostAddress::LocalHost, port);
        const QByteArray challenge = next(10000);
        if (challenge.isEmpty())
            return false;
        const QString key = KeyFile::select(keys, KeyFile::challengeOf(challenge));
        socket.write((name + QLatin1Char(' ') + key + QLatin1Char('\n')).toLatin1());
        return next(10000).startsWith("Ok:");
    }
    void send(const QByteArray &request) { socket.write(name.toLatin1() + ">qVorex " + request + '\n'); }
    // The next line, without its LF; empty on time-out.
    QByteArray next(int timeoutMs = 10000)
    {
        QDeadlineTimer deadline(timeoutMs);
        collect();
        while (lines.isEmpty() && !deadline.hasExpired()) {
            QTest::qWait(2);
            collect();
        }
        return lines.isEmpty() ? QByteArray() : lines.takeFirst().chopped(1);
    }
    // Whatever arrived within the time, without LFs.
    QList<QByteArray> rest(int quietMs)
    {
        QTest::qWait(quietMs);
        collect();
        QList<QByteArray> r;
        for (const QByteArray &l : qAsConst(lines))
            r << l.chopped(1);
        lines.clear();
        return r;
    }

private:
    void collect()
    {
        while (socket.canReadLine())
            lines.append(socket.readLine());
    }

    QString name;
    QTcpSocket socket;
    QList<QByteArray> lines;
};

int countOf(const QString &text, const QString &line)
{
    return text.count(line);
}

} // namespace

class TestE2eReconnect : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void detectorServerRestarted();
    void busServerRestarted();
    void newerLoginKeepsTheName();

private:
    BusCli::Result ask(const QString &request, const QString &node = QStringLiteral("Cli"));
    // Snap 100 1 answered Ok:, the busy events around it, and one more image file saved.
    void snapWithFetch();
    // Waits (bounded) until qVorex answers on the bus again; returns the time it took.
    qint64 waitBusBack(int timeoutMs);
    QString qvorexLog() const { return QString::fromLocal8Bit(Station::readFile(station.path("qVorex.log"))); }
    QStringList dataFiles() const { return QDir(station.dataDir()).entryList(QDir::Files, QDir::Name); }

    Station station;
    ToolProcess qvorex{Station::program(QStringLiteral("qVorex"), QStringLiteral(QVOREX_PATH))};
    BusListener listener;
    RawNode raw;
};

BusCli::Result TestE2eReconnect::ask(const QString &request, const QString &node)
{
    return station.cli(node).ask(QStringList{QStringLiteral("qVorex")} + request.split(QLatin1Char(' ')), 10);
}

void TestE2eReconnect::initTestCase()
{
    QVERIFY(station.setUp({"--width", "64", "--height", "48", "--seed", "5"}));
    QFile cfg(station.cfgPath());
    QVERIFY(cfg.open(QIODevice::Append));
    cfg.write("VOREX_RECONNECT_SEC 1\nCORVA_RECONNECT_SEC 1\n");
    cfg.close();
    QFile rawKeys(station.keyBase("Raw") + ".key");
    QVERIFY(rawKeys.open(QIODevice::WriteOnly));
    rawKeys.write("raw-key-1\nraw-key-2\n");
    rawKeys.close();
    QVERIFY(listener.listen(station.busPort, "Watch", station.keys("Watch"), "qVorex"));
    QVERIFY(raw.login(station.busPort, "Raw", station.keys("Raw")));
    QVERIFY(station.markSim());

    qvorex.setLog(station.path("qVorex.log"));
    QVERIFY(qvorex.start({"-platform", "offscreen", "-e", "-c", station.cfgPath()}, station.path(".")));
    QCOMPARE(listener.takeUntil(Busy0, 60000), QList<QByteArray>{Busy0});
    QVERIFY2(station.waitPanelConnected(), qPrintable(qvorex.logTail()));
    // Before the simulator's first exposure it refuses GetImage, which ClearError clears.
    QDeadlineTimer deadline(20000);
    while (ask("GetImage").out == "Er: no data connection" && !deadline.hasExpired())
        QTest::qWait(50);
    QCOMPARE(ask("ClearError").out, QString("Ok:"));
    snapWithFetch();
}

void TestE2eReconnect::cleanup()
{
    QVERIFY2(qvorex.running(), qPrintable("qVorex ended:\n" + qvorex.logTail()));
}

void TestE2eReconnect::cleanupTestCase()
{
    qvorex.kill();
}

void TestE2eReconnect::snapWithFetch()
{
    const int before = dataFiles().size();
    const BusCli::Result r = ask("Snap 100 1");
    QVERIFY2(r.out == "Ok:", qPrintable(r.out + r.err + "\n" + qvorex.logTail()));
    const QList<QByteArray> events = listener.takeUntil(Busy0);
    QVERIFY2(events == (QList<QByteArray>{Busy1, Busy0}), events.join(" | ").constData());
    QCOMPARE(dataFiles().size(), before + 1);
}

qint64 TestE2eReconnect::waitBusBack(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        const BusCli::Result r = ask("IsBusy");
        if (r.out == "0")
            return clock.elapsed();
        qDebug() << "IsBusy:" << r.out << r.err;
        QTest::qWait(100);
    }
    return -1;
}

void TestE2eReconnect::detectorServerRestarted()
{
    // A request sent as the detector server dies gets one answer: its value, or why it has none.
    raw.send("GetExpTime");
    station.sim.kill();
    const QByteArray first = raw.next();
    QVERIFY2(first.startsWith("qVorex>Raw @GetExpTime "), first.constData());
    QDeadlineTimer noticed(5000);
    while (!qvorexLog().contains("Detector server: connection lost") && !noticed.hasExpired())
        QTest::qWait(20);
    // While it is down, requests are refused at once.
    raw.send("GetNumFrame");
    QCOMPARE(raw.next(), QByteArray("qVorex>Raw @GetNumFrame Er: no connection"));
    QCOMPARE(ask("Snap 100 1").out, QString("Er: no connection"));
    QTest::qWait(2500); // several periods without a server: the loss is logged once all the same

    QElapsedTimer clock;
    clock.start();
    QVERIFY(station.startSim());
    QVERIFY(station.markSim());
    QVERIFY2(station.waitPanelConnected(10000), qPrintable(qvorex.logTail()));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QDeadlineTimer deadline(10000);
    while (ask("GetImage").out == "Er: no data connection" && !deadline.hasExpired())
        QTest::qWait(50);
    QCOMPARE(ask("ClearError").out, QString("Ok:"));
    snapWithFetch();

    // Nothing from before the restart answers anything now.
    raw.send("SetExpTime 250");
    QCOMPARE(raw.next(), QByteArray("qVorex>Raw @SetExpTime Ok:"));
    raw.send("GetExpTime");
    QCOMPARE(raw.next(), QByteArray("qVorex>Raw @GetExpTime 250"));
    QCOMPARE(raw.rest(300), QList<QByteArray>());
    const QString log = qvorexLog();
    QCOMPARE(countOf(log, "Detector server: connection lost; trying again every 1 s"), 1);
    QCOMPARE(countOf(log, "Detector server: connected again"), 1);
}

void TestE2eReconnect::busServerRestarted()
{
    station.bus.kill();
    QTest::qWait(2500);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(station.startBus());
    QDeadlineTimer deadline(10000);
    while (!qvorexLog().contains("Corva server: connected again") && !deadline.hasExpired())
        QTest::qWait(20);
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed()) + "\n" + qvorex.logTail()));
    QVERIFY2(waitBusBack(20000) >= 0, qPrintable(qvorex.logTail()));
    QVERIFY(listener.listen(station.busPort, "Watch", station.keys("Watch"), "qVorex"));
    QVERIFY(raw.login(station.busPort, "Raw", station.keys("Raw")));

    // Two clients at once: each gets its own answers, once.
    QProcess other;
    QVERIFY(station.cli("Other").start(other, {"qVorex SetExpTime 300", "qVorex GetExpTime", "qVorex IsBusy"}));
    raw.send("GetState 2");
    raw.send("GetBinMode");
    const BusCli::Result r = BusCli::finish(other);
    QCOMPARE(r.out.split('\n'), (QStringList{"Ok:", "300", "0"}));
    // GetBinMode is answered at once, GetState when the detector has replied.
    QCOMPARE(raw.next(), QByteArray("qVorex>Raw @GetBinMode 0"));
    QCOMPARE(raw.next(), QByteArray("qVorex>Raw @GetState 3"));
    QCOMPARE(ask("SetExpTime 200").out, QString("Ok:"));
    snapWithFetch();
    QCOMPARE(raw.rest(300), QList<QByteArray>());
    const QString log = qvorexLog();
    QCOMPARE(countOf(log, "Corva server: connection lost; trying again every 1 s"), 1);
    QCOMPARE(countOf(log, "Corva server: connected again"), 1);
}

void TestE2eReconnect::newerLoginKeepsTheName()
{
    // Another copy logs in under the name: the server ends qVorex's session, and qVorex does not
    // take the name back by itself.
    const BusCli::Result r = station.cli("qVorex").ask({"System", "Nodes"}, 10);
    QCOMPARE(r.exitCode, 0);
    QTest::qWait(3000); // three periods
    const BusCli::Result gone = ask("IsBusy");
    QCOMPARE(gone.out, QString("Er: qVorex is not online"));
    const QString log = qvorexLog();
    QCOMPARE(countOf(log, "Corva server: Er: Replaced by a newer login of qVorex; not reconnecting until Connect is "
                          "pressed"),
             1);
    QCOMPARE(countOf(log, "Corva server: connection lost"), 1); // only the earlier restart
}

QTEST_GUILESS_MAIN(TestE2eReconnect)
#include "tst_e2ereconnect.moc"
