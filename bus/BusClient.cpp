#include "BusClient.h"

#include "Corva.h"
#include "KeyFile.h"

namespace {

// Milliseconds left for a blocking wait; -1 waits without end.
int waitMs(QDeadlineTimer deadline)
{
    const qint64 left = deadline.remainingTime();
    return left < 0 ? -1 : int(qMin<qint64>(left, 1 << 30));
}

} // namespace

bool BusClient::lineWaiting() const
{
    return socket.bytesAvailable() >= Corva::MaxLineBytes || socket.canReadLine();
}

bool BusClient::readLine(QByteArray &line, QDeadlineTimer deadline, QString &error)
{
    if (!pending.isEmpty()) {
        line = pending.takeFirst();
        return true;
    }
    while (!lineWaiting()) {
        if (socket.state() != QAbstractSocket::ConnectedState) {
            // The server's last word explains why, when it closed the connection itself.
            error = farewell.isEmpty() ? QStringLiteral("connection to the bus server lost")
                                       : QStringLiteral("connection closed by the bus server: %1").arg(farewell);
            return false;
        }
        if (deadline.hasExpired()) {
            error = QStringLiteral("timed out waiting for the bus server");
            return false;
        }
        socket.waitForReadyRead(waitMs(deadline));
    }
    line = socket.readLine(Corva::MaxLineBytes + 1);
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // Taken as the reason only if the connection then ends: another node cannot end it.
    if (line.startsWith("Er: Replaced by a newer login"))
        farewell = SMsg::decode(line);
    return true;
}

bool BusClient::login(const QString &host, quint16 port, const QString &name, const QStringList &keys,
                      QDeadlineTimer deadline, QString &error)
{
    nodeName = name;
    socket.connectToHost(host, port);
    if (!socket.waitForConnected(waitMs(deadline))) {
        error = QStringLiteral("cannot connect to %1:%2: %3").arg(host).arg(port).arg(socket.errorString());
        return false;
    }
    // Short requests and answers go both ways: each is sent at once, not held back until the
    // server acknowledges the one before.
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray line;
    if (!readLine(line, deadline, error))
        return false;
    const qint64 challenge = KeyFile::challengeOf(line);
    socket.write((name + QLatin1Char(' ') + KeyFile::select(keys, challenge) + QLatin1Char('\n')).toLatin1());
    if (!readLine(line, deadline, error))
        return false;
    const QString ack = SMsg::decode(line);
    if (ack.startsWith(QLatin1String("Er:"))) {
        error = QStringLiteral("login refused: %1").arg(ack);
        return false;
    }
    return true;
}

bool BusClient::request(const QString &target, const QString &command, const QString &parameters,
                        QDeadlineTimer deadline, QString &text, QString &error)
{
    // Simplified as a whole, so no argument can smuggle a second line onto the bus.
    QString line = nodeName + QLatin1Char('>') + target + QLatin1Char(' ') + command;
    if (!parameters.isEmpty())
        line += QLatin1Char(' ') + parameters;
    SMsg req;
    if (req.parse(line) != SMsg::Request || req.fromNode != nodeName) {
        error = QStringLiteral("not a valid request: %1").arg(line.simplified());
        return false;
    }
    socket.write((line.simplified() + QLatin1Char('\n')).toUtf8());

    const QString expected = QLatin1Char('@') + req.cmd;
    SMsg msg;
    QByteArray raw;
    for (;;) {
        if (!readLine(raw, deadline, error))
            return false;
        if (msg.parse(SMsg::decode(raw)) == SMsg::Reply && msg.cmd == expected && msg.from == req.to)
            break;
    }
    text = msg.prm;
    // A multi-line answer goes on in lines that are not messages; take those that came with it.
    socket.waitForReadyRead(0);
    while (lineWaiting()) {
        raw = socket.readLine(Corva::MaxLineBytes + 1);
        while (raw.endsWith('\n') || raw.endsWith('\r'))
            raw.chop(1);
        if (raw.startsWith("Er: Replaced by a newer login")) {
            farewell = SMsg::decode(raw); // the server's, not part of the answer
            break;
        }
        SMsg more;
        if (more.parse(SMsg::decode(raw)) != SMsg::NotMsg) {
            pending.append(raw);
            break;
        }
        text += QLatin1Char('\n') + SMsg::decode(raw);
    }
    return true;
}

bool BusClient::nextMessage(SMsg &msg, QDeadlineTimer deadline, QString &error)
{
    QByteArray raw;
    for (;;) {
        if (!readLine(raw, deadline, error))
            return false;
        if (msg.parse(SMsg::decode(raw)) != SMsg::NotMsg)
            return true;
    }
}
