#include "SimServer.h"

#include "SimDetector.h"

#include <QTcpSocket>

#include <algorithm>

SimServer::SimServer(SimDetector *det, const Options &options, QObject *parent)
    : QObject(parent)
    , detector(det)
    , opts(options)
{
    clock.start();
    connect(&commandServer, &QTcpServer::newConnection, this, &SimServer::acceptCommand);
    connect(&dataServer, &QTcpServer::newConnection, this, &SimServer::acceptData);
    connect(detector, &SimDetector::imageData, this, &SimServer::sendImage);
}

SimServer::~SimServer()
{
    // Sockets are children of the servers; stop their signals reaching a half-destroyed object.
    for (const auto &c : commands) {
        if (c->socket)
            c->socket->disconnect(this);
    }
    for (const DataClient &d : qAsConst(datas)) {
        if (d.socket)
            d.socket->disconnect(this);
    }
}

bool SimServer::listen(QString *error)
{
    if (!commandServer.listen(opts.address, opts.commandPort)) {
        *error = QStringLiteral("command port %1: %2").arg(opts.commandPort).arg(commandServer.errorString());
        return false;
    }
    if (!dataServer.listen(opts.address, opts.dataPort)) {
        *error = QStringLiteral("data port %1: %2").arg(opts.dataPort).arg(dataServer.errorString());
        commandServer.close();
        return false;
    }
    return true;
}

quint16 SimServer::commandPort() const
{
    return commandServer.serverPort();
}

quint16 SimServer::dataPort() const
{
    return dataServer.serverPort();
}

qint64 SimServer::now() const
{
    return clock.elapsed();
}

SimServer::CommandClient *SimServer::findCommand(QTcpSocket *socket)
{
    for (const auto &c : commands) {
        if (c->socket == socket)
            return c.get();
    }
    return nullptr;
}

void SimServer::acceptCommand()
{
    while (QTcpSocket *socket = commandServer.nextPendingConnection()) {
        auto client = std::make_unique<CommandClient>();
        client->socket = socket;
        client->timer.setSingleShot(true);
        CommandClient *c = client.get();
        connect(&client->timer, &QTimer::timeout, this, [this, c] { pump(c); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            if (CommandClient *cc = findCommand(socket))
                readCommands(cc);
        });
        // Queued: a close can be signalled from inside pump(), which still uses the client.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropCommandClient(socket); },
                Qt::QueuedConnection);
        commands.push_back(std::move(client));
    }
}

void SimServer::dropCommandClient(QTcpSocket *socket)
{
    auto it = std::find_if(commands.begin(), commands.end(),
                           [socket](const std::unique_ptr<CommandClient> &c) { return c->socket == socket; });
    if (it != commands.end())
        commands.erase(it);
    socket->deleteLater();
}

void SimServer::acceptData()
{
    while (QTcpSocket *socket = dataServer.nextPendingConnection()) {
        datas.append(DataClient{socket, 0});
        // Clients have nothing to say on the data port; whatever they send is discarded.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropDataClient(socket); },
                Qt::QueuedConnection);
    }
    detector->setDataConnected(!datas.isEmpty());
}

void SimServer::dropDataClient(QTcpSocket *socket)
{
    for (int i = 0; i < datas.size(); ++i) {
        if (datas[i].socket == socket) {
            datas.removeAt(i);
            break;
        }
    }
    detector->setDataConnected(!datas.isEmpty());
    socket->deleteLater();
}

void SimServer::readCommands(CommandClient *client)
{
    QTcpSocket *socket = client->socket;
    if (!socket || client->closing) {
        if (socket)
            socket->readAll();
        return;
    }
    client->buffer += socket->readAll();
    for (;;) {
        const int lf = client->buffer.indexOf('\n');
        if (client->discarding) {
            if (lf < 0) {
                client->buffer.clear();
                return;
            }
            client->buffer.remove(0, lf + 1);
            client->discarding = false;
            continue;
        }
        if (lf < 0) {
            if (client->buffer.size() > maxLineBytes) {
                // Answer once and skip the rest of the line, so a flood cannot grow the buffer.
                client->buffer.clear();
                client->discarding = true;
                queueReply(client, "E//Command line too long\r\n", false);
            }
            return;
        }
        const QByteArray line = client->buffer.left(lf + 1);
        client->buffer.remove(0, lf + 1);
        if (line.size() > maxLineBytes) {
            queueReply(client, "E//Command line too long\r\n", false);
            continue;
        }
        const QByteArray reply = detector->handleLine(line);
        if (reply.isEmpty())
            continue;
        ++client->commandsSeen;
        const bool drop = opts.dropAfter > 0 && client->commandsSeen >= opts.dropAfter;
        if (drop) {
            // Commands behind the last one are never answered, as with a server that went away.
            client->closing = true;
            client->buffer.clear();
        }
        queueReply(client, reply, drop);
        if (drop)
            return;
    }
}

void SimServer::queueReply(CommandClient *client, const QByteArray &reply, bool closeAfter)
{
    const qint64 last = client->out.isEmpty() ? 0 : client->out.last().due;
    const qint64 due = std::max(last, now() + opts.replyDelayMs);
    if (opts.splitReplies && reply.size() > 1) {
        const int half = reply.size() / 2;
        client->out.enqueue(Chunk{reply.left(half), due, false});
        client->out.enqueue(Chunk{reply.mid(half), due + splitPauseMs, closeAfter});
    } else {
        client->out.enqueue(Chunk{reply, due, closeAfter});
    }
    pump(client);
}

void SimServer::pump(CommandClient *client)
{
    QTcpSocket *socket = client->socket;
    while (!client->out.isEmpty()) {
        const Chunk &head = client->out.head();
        const qint64 wait = head.due - now();
        if (wait > 0) {
            client->timer.start(int(wait));
            return;
        }
        const Chunk chunk = client->out.dequeue();
        if (!socket)
            continue;
        socket->write(chunk.bytes);
        socket->flush();
        if (chunk.closeAfter) {
            client->out.clear();
            socket->disconnectFromHost();
            return;
        }
    }
}

void SimServer::sendImage(const QByteArray &file)
{
    for (int i = 0; i < datas.size(); ++i) {
        QTcpSocket *socket = datas[i].socket;
        if (!socket)
            continue;
        socket->write(file);
        ++datas[i].imagesSent;
        if (opts.dropDataAfter > 0 && datas[i].imagesSent >= opts.dropDataAfter)
            socket->disconnectFromHost(); // closes once the image is out
    }
}
