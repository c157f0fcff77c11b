#ifndef CORVA_SERVER_H
#define CORVA_SERVER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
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

    // Longest line, in bytes before its LF; a longer one is refused whole.
    static constexpr int MaxLineBytes = 4000;
    // Lines waiting for a node that does not read them; beyond this the node is dropped.
    static constexpr qint64 MaxPendingOut = 4 * 1024 * 1024;
    // Logged-in nodes, counted apart from connections that have not logged in yet.
    static constexpr int MaxNodes = 1000;
    // Connections not logged in yet, from one address and in all. A new connection beyond
    // either limit closes the oldest such connection instead of being refused, so idle
    // connections can never keep a node from logging in.
    static constexpr int MaxLoginsPerAddress = 128;
    static constexpr int MaxLogins = 1024;
    static constexpr int MaxListens = 256;
    static constexpr int LoginTimeoutMs = 30000;
    // Keepalive probes on every connection: a peer that vanished (cable pulled, host down)
    // is noticed after about KeepAliveIdleS + KeepAliveCount * KeepAliveIntervalS seconds.
    static constexpr int KeepAliveIdleS = 60;
    static constexpr int KeepAliveIntervalS = 10;
    static constexpr int KeepAliveCount = 6;
    // How long a replaced or refused connection may take to receive its last line.
    static constexpr int CloseGraceMs = 5000;

private slots:
    void acceptConnections();

private:
    struct Peer
    {
        quint64 session = 0;  // unique per connection, never reused
        QString address;
        QString name;         // empty until logged in
        qint64 challenge = 0;
        bool online = false;
        bool closing = false; // refused, replaced or dropped: nothing more is read or written
        bool skipping = false; // inside a refused over-long line, up to its LF
        QSet<QString> listens;            // nodes whose events this node receives
        // Receivers of this connection's latest message, where a following non-message line goes.
        QList<QPair<QTcpSocket *, quint64>> continuation;
        quint64 lastSource = 0; // session whose line this connection received last; 0: the server
    };

    void readPeer(QTcpSocket *socket);
    void dropPeer(QTcpSocket *socket);
    void closePeer(QTcpSocket *socket, Peer &peer);
    void makeRoomForLogin(const QString &address);
    void forgetLogin(QTcpSocket *socket, const Peer &peer);
    void handleLogin(QTcpSocket *socket, Peer &peer, const QByteArray &line);
    void refuseLong(QTcpSocket *socket, Peer &peer, const QByteArray &head);
    void route(QTcpSocket *socket, Peer &peer, const QByteArray &line);
    QString answerSystem(Peer &peer, const SMsg &msg) const;
    bool send(QTcpSocket *socket, const QByteArray &line, quint64 source = 0);
    static bool validName(const QString &name);
    void log(const QString &text) const;

    QTcpServer server;
    QString keyDir;
    quint64 nextSession = 1;
    QHash<QTcpSocket *, QSharedPointer<Peer>> peers;
    QHash<QString, QTcpSocket *> online;
    QList<QTcpSocket *> loggingIn; // not logged in yet, oldest first
    QHash<QString, int> loginsFrom; // loggingIn counted by address
    QElapsedTimer evictionLogged;
    QSet<QString> modeWarned; // key-file mode warnings already given
};

#endif
