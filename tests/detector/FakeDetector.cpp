/*
 * Accepts local connections on a command and a data port, keeps the newest socket of each, and
 * lets a test write to it or close it. Incoming command bytes pile up in received until the test
 * clears it. Without a connection, writes and drops do nothing.
 */
#include "FakeDetector.h"

#include <QHostAddress>

FakeDetector::FakeDetector()
{
    connect(&cmdServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = cmdServer.nextPendingConnection()) {
            // The newest connection replaces the earlier one; deleting a null pointer is harmless
            // the first time.
            delete cmd.data();
            cmd = s;
            connect(s, &QTcpSocket::readyRead, this, [this, s] { received += s->readAll(); });
        }
    });
    connect(&dataServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = dataServer.nextPendingConnection()) {
            delete data.data();
            data = s;
        }
    });
}

bool FakeDetector::listen()
{
    return cmdServer.listen(QHostAddress::LocalHost, 0) && dataServer.listen(QHostAddress::LocalHost, 0);
}

void FakeDetector::reply(const QByteArray &bytes)
{
    if (cmd)
        cmd->write(bytes);
}

void FakeDetector::sendData(const QByteArray &bytes)
{
    if (data)
        data->write(bytes);
}

void FakeDetector::flushData()
{
    if (data)
        data->flush();
}

void FakeDetector::dropCommand()
{
    if (cmd)
        cmd->disconnectFromHost();
}

void FakeDetector::dropData()
{
    if (data)
        data->disconnectFromHost();
}
