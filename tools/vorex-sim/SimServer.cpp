/*
 * Carries command lines to the detector and its replies back, and fans images out to the data
 * clients. A reply passes through readCommands, queueReply and pump; an image through sendImage,
 * queueData, pumpData and pumpOut, with a stop in the join buffer while joining is on. Both kinds
 * of client have a queue, a due time on the one server clock and a single-shot timer that runs the
 * pump again when the head has to wait. Client records are erased only from queued disconnect
 * handlers, so the pumps can keep using their client pointer after a write or a flush.
 */
#include "SimServer.h"

#include "SimDetector.h"

#include <QTcpSocket>

#include <algorithm>
#include <cmath>

SimServer::SimServer(SimDetector *det, const Options &options, QObject *parent)
    : QObject(parent)
    , detector(det)
    , opts(options)
    , joinLeft(std::max(0, options.joinNext))
{
    // Due times are msec since this start, so the clock has to run before the first now().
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
    for (const auto &d : datas) {
        if (d->socket)
            d->socket->disconnect(this);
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
        // Leaves neither port open on failure; a command server still listening would make a
        // second listen() fail.
        commandServer.close();
        return false;
    }
    return true;
}

quint16 SimServer::commandPort() const
{
    // The port really bound, which differs from the option when that was 0 and the system picked a
    // free one.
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

// Null once the client has been dropped, so a late readyRead for its socket does nothing.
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
    // Connections can pile up before the signal is handled, so the loop takes them until none is
    // pending.
    while (QTcpSocket *socket = commandServer.nextPendingConnection()) {
        auto client = std::make_unique<CommandClient>();
        client->socket = socket;
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // short lines both ways
        client->timer.setSingleShot(true);
        CommandClient *c = client.get();
        // The raw pointer holds because the timer is a member of the client and goes with it, and
        // moving the unique_ptr into the vector leaves the client where it is.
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

// Erasing the client also discards its unsent replies and its timer. The socket is deleted later,
// from the event loop.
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
        auto client = std::make_unique<DataClient>();
        client->socket = socket;
        client->timer.setSingleShot(true);
        // The default coarse timer may be some 5% off, which would blur the chunk pauses and the
        // rate limit.
        client->timer.setTimerType(Qt::PreciseTimer);
        DataClient *c = client.get();
        connect(&client->timer, &QTimer::timeout, this, [this, c] { pumpData(c); });
        // Clients have nothing to say on the data port; whatever they send is discarded.
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        // The next image is handed over once the socket has passed most of the previous one on.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
            for (const auto &d : datas) {
                if (d->socket == socket)
                    pumpData(d.get());
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropDataClient(socket); },
                Qt::QueuedConnection);
        datas.push_back(std::move(client));
    }
    detector->setDataConnected(!datas.empty());
}

void SimServer::dropDataClient(QTcpSocket *socket)
{
    auto it = std::find_if(datas.begin(), datas.end(),
                           [socket](const std::unique_ptr<DataClient> &d) { return d->socket == socket; });
    if (it != datas.end())
        datas.erase(it);
    // Turns false only when the last data client has gone.
    detector->setDataConnected(!datas.empty());
    socket->deleteLater();
}

void SimServer::readCommands(CommandClient *client)
{
    QTcpSocket *socket = client->socket;
    // After the last counted command, input is still read but thrown away, so nothing more is
    // carried out.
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
            // The rest of the long line goes, line feed included; parsing resumes with the line
            // after it.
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
        // Catches a long line that arrived together with its line feed. The line feed counts:
        // 65535 characters plus it pass, one more is refused.
        if (line.size() > maxLineBytes) {
            queueReply(client, "E//Command line too long\r\n", false);
            continue;
        }
        if (wire.isHung())
            continue; // read, and neither carried out nor answered
        const QByteArray reply = detector->handleLine(line);
        // A line without a reply does not count towards dropAfter.
        if (reply.isEmpty())
            continue;
        ++client->commandsSeen;
        const bool drop = opts.dropAfter > 0 && client->commandsSeen >= opts.dropAfter;
        if (drop) {
            // Commands behind the last one are never answered, as with a server that went away.
            client->closing = true;
            client->buffer.clear();
        }
        // The reply that closes the connection goes out even when muted, because the close travels
        // with its chunk. passReply still runs first and counts it.
        if (!wire.passReply(replyWord(reply)) && !drop)
            continue;
        queueReply(client, reply, drop);
        if (drop)
            return;
    }
}

