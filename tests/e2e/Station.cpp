/*
 * Builds and drives the surroundings of qVorex: keys, bus server, detector simulator and
 * configuration. setUp() comes first, as it sets the logs and simulator arguments and learns the
 * ports that the configuration, cli() and the simulator connections use. A port is 0 until its
 * server has reported one on the ready line; that number is stored and passed again at the next
 * start. markSim() before a start of qVorex and waitPanelConnected() after it belong together.
 */
#include "Station.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTest>

namespace {

const char *const Nodes[] = {"qVorex", "Watch", "Cli", "Other"};
const QByteArray Mark = "e2e-mark";

bool writeFile(const QString &path, const QByteArray &content, QFileDevice::Permissions perms)
{
    // The permissions come last, and only when all bytes were accepted; a failure in one step
    // makes the result false.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.setPermissions(perms);
}

} // namespace

Station::Station()
    : bus(program(QStringLiteral("corva-server"), QStringLiteral(CORVA_SERVER_PATH))),
      sim(program(QStringLiteral("vorex-sim"), QStringLiteral(VOREX_SIM_PATH)))
{
}

QString Station::program(const QString &name, const QString &built)
{
    // With the prefix /opt/q the bus server is /opt/q/bin/corva-server; an unset or empty variable
    // selects the built program.
    const QString prefix = qEnvironmentVariable("QVOREX_E2E_PREFIX");
    return prefix.isEmpty() ? built : prefix + QLatin1String("/bin/") + name;
}

bool Station::setUp(const QStringList &args)
{
    if (!dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("keys")) || !QDir(dir.path()).mkpath(QStringLiteral("data")))
        return false;
    bus.setLog(path(QStringLiteral("corva-server.log")));
    sim.setLog(path(QStringLiteral("vorex-sim.log")));
    simArgs = args;
    // Fresh keys for every run, readable by the user only, as a station keeps them.
    for (const char *node : Nodes) {
        // Each node gets three keys, one per line, the form that keys() splits up again.
        QByteArray content;
        for (int i = 0; i < 3; ++i)
            content += QByteArray::number(QRandomGenerator::global()->generate64(), 36) + '\n';
        if (!writeFile(keyBase(QString::fromLatin1(node)) + QLatin1String(".key"), content,
                       QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return false;
    }
    // Both servers have to be up before the configuration is written, because it contains the
    // ports they reported.
    if (!startBus() || !startSim())
        return false;
    const QString cfg = QStringLiteral("# qVorex on the test station\n"
                                       "DATA_ROOT %1\nVOREX_IP 127.0.0.1\nVOREX_C_PORT %2\nVOREX_D_PORT %3\n"
                                       "CORVA_IP 127.0.0.1\nCORVA_PORT %4\nKEY_FILE_NAME %5\nNAME_ON_CORVA qVorex\n")
                            .arg(dataDir())
                            .arg(cmdPort)
                            .arg(dataPort)
                            .arg(busPort)
                            .arg(keyBase(QStringLiteral("qVorex")));
    return writeFile(cfgPath(), cfg.toLocal8Bit(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool Station::startBus()
{
    const QStringList caps = bus.startAndWait(
        {QStringLiteral("--port"), QString::number(busPort), QStringLiteral("--keys"), path(QStringLiteral("keys"))},
        QRegularExpression(QStringLiteral("^listening \\S+ (\\d+)$")));
    // The pattern has one capture group, so a ready server gives exactly one entry, and a time-out
    // or an early exit gives none.
    if (caps.size() != 1)
        return false;
    busPort = quint16(caps.at(0).toUInt());
    return busPort != 0;
}

bool Station::startSim()
{
    // Connections to the earlier simulator process are dropped, so that the next simCommand() or
    // simControl() connects to the new one.
    simSocket.abort();
    controlSocket.abort();
    QStringList args = simArgs;
    // A control port asked for as 0 keeps the port it got first when the simulator starts again.
    const int control = args.indexOf(QStringLiteral("--control-port"));
    // If "--control-port 0" led to port 40123 at the first start, later starts pass 40123. Only
    // the local copy changes; simArgs keeps the 0.
    if (control >= 0 && control + 1 < args.size() && controlPort != 0)
        args[control + 1] = QString::number(controlPort);
    const QStringList caps = sim.startAndWait(
        QStringList{QStringLiteral("--command-port"), QString::number(cmdPort), QStringLiteral("--data-port"),
                    QString::number(dataPort)}
            + args,
        QRegularExpression(QStringLiteral("^listening command=(\\d+) data=(\\d+)(?: control=(\\d+))?$")));
    if (caps.size() < 2)
        return false;
    cmdPort = quint16(caps.at(0).toUInt());
    dataPort = quint16(caps.at(1).toUInt());
    if (caps.size() > 2)
        controlPort = quint16(caps.at(2).toUInt());
    return cmdPort != 0 && dataPort != 0;
}

QByteArray Station::simControl(const QByteArray &line)
{
    if (controlSocket.state() != QAbstractSocket::ConnectedState) {
        controlSocket.abort();
        controlSocket.connectToHost(QHostAddress::LocalHost, controlPort);
    }
    // One deadline covers connecting and answering together: 4 s spent on the connection leave 6 s
    // for the reply.
    QDeadlineTimer deadline(10000);
    while (controlSocket.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired())
        QTest::qWait(5);
    controlSocket.write(line + '\n');
    while (!controlSocket.canReadLine() && !deadline.hasExpired())
        QTest::qWait(2);
    return controlSocket.canReadLine() ? controlSocket.readLine().trimmed() : QByteArray();
}

QStringList Station::keys(const QString &node) const
{
    QFile file(keyBase(node) + QLatin1String(".key"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

BusCli Station::cli(const QString &node) const
{
    BusCli c(program(QStringLiteral("corva-cli"), QStringLiteral(CORVA_CLI_PATH)), node, keyBase(node));
    // The port is copied into the client here, so a client made before startBus() has succeeded
    // would hold 0.
    c.setPort(busPort);
    return c;
}

QByteArray Station::simCommand(const QByteArray &word, const QByteArray &param)
{
    if (simSocket.state() != QAbstractSocket::ConnectedState) {
        simSocket.abort();
        simSocket.connectToHost(QHostAddress::LocalHost, cmdPort);
    }
    QDeadlineTimer deadline(10000);
    while (simSocket.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired())
        QTest::qWait(5);
    // A command is the byte 2, the word, the parameter and CR LF. No separator is added, so the
    // caller supplies the slash: "TempImgPath" and "/e2e-mark" go out as "TempImgPath/e2e-mark".
    simSocket.write("\x02" + word + param + "\r\n");
    while (!simSocket.canReadLine() && !deadline.hasExpired())
        QTest::qWait(2);
    return simSocket.canReadLine() ? simSocket.readLine().trimmed() : QByteArray();
}

bool Station::markSim()
{
    return simCommand("TempImgPath", "/" + Mark).startsWith("C/TempImgPath/");
}

bool Station::waitPanelConnected(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        const QByteArray reply = simCommand("TempImgPath");
        // The prefix test matters because an empty reply after a time-out lacks the mark too and
        // would otherwise count as connected.
        if (reply.startsWith("C/TempImgPath/") && !reply.contains(Mark))
            return true;
        QTest::qWait(20);
    }
    return false;
}

QByteArray Station::readFile(const QString &path)
{
    // An empty file and an unreadable one give the same empty result.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
