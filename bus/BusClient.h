#ifndef QVOREX_BUSCLIENT_H
#define QVOREX_BUSCLIENT_H

#include "SMsg.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

// A blocking bus client for scripts and tools: logs in with the key-file rule of the node,
// sends requests and waits for their answers or for events. Unlike the node it checks the
// server's acknowledgement, so a refused login is reported. Needs no event loop.
class BusClient
{
public:
    enum Result { Answered = 0, Failed = 2 };

    BusClient() = default;

    // Connects and logs in as name with the key the challenge selects from keys.
    // On failure returns false and sets error (never mentions the key).
    bool login(const QString &host, quint16 port, const QString &name, const QStringList &keys,
               QDeadlineTimer deadline, QString &error);
    // Sends "NAME>TARGET COMMAND [PARAMETERS]" and waits for its answer; the answer text goes to
    // text (continuation lines of a multi-line answer joined with LF). False on time-out or loss.
    bool request(const QString &target, const QString &command, const QString &parameters,
                 QDeadlineTimer deadline, QString &text, QString &error);
    // Waits for the next message line (events, replies); false on time-out or loss.
    bool nextMessage(SMsg &msg, QDeadlineTimer deadline, QString &error);
    QString name() const { return nodeName; }
    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }

private:
    bool readLine(QByteArray &line, QDeadlineTimer deadline, QString &error);
    bool lineWaiting() const;

    QTcpSocket socket;
    QString nodeName;
    QList<QByteArray> pending; // lines read ahead while collecting an answer's continuation
    QString farewell; // the server's line telling that a newer login of this name took over
};

#endif
