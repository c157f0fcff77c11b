#ifndef QVOREX_DETLINK_H
#define QVOREX_DETLINK_H

#include "ReplyLines.h"
#include "ReplyWait.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class DetReply;
class QTcpSocket;

// The two connections to the detector server: the command port, on which command lines are
// written and reply lines read, and the data port, whose bytes the image intake reads. A command
// is written only while the command port is connected and only when nothing in it could break the
// line apart.
class DetLink : public QObject
{
    Q_OBJECT

public:
    explicit DetLink(QObject *parent = nullptr);
    ~DetLink() override;

    void setServer(const QString &host, int commandPort, int dataPort);
    void connectServer();
    // False when the line was not written (no connection, or line control characters in it);
    // commandRefused then tells why. A command sent as it stands for a bus client (raw) is
    // answered by the detector, but its reply answers no request.
    // awaited: a request or a running operation waits for its reply, so it has a time-out.
    bool sendCommand(const QString &command, const QString &parameter, bool raw = false, bool awaited = false);
    // The replies to the commands of the word already sent are waited for from now on.
    void awaitReplies(const QString &word);

    // A command whose reply has not come after this long means a detector that stopped answering:
    // the command connection is closed and opened again, which ends what was waiting for it.
    static constexpr int defaultReplyTimeoutMsec = 10000;
    void setReplyTimeout(int msec);
    int replyTimeout() const { return replyTimeoutMsec; }
    // Why the command connection went down last, in the bus's words.
    QString commandLossReason() const { return lossReason; }
    int repliesAwaited() const { return replyWait.waiting(); }

    int commandPortState() const { return commandState; } // 0 not connected, 1 connecting, 2 connected
    int dataPortState() const { return dataState; }
    bool connectAttemptPending() const;
    QTcpSocket &data() const { return *dataSocket; }

signals:
    void commandUp();
    void commandDown();
    void dataUp();
    void dataDown();
    void replyReceived(const DetReply &r);
    void commandRefused(QString reason);
    // A port connected, was lost, or an attempt to connect it failed.
    void portsChanged();
    void Log(QString msg);
    void problem(QString msg);

public slots:
    // Handles every whole reply line that has arrived.
    void readyRead();

private slots:
    void connected();
    void disconnected();
    void dConnected();
    void dDisconnected();

private:
    void warn(const QString &msg);
    void socketError(const QTcpSocket &socket, const QString &portName, int port, int state);
    void armReplyTimer();
    void replyTimedOut();

    std::unique_ptr<QTcpSocket> commandSocket;
    std::unique_ptr<QTcpSocket> dataSocket;
    ReplyLines replyLines;
    QString host;
    int commandPort = 0;
    int dataPort = 0;
    int commandState = 0;
    int dataState = 0;
    ReplyWait replyWait;
    QElapsedTimer clock;
    QTimer replyTimer;
    int replyTimeoutMsec = defaultReplyTimeoutMsec;
    QString lossReason;
};

#endif
