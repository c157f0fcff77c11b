#ifndef E2E_STATION_H
#define E2E_STATION_H

#include "BusCli.h"
#include "ToolProcess.h"

#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>

// The station around qVorex for one test program: a run folder with fresh login keys, the real
// corva-server and vorex-sim on free loopback ports, and the configuration file that points qVorex
// at them. Each can be killed and started again on the same ports.
class Station
{
public:
    Station();

    // Makes the folder and the keys, starts both servers on free ports and writes the configuration.
    bool setUp(const QStringList &simArgs);
    // (Re)starts a server, on its earlier port when it had one.
    bool startBus();
    bool startSim();

    QString path(const QString &name) const { return dir.filePath(name); }
    QString dataDir() const { return dir.filePath(QStringLiteral("data")); }
    QString cfgPath() const { return dir.filePath(QStringLiteral("qVorex.cfg")); }
    QString keyBase(const QString &node) const { return dir.filePath(QStringLiteral("keys/") + node); }
    QStringList keys(const QString &node) const;
    // The program to run: the one built with the tests, or, when QVOREX_E2E_PREFIX names an
    // installed tree (cmake --install, or an unpacked package), PREFIX/bin/NAME.
    static QString program(const QString &name, const QString &built);
    // A whole file, or nothing when it cannot be read.
    static QByteArray readFile(const QString &path);

    // corva-cli logged in as the node "Cli" (or "Other", for a second client at the same time).
    BusCli cli(const QString &node = QStringLiteral("Cli")) const;

    // A reply line of the simulator to one command on a command connection of the test's own
    // ("C/Word/values..." without the line end); empty on time-out.
    QByteArray simCommand(const QByteArray &word, const QByteArray &param = QByteArray());
    // One line on the simulator's control port (started with "--control-port 0"): its answer, "ok" or
    // "error ...", without the line end; empty on time-out.
    QByteArray simControl(const QByteArray &line);

    // Marks the simulator's temporary image path, so that waitPanelConnected can see qVorex's
    // connect sequence overwrite it.
    bool markSim();
    // Waits (bounded) until qVorex's connect sequence has reached the simulator: its last command
    // sets the temporary image path, so the mark left by markSim is gone.
    bool waitPanelConnected(int timeoutMs = 30000);

    quint16 busPort = 0;
    quint16 cmdPort = 0;
    quint16 dataPort = 0;
    quint16 controlPort = 0; // 0 unless the simulator was started with "--control-port"
    ToolProcess bus;
    ToolProcess sim;

private:
    QTemporaryDir dir;
    QStringList simArgs;
    QTcpSocket simSocket;
    QTcpSocket controlSocket;
};

#endif
