#include "DetLink.h"

#include "DetCommand.h"
#include "DetReply.h"
#include "PanelText.h"

#include <QTcpSocket>

#include <algorithm>

DetLink::DetLink(QObject *parent)
    : QObject(parent),
      commandSocket(std::make_unique<QTcpSocket>()),
      dataSocket(std::make_unique<QTcpSocket>())
{
    connect(commandSocket.get(), &QTcpSocket::connected, this, &DetLink::connected);
    connect(commandSocket.get(), &QTcpSocket::disconnected, this, &DetLink::disconnected);
    connect(commandSocket.get(), &QTcpSocket::readyRead, this, &DetLink::readyRead);
    connect(dataSocket.get(), &QTcpSocket::connected, this, &DetLink::dConnected);
    connect(dataSocket.get(), &QTcpSocket::disconnected, this, &DetLink::dDisconnected);
    connect(commandSocket.get(), &QTcpSocket::errorOccurred, this, [this] {
        socketError(*commandSocket, PanelText::tr("command port"), commandPort, commandState);
    });
    connect(dataSocket.get(), &QTcpSocket::errorOccurred, this, [this] {
        socketError(*dataSocket, PanelText::tr("data port"), dataPort, dataState);
    });
    connect(commandSocket.get(), &QTcpSocket::errorOccurred, this, &DetLink::portsChanged);
    connect(dataSocket.get(), &QTcpSocket::errorOccurred, this, &DetLink::portsChanged);
    replyTimer.setSingleShot(true);
    connect(&replyTimer, &QTimer::timeout, this, &DetLink::replyTimedOut);
    clock.start();
    lossReason = QStringLiteral("connection to the detector server lost");
}

void DetLink::setReplyTimeout(int msec)
{
    replyTimeoutMsec = msec > 0 ? msec : defaultReplyTimeoutMsec;
    armReplyTimer();
}

// The timer runs while a reply is awaited, for the time the oldest command has left.
void DetLink::armReplyTimer()
{
    const qint64 oldest = replyWait.oldestSent();
    if (oldest < 0) {
        replyTimer.stop();
        return;
    }
    replyTimer.start(int(std::max<qint64>(0, oldest + replyTimeoutMsec - clock.elapsed())));
}

void DetLink::replyTimedOut()
{
    const qint64 oldest = replyWait.oldestSent();
    if (oldest < 0 || commandState != 2)
        return;
    if (clock.elapsed() - oldest < replyTimeoutMsec) {
        armReplyTimer();
        return;
    }
    // No reply that comes later may answer another request: the connection goes, with everything
    // waiting for it, and a new one starts with the usual queries.
    warn(PanelText::tr("No reply from the detector for %1 s to %2: the command connection is opened again")
             .arg(QString::number(replyTimeoutMsec / 1000.0), replyWait.oldestWord()));
    lossReason = QStringLiteral("no reply from the detector");
    commandSocket->abort();
    if (commandState == 2)
        disconnected();
    connectServer();
}

DetLink::~DetLink()
{
    // Sockets closing during destruction must not reach the half-destroyed session.
    commandSocket->disconnect(this);
    dataSocket->disconnect(this);
    // A last command (the StopAcq of a program that ends while acquiring) still reaches the server:
    // the socket's buffer would otherwise go with it.
    if (commandSocket->state() == QAbstractSocket::ConnectedState && commandSocket->bytesToWrite() > 0) {
        commandSocket->flush();
        if (commandSocket->bytesToWrite() > 0)
            commandSocket->waitForBytesWritten(1000);
    }
}

void DetLink::setServer(const QString &h, int cPort, int dPort)
{
    host = h;
    commandPort = cPort;
    dataPort = dPort;
}

void DetLink::connectServer()
{
    // A port number outside the TCP range would wrap to some other port.
    if (commandState != 2) {
        commandSocket->abort();
        if (commandPort < 0 || commandPort > 65535)
            emit Log(PanelText::tr("Command port %1 is out of range; not connecting")
                         .arg(commandPort));
        else
            commandSocket->connectToHost(host, quint16(commandPort), QIODevice::ReadWrite,
                                         QAbstractSocket::AnyIPProtocol);
        commandState = 1;
    }
    if (dataState != 2) {
        dataSocket->abort();
        if (dataPort < 0 || dataPort > 65535)
            emit Log(PanelText::tr("Data port %1 is out of range; not connecting").arg(dataPort));
        else
            dataSocket->connectToHost(host, quint16(dataPort), QIODevice::ReadWrite,
                                      QAbstractSocket::AnyIPProtocol);
        dataState = 1;
    }
}

