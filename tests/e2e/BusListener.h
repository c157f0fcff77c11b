#ifndef E2E_BUSLISTENER_H
#define E2E_BUSLISTENER_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpSocket>

// A bus node of the test that has subscribed to another node's events and keeps every line it
// receives, byte for byte. Its subscription is confirmed by the server before listen() returns, so
// no event sent afterwards can be missed.
class BusListener
{
public:
    // Logs in as name with a key of keys, then asks System to send it node's events.
    bool listen(quint16 port, const QString &name, const QStringList &keys, const QString &node);
    // Logs in as name only; with send() the node is a client that writes its requests as it likes.
    bool login(quint16 port, const QString &name, const QStringList &keys);
    // Writes the bytes in one piece (several request lines arrive together).
    void send(const QByteArray &bytes);
    // Waits (bounded) for line (given without its LF) to arrive, and consumes and returns every
    // line received up to it, the match last, LFs removed. Without a match: all that arrived.
    QList<QByteArray> takeUntil(const QByteArray &line, int timeoutMs = 20000);
    // The lines received and not yet consumed.
    QList<QByteArray> pending();
    void close();
    bool connected() const { return socket.state() == QAbstractSocket::ConnectedState; }

private:
    QByteArray nextLine(int timeoutMs);
    void collect();

    QTcpSocket socket;
    QList<QByteArray> lines; // received, not yet consumed, each with its LF
};

// qVorex's busy-state events, as a listener of its events receives them.
inline const QByteArray Busy1 = "qVorex>System _ChangedIsBusy 1";
inline const QByteArray Busy0 = "qVorex>System _ChangedIsBusy 0";

#endif