void SimServer::queueReply(CommandClient *client, const QByteArray &reply, bool closeAfter)
{
    const qint64 last = client->out.isEmpty() ? 0 : client->out.last().due;
    // Replies keep their order: with 500 msec on the first word, replies made at 1000 and 1010 are
    // both due at 1500, the second behind the first.
    const qint64 due = std::max(last, now() + opts.replyDelayMs + replyDelay(reply));
    if (opts.splitReplies && reply.size() > 1) {
        // An 11-byte reply becomes 5 and 6 bytes. Only the second half may close, and a later
        // reply is due no earlier than that half.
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
            // The head alone sets the timer; entries behind it are not due any sooner.
            client->timer.start(int(wait));
            return;
        }
        const Chunk chunk = client->out.dequeue();
        if (!socket)
            continue;
        socket->write(chunk.bytes);
        // Pushes the bytes out now, so that two halves do not merge in the socket's buffer.
        socket->flush();
        if (chunk.closeAfter) {
            client->out.clear();
            // Closes only after the bytes already written have left.
            socket->disconnectFromHost();
            return;
        }
    }
}

// The command word of "C/Word/..." or "E/Word/...".
QString SimServer::replyWord(const QByteArray &reply)
{
    // Skips the letter and the slash. "C/Word/1" gives "Word"; "E//Command line too long" gives an
    // empty word, as does a reply of under three bytes.
    int end = 2;
    while (end < reply.size() && reply[end] != '/' && reply[end] != '\r' && reply[end] != '\n')
        ++end;
    return QString::fromLatin1(reply.mid(2, end - 2));
}

int SimServer::replyDelay(const QByteArray &reply) const
{
    if (opts.wordDelays.isEmpty())
        return 0;
    return opts.wordDelays.value(replyWord(reply), 0);
}

qint64 SimServer::dataBacklog() const
{
    qint64 most = 0;
    for (const auto &d : datas) {
        // No byte counts twice: pumpOut takes from queued what it hands to the socket.
        if (d->socket)
            most = std::max(most, d->queued + d->socket->bytesToWrite());
    }
    return most;
}

void SimServer::setWordDelay(const QString &word, int ms)
{
    // Zero or less removes the delay. Replies already queued keep the due time they were given.
    if (ms > 0)
        opts.wordDelays.insert(word, ms);
    else
        opts.wordDelays.remove(word);
}

void SimServer::setChunks(int bytes, int pauseMs)
{
    // pumpOut reads these at each write, so a change also affects an image that is partly sent.
    opts.chunkBytes = std::max(0, bytes);
    opts.chunkPauseMs = opts.chunkBytes > 0 ? std::max(0, pauseMs) : 0;
}

void SimServer::setRate(double mbps)
{
    // Written so that a NaN also ends up as no limit.
    opts.rateMBps = mbps > 0 ? mbps : 0.0;
}

void SimServer::setJoin(int n)
{
    flushJoined();
    joinLeft = std::max(0, n);
}

void SimServer::flushJoined()
{
    if (joinedImages == 0)
        return;
    // The batch becomes a single queue entry, so it is sent or dropped as a whole. The byte array
    // is shared between clients, not copied for each.
    const Outgoing item{joined, joinedImages};
    joined.clear();
    joinedImages = 0;
    for (const auto &d : datas)
        queueData(d.get(), item);
}

void SimServer::sendImage(const QByteArray &image)
{
    // Framed once for all clients, and even when there are none, so a "once" fault is used up by
    // one image.
    const QByteArray file = wire.frame(image);
    if (joinLeft > 0) {
        joined += file;
        ++joinedImages;
        // With 3 to join, the first two images return here and the third sends the batch; the
        // image after it goes out alone.
        if (--joinLeft > 0)
            return;
        flushJoined();
        return;
    }
    for (const auto &d : datas)
        queueData(d.get(), Outgoing{file, 1});
}

