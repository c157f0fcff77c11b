/*
 * Plays the detector's end of two TCP connections, so that a test decides which bytes the client
 * gets. Connections are accepted while the event loop runs after listen(); from then on command
 * bytes pile up in received, while reply() and sendData() write to the newest socket and do
 * nothing when there is none. The static functions need no connection: they build command bytes
 * and image files to compare with or to send.
 */
#include "FakeDetector.h"

#include <QHostAddress>

FakeDetector::FakeDetector()
{
    connect(&cmdServer, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = cmdServer.nextPendingConnection()) {
            // The newest connection wins; deleting the old socket also ends its readyRead handler,
            // so received gets no more bytes from it.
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

QByteArray FakeDetector::frames(const QList<QByteArray> &commands)
{
    QByteArray r;
    for (const QByteArray &c : commands)
        r += '\x02' + c + "\r\n";
    return r;
}

QByteArray FakeDetector::connectSequence()
{
    return frames({"ClearError", "GetState", "ExpTime", "ExpInterval", "NumFrame", "StorageMode", "AcqMode", "ImgMode",
                   "OutputMode", "ThSetup", "TempImgPath/\"r:\\\""});
}

QByteArray FakeDetector::image(int width, int height, const QByteArray &dataType, const QByteArray &created,
                               int headerBytes, int seed)
{
    QByteArray header = "{\nHEADER_BYTES=" + QByteArray::number(headerBytes).rightJustified(6) + ";\nSIZE1="
        + QByteArray::number(width) + ";\nSIZE2=" + QByteArray::number(height) + ";\nData_type=" + dataType
        + ";\nFILENAME=test_" + QByteArray::number(seed) + ".img;\nPXD_CREATE_DATETIME=" + created + ";\n}\n";
    // leftJustified() pads but does not shorten, so headerBytes must be at least the length of the
    // text.
    header = header.leftJustified(headerBytes, ' ');
    const int pixelBytes = dataType.contains("short") ? 2 : 4;
    QByteArray pixels(width * height * pixelBytes, Qt::Uninitialized);
    // With seed 1 the first two bytes are 13 and 20, a 16-bit pixel of 5133.
    for (int i = 0; i < pixels.size(); ++i)
        pixels[i] = char((i * 7 + seed * 13) & 0xff);
    return header + pixels;
}
