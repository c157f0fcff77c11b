#include "CorvaServer.h"

#include "KeyFile.h"
#include "SMsg.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstdio>

namespace {

const QString SystemNode = QStringLiteral("System");

// Compares two secrets in a time that does not depend on where they first differ.
bool sameSecret(const QByteArray &x, const QByteArray &y)
{
    if (x.size() != y.size())
        return false;
    unsigned diff = 0;
    for (int i = 0; i < x.size(); ++i)
        diff |= unsigned(uchar(x.at(i)) ^ uchar(y.at(i)));
    return diff == 0;
}

void tuneSocket(QTcpSocket *socket)
{
    // Lines are short and go both ways: each goes out at once instead of waiting for the
    // acknowledgement of the one before, which the peer may delay by tens of milliseconds.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_LINUX
    // The system's default keepalive waits two hours before its first probe.
    const int fd = int(socket->socketDescriptor());
    const int idle = CorvaServer::KeepAliveIdleS;
    const int interval = CorvaServer::KeepAliveIntervalS;
    const int count = CorvaServer::KeepAliveCount;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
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
        const QString address = socket->peerAddress().toString();
        makeRoomForLogin(address);
        tuneSocket(socket);
        socket->setReadBufferSize(64 * 1024);
        auto peer = QSharedPointer<Peer>::create();
        peer->session = nextSession++;
        peer->address = address;
        peer->challenge = qint64(QRandomGenerator::system()->bounded(2147483647u));
        peers.insert(socket, peer);
        loggingIn.append(socket);
        ++loginsFrom[address];
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readPeer(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropPeer(socket); });
        QTimer::singleShot(LoginTimeoutMs, socket, [this, socket] {
            const QSharedPointer<Peer> p = peers.value(socket);
            if (p && !p->online && !p->closing) {
                log(QStringLiteral("login timed out for %1").arg(p->address));
                p->closing = true;
                socket->abort();
            }
        });
        socket->write(QByteArray::number(peer->challenge) + '\n');
    }
}

void CorvaServer::makeRoomForLogin(const QString &address)
{
    // The oldest waiting connection gives way: a node logs in within a round trip of its
    // connecting, a connection that idles only holds a place until someone needs it.
    QTcpSocket *oldest = nullptr;
    if (loginsFrom.value(address) >= MaxLoginsPerAddress) {
        for (QTcpSocket *s : qAsConst(loggingIn)) {
            if (peers.value(s)->address == address) {
                oldest = s;
                break;
            }
        }
    } else if (loggingIn.size() >= MaxLogins) {
        oldest = loggingIn.first();
    }
    if (!oldest)
        return;
    if (!evictionLogged.isValid() || evictionLogged.hasExpired(10000)) {
        log(QStringLiteral("too many connections waiting to log in from %1; closing the oldest").arg(address));
        evictionLogged.start();
    }
    const QSharedPointer<Peer> peer = peers.take(oldest);
    forgetLogin(oldest, *peer);
    peer->closing = true;
    oldest->abort();
    oldest->deleteLater();
}

void CorvaServer::forgetLogin(QTcpSocket *socket, const Peer &peer)
{
    if (loggingIn.removeOne(socket) && --loginsFrom[peer.address] <= 0)
        loginsFrom.remove(peer.address);
}

void CorvaServer::dropPeer(QTcpSocket *socket)
{
    const QSharedPointer<Peer> peer = peers.take(socket);
    if (peer) {
        forgetLogin(socket, *peer);
        if (peer->online && online.value(peer->name) == socket) {
            online.remove(peer->name);
            log(QStringLiteral("%1 offline").arg(peer->name));
        }
    }
    socket->deleteLater();
}

void CorvaServer::closePeer(QTcpSocket *socket, Peer &peer)
{
    peer.closing = true;
    socket->readAll();
    if (socket->state() != QAbstractSocket::ConnectedState)
        return;
    socket->disconnectFromHost(); // after the last line has gone out
    // A peer that does not take that line (a frozen process) is not waited for.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        QTimer::singleShot(CloseGraceMs, socket, [socket] { socket->abort(); });
}

