#ifndef QVOREX_FAKEDETECTOR_H
#define QVOREX_FAKEDETECTOR_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

// A detector server inside the test: listens on 127.0.0.1 (free ports), records every byte the
// panel writes on the command port, and writes the exact reply and image bytes a test gives it.
class FakeDetector : public QObject
{
    Q_OBJECT

public:
    FakeDetector();
    bool listen();
    quint16 commandPort() const { return cmdServer.serverPort(); }
    quint16 dataPort() const { return dataServer.serverPort(); }
    bool commandUp() const { return cmd && cmd->state() == QAbstractSocket::ConnectedState; }
    bool dataUp() const { return data && data->state() == QAbstractSocket::ConnectedState; }

    QByteArray received; // everything the panel wrote on the command port

    void reply(const QByteArray &bytes);
    void sendData(const QByteArray &bytes);
    void flushData();
    void dropCommand();
    void dropData();

    // Command lines as the detector receives them.
    static QByteArray frames(const QList<QByteArray> &commands);
    // What a session writes when its command port connects.
    static QByteArray connectSequence();
    // A whole image file: a padded text header, then little-endian pixels in a fixed pattern.
    static QByteArray image(int width, int height, const QByteArray &dataType, const QByteArray &created,
                            int headerBytes = 512, int seed = 1);

private:
    QTcpServer cmdServer;
    QTcpServer dataServer;
    QPointer<QTcpSocket> cmd;
    QPointer<QTcpSocket> data;
};

#endif