void SimServer::queueData(DataClient *client, const Outgoing &item)
{
    if (!client->socket || client->closing)
        return;
    client->out.enqueue(item);
    client->queued += item.bytes.size();
    // A client that does not keep up loses its oldest images that have not started going out;
    // an image already begun is finished, so the stream stays whole, and the newest is always kept.
    while (client->queued + client->socket->bytesToWrite() > opts.queueLimit) {
        const int oldest = client->offset > 0 ? 1 : 0;
        // Stops when only the newest entry is left to drop, so a single large image may stay above
        // queueLimit.
        if (oldest >= client->out.size() - 1)
            break;
        const Outgoing gone = client->out.takeAt(oldest);
        client->queued -= gone.bytes.size();
        dropped += quint64(gone.images);
        emit logLine(QStringLiteral("data client %1:%2 is not keeping up: dropped %3 unsent image(s), %4 bytes")
                         .arg(client->socket->peerAddress().toString())
                         .arg(client->socket->peerPort())
                         .arg(gone.images)
                         .arg(gone.bytes.size()));
    }
    pumpData(client);
}

void SimServer::pumpData(DataClient *client)
{
    QTcpSocket *socket = client->socket;
    if (!socket || client->closing || client->pumping)
        return;
    // Set and cleared here because pumpOut has several ways out.
    client->pumping = true;
    pumpOut(client, socket);
    client->pumping = false;
}

void SimServer::pumpOut(DataClient *client, QTcpSocket *socket)
{
    const bool shaped = opts.chunkBytes > 0 || opts.rateMBps > 0;
    while (!client->out.isEmpty()) {
        if (socket->bytesToWrite() > socketHighWater)
            return; // bytesWritten brings us back
        const qint64 t = now();
        if (client->due > t) {
            // bytesWritten may call in during a pause; the timer already running covers it.
            if (!client->timer.isActive())
                client->timer.start(int(client->due - t));
            return;
        }
        const Outgoing &head = client->out.head();
        const qint64 headBytes = head.bytes.size();
        const int headImages = head.images;
        qint64 n = headBytes - client->offset;
        if (opts.chunkBytes > 0)
            n = std::min<qint64>(n, opts.chunkBytes);
        const double bytesPerMs = opts.rateMBps * 1000.0;
        // A slice is about 10 msec of data, between 256 bytes and 16 MiB. At 100 MB/s that is
        // 1,000,000 bytes; at 0.01 MB/s, 100 is raised to 256, which takes 25.6 msec.
        if (opts.rateMBps > 0)
            n = std::min<qint64>(n, qint64(std::min(std::max(bytesPerMs * 10.0, 256.0), 16.0 * (1 << 20))));
        if (client->offset == 0 && n == headBytes)
            socket->write(head.bytes); // the common case: one image, one write
        else
            socket->write(head.bytes.constData() + client->offset, n);
        client->offset += n;
        // Keeps queued equal to the bytes in out less offset, which the queue limit and the
        // backlog rely on.
        client->queued -= n;
        if (shaped) {
            qint64 next = t;
            if (opts.chunkBytes > 0)
                next = t + opts.chunkPauseMs;
            if (opts.rateMBps > 0) {
                // Starting from at least t means idle time earns no burst. At 100 MB/s, 1,000,000
                // bytes written at 5000 move rateAt to 5010.
                client->rateAt = std::max(client->rateAt, double(t)) + double(n) / bytesPerMs;
                // With both a pause and a rate, the later time wins.
                next = std::max(next, qint64(std::ceil(client->rateAt)));
            }
            client->due = next;
            socket->flush();
            if (socket->state() != QAbstractSocket::ConnectedState)
                return; // a failed write aborted it; the client goes when its disconnect arrives
        }
        if (client->offset < headBytes)
            continue;
        // A joined batch counts all its images, so the total can step past dropDataAfter; hence
        // the >= below.
        client->imagesSent += headImages;
        client->out.dequeue();
        client->offset = 0;
        if (opts.dropDataAfter > 0 && client->imagesSent >= opts.dropDataAfter) {
            client->closing = true;
            client->queued = 0;
            client->out.clear();
            socket->disconnectFromHost(); // closes once the image is out
            return;
        }
    }
}
