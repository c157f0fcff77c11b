#include "CorvaServer.h"

#include "KeyFile.h"
#include "SMsg.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

const QString SystemNode = QStringLiteral("System");

// Compares two texts in a time that does not depend on where they first differ.
bool sameSecret(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    if (x.size() != y.size())
        return false;
    unsigned diff = 0;
    for (int i = 0; i < x.size(); ++i)
        diff |= unsigned(uchar(x.at(i)) ^ uchar(y.at(i)));
    return diff == 0;
}

} // namespace

CorvaServer::CorvaServer(const QString &keyDir, QObject *parent)
    : QObject(parent), keyDir(keyDir)
{
    server.setMaxPendingConnections(64);
    connect(&server, &QTcpServer::newConnection, this, &CorvaServer::acceptConnections);
}

bool CorvaServer::listen(const QHostAddress &address, quint16 port)
{
    return server.listen(address, port);
}

void CorvaServer::log(const QString &text) const
{
    std::fprintf(stderr, "corva-server: %s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool CorvaServer::validName(const QString &name)
{
    // Names become file names (NAME.key): letters, digits, "_" and "-" only, so no name can
    // reach outside the key directory.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    return name != SystemNode && pattern.match(name).hasMatch();
}

void CorvaServer::acceptConnections()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        if (peers.size() >= MaxPeers) {
            log(QStringLiteral("too many connections; refusing %1").arg(socket->peerAddress().toString()));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(64 * 1024);
        auto peer = QSharedPointer<Peer>::create();
        peer->challenge = qint64(QRandomGenerator::system()->bounded(2147483647u));
        peers.insert(socket, peer);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readPeer(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropPeer(socket); });
        QTimer::singleShot(LoginTimeoutMs, socket, [this, socket] {
            const QSharedPointer<Peer> p = peers.value(socket);
            if (p && !p->online && !p->closing) {
                log(QStringLiteral("login timed out for %1").arg(socket->peerAddress().toString()));
                p->closing = true;
                socket->abort();
            }
        });
        socket->write(QByteArray::number(peer->challenge) + '\n');
    }
}

void CorvaServer::dropPeer(QTcpSocket *socket)
{
    const QSharedPointer<Peer> peer = peers.take(socket);
    if (peer && peer->online && online.value(peer->name) == socket) {
        online.remove(peer->name);
        log(QStringLiteral("%1 offline").arg(peer->name));
    }
    socket->deleteLater();
}

void CorvaServer::readPeer(QTcpSocket *socket)
{
    const QSharedPointer<Peer> peer = peers.value(socket);
    if (!peer)
        return;
    // A piece of MaxLineBytes counts as a line even without its LF, as the node reads, so a
    // sender that never ends its line cannot grow the buffer.
    while (!peer->closing && (socket->bytesAvailable() >= MaxLineBytes || socket->canReadLine())) {
        QByteArray line = socket->readLine(MaxLineBytes + 1); // up to MaxLineBytes bytes
        const int nul = line.indexOf('\0');
        if (nul >= 0)
            line.truncate(nul); // what the receivers decode ends there too
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (peer->online)
            route(socket, *peer, line);
        else
            handleLogin(socket, *peer, line);
    }
    if (peer->closing) {
        socket->readAll();
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->disconnectFromHost(); // after the error line has gone out
    }
}

void CorvaServer::handleLogin(QTcpSocket *socket, Peer &peer, const QByteArray &line)
{
    const QString text = SMsg::decode(line).simplified();
    const int blank = text.indexOf(QLatin1Char(' '));
    const QString name = blank < 0 ? text : text.left(blank);
    const QString key = blank < 0 ? QString() : text.mid(blank + 1);
    const QString address = socket->peerAddress().toString();

    QStringList keys;
    const bool known = validName(name) && KeyFile::read(QDir(keyDir).filePath(name + QLatin1String(".key")), keys)
        && !keys.isEmpty();
    if (!known || !sameSecret(key, KeyFile::select(keys, peer.challenge))) {
        log(validName(name) ? QStringLiteral("login of %1 from %2 refused").arg(name, address)
                            : QStringLiteral("login from %1 refused (not a node name)").arg(address));
        socket->write("Er: Login refused\n");
        peer.closing = true;
        return;
    }
    if (online.contains(name)) {
        log(QStringLiteral("login of %1 from %2 refused: already online").arg(name, address));
        socket->write(QStringLiteral("Er: %1 is already online\n").arg(name).toLatin1());
        peer.closing = true;
        return;
    }
    peer.name = name;
    peer.online = true;
    online.insert(name, socket);
    log(QStringLiteral("%1 online from %2").arg(name, address));
    socket->write(QStringLiteral("Ok: Logged in as %1\n").arg(name).toLatin1());
}