bool DetLink::connectAttemptPending() const
{
    const auto trying = [](const QTcpSocket &s) {
        return s.state() == QAbstractSocket::HostLookupState || s.state() == QAbstractSocket::ConnectingState;
    };
    return trying(*commandSocket) || trying(*dataSocket);
}

void DetLink::connected()
{
    commandState = 2;
    replyLines.clear();
    replyWait.clear();
    replyTimer.stop();
    lossReason = QStringLiteral("connection to the detector server lost");
    emit commandUp();
    emit portsChanged();
}

void DetLink::disconnected()
{
    commandState = 0;
    replyWait.clear();
    replyTimer.stop();
    emit commandDown();
    emit portsChanged();
}

void DetLink::dConnected()
{
    dataState = 2;
    emit dataUp();
    emit portsChanged();
}

void DetLink::dDisconnected()
{
    dataState = 0;
    emit dataDown();
    emit portsChanged();
}

bool DetLink::sendCommand(const QString &command, const QString &parameter, bool raw, bool awaited)
{
    if (commandState != 2) {
        emit commandRefused(QStringLiteral("no connection"));
        return false;
    }
    // Words and parameters may come from bus clients: a line break or STX inside them would
    // smuggle a second command onto the line.
    if (!DetCommand::isPlain(command) || !DetCommand::isPlain(parameter)) {
        QString shown = command + parameter;
        for (QChar &c : shown)
            if (c.unicode() < 0x20)
                c = QLatin1Char('?');
        warn(PanelText::tr("Command refused, it contains line control characters : %1")
                 .arg(shown));
        emit commandRefused(QStringLiteral("command contains line control characters"));
        return false;
    }
    commandSocket->write(DetCommand::frame(command, parameter));
    emit Log(command + parameter);
    replyWait.forgetRawBefore(clock.elapsed() - replyTimeoutMsec);
    replyWait.sent(command, raw, awaited, clock.elapsed());
    if (!replyTimer.isActive())
        armReplyTimer();
    return true;
}

void DetLink::awaitReplies(const QString &word)
{
    replyWait.await(word, clock.elapsed());
    if (!replyTimer.isActive())
        armReplyTimer();
}

void DetLink::readyRead()
{
    while (commandSocket->bytesAvailable() > 0) {
        const std::vector<ReplyLines::Line> lines = replyLines.feed(commandSocket->readAll());
        for (const ReplyLines::Line &line : lines) {
            if (line.tooLong) {
                warn(PanelText::tr("A reply line without end was too long and is ignored"));
                continue;
            }
            DetReply r = DetReply::parse(line.bytes);
            emit Log(r.text);
            if (!r.valid)
                continue;
            // A status reply without every value (cut at a NUL byte, or short) counts as no reply.
            const bool usable = !(r.ok && r.word == QLatin1String("GetState") && r.values.size() < 11);
            if (usable) {
                r.raw = replyWait.replied(r.word) == ReplyWait::Match::Raw;
                armReplyTimer();
            }
            if (!r.ok)
                emit problem(r.text); // the detector refused a command
            emit replyReceived(r);
        }
    }
}

void DetLink::warn(const QString &msg)
{
    emit Log(msg);
    emit problem(msg);
}

void DetLink::socketError(const QTcpSocket &socket, const QString &portName, int port, int state)
{
    // state: the port's connection state when the error came (1 connecting, 2 connected).
    if (state == 1)
        warn(PanelText::tr("Cannot connect to the detector server's %1 at %2:%3 : %4")
                 .arg(portName, host, QString::number(port), socket.errorString()));
    else if (state == 2)
        warn(PanelText::tr("Lost the detector server's %1 at %2:%3 : %4")
                 .arg(portName, host, QString::number(port), socket.errorString()));
}
