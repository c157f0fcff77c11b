#ifndef CORVA_SERVER_H
#define CORVA_SERVER_H

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTcpServer>

class QTcpSocket;
class SMsg;

// The message server: challenge-and-key login of nodes, routing of lines between them, the
// server's own "System" node (event subscriptions, node list) and "Er:" answers for requests
// to nodes that are not online. Keys are read from DIR/NAME.key and never written anywhere.
class CorvaServer : public QObject
{
    Q_OBJECT

public:
    explicit CorvaServer(const QString &keyDir, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const { return server.errorString(); }
    quint16 serverPort() const { return server.serverPort(); }

    // Limits that keep one connection's memory bounded.
    static constexpr int MaxLineBytes = 4000;
    static constexpr qint64 MaxPendingOut = 4 * 1024 * 1024;
    static constexpr int MaxPeers = 1000;
    static constexpr int MaxListens = 256;
    static constexpr int LoginTimeoutMs = 30000;

private slots:
    void acceptConnections();

private:
    struct Peer
    {
        QString name;         // empty until logged in
        qint64 challenge = 0;
        bool online = false;
        bool closing = false; // refused or dropped: nothing more is read or written
        QSet<QString> listens;            // nodes whose events this node receives
        QStringList continuation; // nodes where a following non-message line goes
    };

    void readPeer(QTcpSocket *socket);
    void dropPeer(QTcpSocket *socket);
    void handleLogin(QTcpSocket *socket, Peer &peer, const QByteArray &line);
    void route(QTcpSocket *socket, Peer &peer, const QByteArray &line);
    QString answerSystem(Peer &peer, const SMsg &msg) const;
    void send(QTcpSocket *socket, const QByteArray &line);
    void sendTo(const QString &node, const QByteArray &line);
    static bool validName(const QString &name);
    void log(const QString &text) const;

    QTcpServer server;
    QString keyDir;
    QHash<QTcpSocket *, QSharedPointer<Peer>> peers;
    QHash<QString, QTcpSocket *> online;
};

#endif