void CorvaServer::send(QTcpSocket *socket, const QByteArray &line)
{
    const QSharedPointer<Peer> peer = peers.value(socket);
    if (!peer || peer->closing)
        return;
    if (socket->bytesToWrite() > MaxPendingOut) {
        // A node that does not read its lines is dropped rather than buffered without end.
        log(QStringLiteral("%1 is not reading; dropping it").arg(peer->name));
        peer->closing = true;
        QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
        return;
    }
    socket->write(line);
    if (!line.endsWith('\n'))
        socket->write("\n", 1);
}

void CorvaServer::sendTo(const QString &node, const QByteArray &line)
{
    if (QTcpSocket *target = online.value(node))
        send(target, line);
}

void CorvaServer::route(QTcpSocket *socket, Peer &peer, const QByteArray &line)
{
    SMsg msg;
    msg.parse(SMsg::decode(line));
    if (msg.kind == SMsg::NotMsg) {
        // Continues the sender's previous message (the lines of a multi-line answer).
        for (const QString &node : qAsConst(peer.continuation))
            sendTo(node, line);
        return;
    }
    peer.continuation.clear();
    if (msg.fromNode != peer.name) {
        // Addressed from System to the real sender, whatever the line claimed.
        SMsg toSender;
        toSender.to = SystemNode;
        toSender.from = peer.name;
        toSender.cmd = msg.cmd;
        send(socket, SMsg::answerLine(toSender, QStringLiteral("Er: Sender must be %1").arg(peer.name)));
        return;
    }
    if (msg.toNode == SystemNode) {
        if (msg.kind == SMsg::Event) {
            for (auto it = peers.cbegin(); it != peers.cend(); ++it) {
                if (it.value()->online && it.value()->listens.contains(peer.name)) {
                    send(it.key(), line);
                    peer.continuation << it.value()->name;
                }
            }
        } else if (msg.kind == SMsg::Request) {
            send(socket, SMsg::answerLine(msg, answerSystem(peer, msg)));
        }
        return;
    }
    if (online.contains(msg.toNode)) {
        sendTo(msg.toNode, line);
        peer.continuation << msg.toNode;
    } else if (msg.kind == SMsg::Request) {
        send(socket, SMsg::answerLine(msg, QStringLiteral("Er: %1 is not online").arg(msg.toNode)));
    }
}

QString CorvaServer::answerSystem(Peer &peer, const SMsg &msg) const
{
    if (msg.cmd == QLatin1String("Listen")) {
        if (msg.prmList.isEmpty())
            return QStringLiteral("Er: Listen needs a node name");
        for (const QString &node : msg.prmList) {
            if (peer.listens.size() >= MaxListens)
                return QStringLiteral("Er: Too many nodes listened to");
            peer.listens.insert(node);
        }
        return QStringLiteral("Ok:");
    }
    if (msg.cmd == QLatin1String("Unlisten")) {
        if (msg.prmList.isEmpty())
            peer.listens.clear();
        for (const QString &node : msg.prmList)
            peer.listens.remove(node);
        return QStringLiteral("Ok:");
    }
    if (msg.cmd == QLatin1String("Nodes")) {
        QStringList names = online.keys();
        std::sort(names.begin(), names.end());
        return names.join(QLatin1Char(' '));
    }
    if (msg.cmd == QLatin1String("Help"))
        return QStringLiteral("Help Listen Unlisten Nodes");
    return QStringLiteral("Er: Undefined Command");
}
