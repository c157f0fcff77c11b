#include "Corva.h"

#include "CmdTable.h"
#include "KeyFile.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QTcpSocket>

const QByteArray Corva::ReplacedPrefix = "Er: Replaced";

// The login trace, on request only: QT_LOGGING_RULES="qvorex.bus.login.debug=true".
Q_LOGGING_CATEGORY(lcLogin, "qvorex.bus.login", QtInfoMsg)

Corva::Corva(const QString &host, const QString &portText, const QString &keyFileBase, const QString &nodeName)
    : hostName(host), portNumber(portFromText(portText)), keyBase(keyFileBase), name(nodeName)
{
    qRegisterMetaType<SMsg>("SMsg");
    readKeyFile(keyBase);
}

Corva::~Corva() = default;

int Corva::portFromText(const QString &portText)
{
    bool ok = false;
    int value = 0;
    if (portText.startsWith(QLatin1String("0x")))
        value = portText.mid(2).toInt(&ok, 16);
    else
        value = portText.toInt(&ok, 10);
    return ok ? value : 0;
}

void Corva::readKeyFile(const QString &keyFileBase)
{
    const QString path = keyFileBase + QLatin1String(".key");
    if (!KeyFile::read(path, keys)) {
        qDebug().noquote() << tr("Cannot open [%1.key]").arg(keyFileBase);
        return;
    }
    keyWarning = KeyFile::modeWarning(path);
}

QString Corva::selectKey(qint64 challenge) const
{
    return KeyFile::select(keys, challenge);
}

void Corva::start()
{
    if (socket)
        return;
    socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::readyRead, this, &Corva::receive, Qt::UniqueConnection);
    connect(socket, &QTcpSocket::connected, this, &Corva::connected, Qt::UniqueConnection);
    connect(socket, &QTcpSocket::disconnected, this, &Corva::disconnected, Qt::UniqueConnection);
    connect(socket, &QTcpSocket::errorOccurred, this, &Corva::socketError, Qt::UniqueConnection);
    if (link != LinkUp)
        connectToServer();
}

void Corva::connectToServer()
{
    login = AwaitChallenge;
    // A second request while an attempt is still under way is ignored by the socket; asking
    // only when it is idle keeps that silent.
    if (socket && socket->state() == QAbstractSocket::UnconnectedState) {
        if (portNumber < 0 || portNumber > 65535)
            qDebug().noquote() << tr("Corva port %1 is out of range").arg(portNumber);
        else
            socket->connectToHost(hostName, quint16(portNumber), QIODevice::ReadWrite,
                                  QAbstractSocket::AnyIPProtocol);
    }
    link = LinkPending;
}

bool Corva::attemptPending() const
{
    return socket
        && (socket->state() == QAbstractSocket::HostLookupState || socket->state() == QAbstractSocket::ConnectingState);
}

void Corva::socketError()
{
    // A lost connection is told by disConnected; only a failed attempt needs its own words.
    if (link == LinkPending)
        emit problem(tr("Cannot connect to the Corva server at %1:%2 : %3")
                         .arg(hostName, QString::number(portNumber), socket->errorString()));
}

void Corva::reConnect()
{
    if (link != LinkUp)
        connectToServer();
}

void Corva::connected()
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1); // short lines both ways: no delayed sends
    link = LinkUp;
    emit Connected();
}

void Corva::disconnected()
{
    link = LinkDown;
    // The server's last words may still wait unread: a notice that a newer login took the name
    // must be seen before the loss is told. Requests among them are not served any more.
    while (socket && login == Online && lineWaiting(*socket)) {
        if (takeReplacedNotice(takeLine(*socket).simplified()))
            break;
    }
    if (socket)
        socket->close();
    emit disConnected();
}

bool Corva::lineWaiting(const QIODevice &device)
{
    // A piece of the maximum size counts as a line even before its LF has come, so a server
    // that never ends a line cannot make the buffer grow without bound.
    return device.bytesAvailable() >= MaxLineBytes || device.canReadLine();
}

QByteArray Corva::takeLine(QIODevice &device)
{
    // QIODevice::readLine(n) keeps one byte for a terminator: n + 1 takes up to n bytes.
    return device.readLine(MaxLineBytes + 1);
}

bool Corva::takeReplacedNotice(const QByteArray &simplified)
{
    if (!simplified.startsWith(ReplacedPrefix))
        return false;
    const QString text = QString::fromUtf8(simplified);
    qDebug().noquote() << tr("The bus server ended this session: %1").arg(text);
    emit replaced(text);
    return true;
}

void Corva::handleLine(const QByteArray &bytes)
{
    const QByteArray simplified = bytes.simplified();
    if (takeReplacedNotice(simplified))
        return;
    SMsg msg;
    if (msg.parse(SMsg::decode(simplified)) == SMsg::Request)
        dispatch(msg);
}