void CorvaServer::readPeer(QTcpSocket *socket)
{
    const QSharedPointer<Peer> peer = peers.value(socket);
    if (!peer)
        return;
    while (!peer->closing) {
        if (peer->skipping) {
            const QByteArray rest = socket->readLine(64 * 1024);
            if (rest.isEmpty())
                break;
            peer->skipping = !rest.endsWith('\n');
            continue;
        }
        if (!socket->canReadLine() && socket->bytesAvailable() <= MaxLineBytes)
            break;
        // At most MaxLineBytes bytes and the LF; a line that has no LF within that is too long.
        QByteArray line = socket->readLine(MaxLineBytes + 2);
        if (!line.endsWith('\n')) {
            peer->skipping = true;
            refuseLong(socket, *peer, line);
            continue;
        }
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
    if (peer->closing)
        closePeer(socket, *peer);
}

void CorvaServer::handleLogin(QTcpSocket *socket, Peer &peer, const QByteArray &line)
{
    // Nodes write their login line in Latin-1: the key is compared as those bytes.
    const QByteArray text = line.simplified();
    const int blank = text.indexOf(' ');
    const QString name = QString::fromLatin1(blank < 0 ? text : text.left(blank));
    const QByteArray key = blank < 0 ? QByteArray() : text.mid(blank + 1);

    QStringList keys;
    const QString keyPath = QDir(keyDir).filePath(name + QLatin1String(".key"));
    const bool known = validName(name) && KeyFile::read(keyPath, keys) && !keys.isEmpty();
    if (known) {
        // Said once per file and mode, not at every login.
        const QString warning = KeyFile::modeWarning(keyPath);
        if (!warning.isEmpty() && !modeWarned.contains(warning)) {
            modeWarned.insert(warning);
            log(warning);
        }
    }
    if (!known || !sameSecret(key, KeyFile::select(keys, peer.challenge).toLatin1())) {
        log(validName(name) ? QStringLiteral("login of %1 from %2 refused").arg(name, peer.address)
                            : QStringLiteral("login from %1 refused (not a node name)").arg(peer.address));
        socket->write("Er: Login refused\n");
        peer.closing = true;
        return;
    }
    QTcpSocket *const previous = online.value(name);
    if (!previous && online.size() >= MaxNodes) {
        log(QStringLiteral("login of %1 from %2 refused: %3 nodes online").arg(name, peer.address).arg(online.size()));
        socket->write("Er: Too many nodes online\n");
        peer.closing = true;
        return;
    }
    if (previous) {
        // The newer login wins: the older connection may belong to a process that hangs or a
        // host that is gone, and the node must be able to take its name back at once.
        const QSharedPointer<Peer> old = peers.value(previous);
        log(QStringLiteral("%1 logged in again from %2; closing its older connection").arg(name, peer.address));
        online.remove(name);
        if (old) {
            send(previous, QStringLiteral("Er: Replaced by a newer login of %1\n").arg(name).toLatin1());
            old->online = false;
            closePeer(previous, *old);
        }
    }
    forgetLogin(socket, peer);
    peer.name = name;
    peer.online = true;
    online.insert(name, socket);
    log(QStringLiteral("%1 online from %2").arg(name, peer.address));
    socket->write(QStringLiteral("Ok: Logged in as %1\n").arg(name).toLatin1());
}

void CorvaServer::refuseLong(QTcpSocket *socket, Peer &peer, const QByteArray &head)
{
    if (!peer.online) {
        log(QStringLiteral("login from %1 refused (line too long)").arg(peer.address));
        socket->write("Er: Login refused\n");
        peer.closing = true;
        return;
    }
    // Nothing of the line goes anywhere, and what follows it does not continue it.
    peer.continuation.clear();
    SMsg msg;
    msg.parse(SMsg::decode(head));
    const QString text = QStringLiteral("Er: Line longer than %1 bytes refused").arg(MaxLineBytes);
    if (msg.kind == SMsg::Request && msg.fromNode == peer.name) {
        // Answered like a request to a node that is not online, so a waiting client gets it.
        send(socket, SMsg::answerLine(msg, text));
        return;
    }
    SMsg toSender;
    toSender.to = SystemNode;
    toSender.from = peer.name;
    toSender.cmd = msg.cmd.isEmpty() ? QStringLiteral("Line") : msg.cmd;
    send(socket, SMsg::answerLine(toSender, text));
}

bool CorvaServer::send(QTcpSocket *socket, const QByteArray &line, quint64 source)
{
    const QSharedPointer<Peer> peer = peers.value(socket);
    if (!peer || peer->closing)
        return false;
    if (socket->bytesToWrite() > MaxPendingOut) {
        // A node that does not read its lines is dropped rather than buffered without end.
        log(QStringLiteral("%1 is not reading; dropping it").arg(peer->name));
        peer->closing = true;
        QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
        return false;
    }
    socket->write(line);
    if (!line.endsWith('\n'))
        socket->write("\n", 1);
    peer->lastSource = source;
    return true;
}

void CorvaServer::route(QTcpSocket *socket, Peer &peer, const QByteArray &line)
{
    SMsg msg;
    msg.parse(SMsg::decode(line));
    if (msg.kind == SMsg::NotMsg) {
        // More lines of the sender's latest message (a multi-line answer). They go only to the
        // connections that message went to, and only while nothing else has reached them in
        // between, so a receiver can take such a line as part of the message right before it.
        for (const auto &target : qAsConst(peer.continuation)) {
            const QSharedPointer<Peer> receiver = peers.value(target.first);
            if (receiver && receiver->session == target.second && receiver->online
                && receiver->lastSource == peer.session)
                send(target.first, line, peer.session);
        }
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
                if (it.value()->online && it.value()->listens.contains(peer.name)
                    && send(it.key(), line, peer.session))
                    peer.continuation.append({it.key(), it.value()->session});
            }
        } else if (msg.kind == SMsg::Request) {
            send(socket, SMsg::answerLine(msg, answerSystem(peer, msg)));
        }
        return;
    }
    if (QTcpSocket *target = online.value(msg.toNode)) {
        if (send(target, line, peer.session))
            peer.continuation.append({target, peers.value(target)->session});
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
        // The answer is one line, and no client reads a line longer than MaxLineBytes: as many names
        // as fit, then "..." for the rest.
        const int budget = MaxLineBytes - int(SMsg::answerLine(msg, QString()).size()) - 1;
        const int ellipsis = 4; // " ..."
        QString list;
        int bytes = 0;
        for (int i = 0; i < names.size(); ++i) {
            const int add = int(names.at(i).size()) + (list.isEmpty() ? 0 : 1);
            const bool last = i + 1 == names.size();
            if (bytes + add + (last ? 0 : ellipsis) > budget) {
                list += list.isEmpty() ? QStringLiteral("...") : QStringLiteral(" ...");
                break;
            }
            if (!list.isEmpty())
                list += QLatin1Char(' ');
            list += names.at(i);
            bytes += add;
        }
        return list;
    }
    if (msg.cmd == QLatin1String("Help"))
        return QStringLiteral("Help Listen Unlisten Nodes");
    return QStringLiteral("Er: Undefined Command");
}
