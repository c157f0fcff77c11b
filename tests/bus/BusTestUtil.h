#ifndef BUS_TEST_UTIL_H
#define BUS_TEST_UTIL_H

#include <QByteArray>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTest>

// Waits (bounded, with the event loop running) for a complete line on the socket and returns it
// with its LF, or an empty array after the time-out.
inline QByteArray waitLine(QTcpSocket *socket, int timeoutMs = 5000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!socket->canReadLine() && !deadline.hasExpired())
        QTest::qWait(2);
    return socket->canReadLine() ? socket->readLine() : QByteArray();
}

#endif
