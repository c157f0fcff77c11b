#ifndef QVOREX_CORVA_H
#define QVOREX_CORVA_H

#include "SMsg.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QIODevice;
class QTcpSocket;

// The node's client of the Corva message server: one TCP connection, the key-file login, the
// reading of request lines and their dispatch as Ask signals, and the writing of answers and events.
class Corva : public QObject
{
    Q_OBJECT

public:
    enum LinkState { LinkDown = 0, LinkPending = 1, LinkUp = 2 };
    enum LoginState { AwaitChallenge = 0, AwaitAck = 1, Online = 2 };

    // Longest piece taken from the socket in one read; the rest of a longer line is read as
    // a line of its own.
    static constexpr int MaxLineBytes = 4000;

    Corva(const QString &host, const QString &portText, const QString &keyFileBase, const QString &nodeName);
    ~Corva() override;

    void start();
    void answer(const SMsg &request, const QString &text);
    void sendEvent(const QString &text);
    // Why the key file is not safe as it is (readable by others), for the owner's log; empty when it is.
    QString keyFileWarning() const { return keyWarning; }
    QString selectKey(qint64 challenge) const;
    void readKeyFile(const QString &keyFileBase);
    // Handles one request: Help and unknown words are answered here, the rest go out as Ask signals.
    void dispatch(const SMsg &request);
    void answerHelp(const SMsg &request);

    // Acts on one line read while Online: simplified, decoded (UTF-8 up to its first NUL), parsed;
    // only a request is dispatched.
    void handleLine(const QByteArray &bytes);
    // Whether a line can be taken from the device: a complete line, or MaxLineBytes bytes of one.
    static bool lineWaiting(const QIODevice &device);
    // Takes one line of at most MaxLineBytes bytes, LF included.
    static QByteArray takeLine(QIODevice &device);

    // The port text as a number: base 16 after a leading "0x", base 10 otherwise, 0 when it does not convert.
    static int portFromText(const QString &portText);

    QString host() const { return hostName; }
    int port() const { return portNumber; }
    QString nodeName() const { return name; }
    int keyCount() const { return keys.size(); }
    LinkState linkState() const { return link; }
    LoginState loginState() const { return login; }
    // True while a connection attempt is still under way.
    bool attemptPending() const;

    // The start of the line the server sends to a session it ends because a newer login took its name.
    static const QByteArray ReplacedPrefix;

signals:
    void ready();
    void Connected();
    void disConnected();
    void AskHelp(SMsg msg);
    void AskIsBusy(SMsg msg);
    void AskGetState(SMsg msg);
    void AskClearError(SMsg msg);
    void AskRestart(SMsg msg);
    void AskRaw(SMsg msg);
    void AskSetExpTime(SMsg msg);
    void AskGetExpTime(SMsg msg);
    void AskSetExpInterval(SMsg msg);
    void AskGetNumFrame(SMsg msg);
    void AskSetNumFrame(SMsg msg);
    void AskGetExpInterval(SMsg msg);
    void AskSetTempImgPath(SMsg msg);
    void AskGetTempImgPath(SMsg msg);
    void AskSetBaseName(SMsg msg);
    void AskGetBaseName(SMsg msg);
    void AskSetCoreName(SMsg msg);
    void AskGetCoreName(SMsg msg);
    void AskSetExt(SMsg msg);
    void AskGetExt(SMsg msg);
    void AskSnap(SMsg msg);
    void AskMonitor(SMsg msg);
    void AskGetImage(SMsg msg);
    void AskStartAcq(SMsg msg);
    void AskStopAcq(SMsg msg);
    void AskSetStorageMode(SMsg msg);
    void AskGetStorageMode(SMsg msg);
    void AskSetAcqMode(SMsg msg);
    void AskGetAcqMode(SMsg msg);
    void AskSetImageMode(SMsg msg);
    void AskGetImageMode(SMsg msg);
    void AskSetBinMode(SMsg msg);
    void AskGetBinMode(SMsg msg);
    void AskSetOutMode(SMsg msg);
    void AskGetOutMode(SMsg msg);
    void AskSetThSetup(SMsg msg);
    void AskGetThSetup(SMsg msg);
    void AskSetTime(SMsg msg);
    void AskGetValue(SMsg msg);
    // The server ended the session because a newer login took the node's name; text is its line.
    void replaced(QString text);
    // Why the node is not on the bus: a connection attempt failed, or the server refused the
    // login or ended the session (its own "Er:" line).
    void problem(QString text);

public slots:
    void receive();
    void reConnect();
    void connected();
    void disconnected();

private:
    void connectToServer();
    void writeLine(const QByteArray &line);
    // True (and replaced emitted) when the line is the server's notice of a newer login.
    bool takeReplacedNotice(const QByteArray &simplified);
    void socketError();

    QString hostName;
    int portNumber = 0;
    QString keyBase;
    QString name;
    QStringList keys;
    QTcpSocket *socket = nullptr; // child of this; created by start()
    LinkState link = LinkDown;
    LoginState login = AwaitChallenge;
    QString keyWarning;
};

#endif
