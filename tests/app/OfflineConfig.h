#ifndef QVOREX_OFFLINECONFIG_H
#define QVOREX_OFFLINECONFIG_H

#include <QFile>
#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>

// A configuration file in `dir` for a station whose two servers are down: both point at a loopback
// port on which nothing listens, and images go to `dir`. `extra` lines are appended as they are.
// Returns the file's name, or an empty text when it cannot be written.
inline QString writeOfflineConfig(const QTemporaryDir &dir, const QString &extra = QString())
{
    quint16 port = 0;
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port = server.serverPort();
    }
    QFile cfg(dir.filePath(QStringLiteral("qVorex.cfg")));
    if (!cfg.open(QIODevice::WriteOnly))
        return QString();
    cfg.write(QStringLiteral("DATA_ROOT %1\nVOREX_IP 127.0.0.1\nVOREX_C_PORT %2\nVOREX_D_PORT %2\nCORVA_IP 127.0.0.1\n"
                             "CORVA_PORT %2\n")
                  .arg(dir.path())
                  .arg(port)
                  .toLocal8Bit());
    if (!extra.isEmpty())
        cfg.write(extra.arg(dir.path()).toLocal8Bit());
    return cfg.fileName();
}

#endif