void Corva::receive()
{
    if (!socket)
        return;
    switch (login) {
    case AwaitChallenge: {
        // One read at once: the challenge is taken from what has come so far, LF or not.
        const qint64 challenge = KeyFile::challengeOf(takeLine(*socket));
        qCDebug(lcLogin).noquote() << "keys" << keys.size() << challenge;
        // Without keys the node still logs in, with an empty key, so that it does not fail;
        // a negative challenge selects by its absolute value. Either case leaves a line here.
        if (keys.isEmpty())
            qDebug().noquote() << tr("No login key: logging in with an empty key");
        if (challenge < 0)
            qDebug().noquote() << tr("Negative challenge: the key is chosen by its absolute value");
        const QString line = tr("%1 %2\n").arg(name, selectKey(challenge));
        login = AwaitAck;
        writeLine(line.toLatin1());
        break;
    }
    case AwaitAck: {
        // The acknowledgement is accepted whatever it says, except a refusal, which is shown;
        // anything waiting with it is dropped.
        const QByteArray ack = lineWaiting(*socket) ? takeLine(*socket).simplified() : QByteArray();
        while (lineWaiting(*socket))
            takeLine(*socket);
        if (ack.startsWith("Er:")) {
            emit problem(tr("The Corva server refused the login as %1 : %2").arg(name, QString::fromUtf8(ack)));
            socket->disconnectFromHost();
            break;
        }
        login = Online;
        emit ready();
        break;
    }
    case Online:
        while (login == Online && lineWaiting(*socket)) {
            const QByteArray line = takeLine(*socket);
            // The server's own word to this node (bus messages begin with their sender); its notice
            // of a newer login is told by replaced.
            if (line.startsWith("Er:") && !line.startsWith(ReplacedPrefix))
                emit problem(tr("Corva server : %1").arg(QString::fromUtf8(line.simplified())));
            else
                handleLine(line);
        }
        break;
    }
}

void Corva::answer(const SMsg &request, const QString &text)
{
    writeLine(SMsg::answerLine(request, text));
}

void Corva::sendEvent(const QString &text)
{
    writeLine(SMsg::eventLine(name, text));
}

void Corva::writeLine(const QByteArray &line)
{
    // Lines written while the connection is down are lost, not queued.
    if (socket && socket->state() == QAbstractSocket::ConnectedState)
        socket->write(line);
}

void Corva::answerHelp(const SMsg &request)
{
    answer(request, helpAnswer(request.prmList));
}

void Corva::dispatch(const SMsg &request)
{
    switch (request.cmdId) {
    case CmdHelp:
        answerHelp(request);
        emit AskHelp(request);
        break;
    case CmdIsBusy: emit AskIsBusy(request); break;
    case CmdGetState: emit AskGetState(request); break;
    case CmdClearError: emit AskClearError(request); break;
    case CmdRestart: emit AskRestart(request); break;
    case CmdSetExpTime: emit AskSetExpTime(request); break;
    case CmdGetExpTime: emit AskGetExpTime(request); break;
    case CmdSetExpInterval: emit AskSetExpInterval(request); break;
    case CmdGetExpInterval: emit AskGetExpInterval(request); break;
    case CmdSetNumFrame: emit AskSetNumFrame(request); break;
    case CmdGetNumFrame: emit AskGetNumFrame(request); break;
    case CmdSetTempImgPath: emit AskSetTempImgPath(request); break;
    case CmdGetTempImgPath: emit AskGetTempImgPath(request); break;
    case CmdSetBaseName: emit AskSetBaseName(request); break;
    case CmdGetBaseName: emit AskGetBaseName(request); break;
    case CmdSetCoreName: emit AskSetCoreName(request); break;
    case CmdGetCoreName: emit AskGetCoreName(request); break;
    case CmdSetExt: emit AskSetExt(request); break;
    case CmdGetExt: emit AskGetExt(request); break;
    case CmdSnap: emit AskSnap(request); break;
    case CmdGetImage: emit AskGetImage(request); break;
    case CmdSetStorageMode: emit AskSetStorageMode(request); break;
    case CmdGetStorageMode: emit AskGetStorageMode(request); break;
    case CmdSetAcqMode: emit AskSetAcqMode(request); break;
    case CmdGetAcqMode: emit AskGetAcqMode(request); break;
    case CmdSetImageMode: emit AskSetImageMode(request); break;
    case CmdGetImageMode: emit AskGetImageMode(request); break;
    case CmdSetBinMode: emit AskSetBinMode(request); break;
    case CmdGetBinMode: emit AskGetBinMode(request); break;
    case CmdSetOutMode: emit AskSetOutMode(request); break;
    case CmdGetOutMode: emit AskGetOutMode(request); break;
    case CmdMonitor: emit AskMonitor(request); break;
    case CmdSetThSetup: emit AskSetThSetup(request); break;
    case CmdGetThSetup: emit AskGetThSetup(request); break;
    case CmdStartAcq: emit AskStartAcq(request); break;
    case CmdStopAcq: emit AskStopAcq(request); break;
    case CmdRaw: emit AskRaw(request); break;
    case CmdSetTime: emit AskSetTime(request); break;
    case CmdGetValue: emit AskGetValue(request); break;
    default:
        answer(request, QStringLiteral("Er: Undefined Command"));
        break;
    }
}
