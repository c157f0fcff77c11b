/*
 * Speaks to the bus server on loopback as a plain TCP node and turns the byte stream into lines.
 * collect() moves complete lines from the socket into one queue, which nextLine() and takeUntil()
 * empty from the front, so login replies and events share it in order of arrival. listen() builds
 * on login(), which starts each time from a fresh connection and an empty queue.
 */
#include "BusListener.h"

#include "KeyFile.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTest>

bool BusListener::login(quint16 port, const QString &name, const QStringList &keys)
{
    close();
    socket.connectToHost(QHostAddress::LocalHost, port);
    const QByteArray challenge = nextLine(20000);
    if (challenge.isEmpty())
        return false;
    // The server speaks first: its challenge line decides which key of the list goes back.
    const QString key = KeyFile::select(keys, KeyFile::challengeOf(challenge));
    socket.write((name + QLatin1Char(' ') + key + QLatin1Char('\n')).toLatin1());
    return nextLine(20000).startsWith("Ok:");
}

void BusListener::send(const QByteArray &bytes)
{
    socket.write(bytes);
    socket.flush();
}

bool BusListener::listen(quint16 port, const QString &name, const QStringList &keys, const QString &node)
{
    if (!login(port, name, keys))
        return false;
    socket.write(QStringLiteral("%1>System Listen %2\n").arg(name, node).toLatin1());
    return nextLine(20000) == QStringLiteral("System>%1 @Listen Ok:\n").arg(name).toLatin1();
}

void BusListener::collect()
{
    while (socket.canReadLine())
        lines.append(socket.readLine());
}

QByteArray BusListener::nextLine(int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    collect();
    // Queued lines are still handed out after the connection is gone; a lost connection only ends
    // the waiting early.
    while (lines.isEmpty() && !deadline.hasExpired() && socket.state() != QAbstractSocket::UnconnectedState) {
        QTest::qWait(2);
        collect();
    }
    return lines.isEmpty() ? QByteArray() : lines.takeFirst();
}

QList<QByteArray> BusListener::takeUntil(const QByteArray &line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QList<QByteArray> taken;
    for (;;) {
        collect();
        while (!lines.isEmpty()) {
            // The LF is cut off before the comparison, because the caller gives the line without
            // it.
            taken.append(lines.takeFirst().chopped(1));
            if (taken.last() == line)
                return taken;
        }
        if (deadline.hasExpired() || socket.state() == QAbstractSocket::UnconnectedState)
            return taken;
        QTest::qWait(2);
    }
}

QList<QByteArray> BusListener::pending()
{
    collect();
    return lines;
}

void BusListener::close()
{
    socket.abort();
    lines.clear();
}
