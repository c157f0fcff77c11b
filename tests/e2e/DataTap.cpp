/*
 * Cuts the byte stream from a local TCP port into whole images by the length each header gives.
 * Waiting, taking and clearing first run collect(), which moves complete images out of buffer.
 * Waits keep the event loop running.
 */
#include "DataTap.h"

#include "../common/ImgHeader.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTest>

bool DataTap::connectTo(quint16 port, int timeoutMs)
{
    socket.abort();
    buffer.clear();
    images.clear();
    socket.connectToHost(QHostAddress::LocalHost, port);
    QDeadlineTimer deadline(timeoutMs);
    while (socket.state() != QAbstractSocket::ConnectedState && !deadline.hasExpired())
        QTest::qWait(5);
    return socket.state() == QAbstractSocket::ConnectedState;
}

void DataTap::collect()
{
    buffer += socket.readAll();
    ImgHeader h;
    // One read may bring several images or only part of one; an incomplete tail waits in buffer
    // for the next call.
    while (ImgHeader::parse(buffer, &h) && buffer.size() >= h.totalBytes()) {
        images.append(buffer.left(int(h.totalBytes())));
        last = images.last();
        buffer.remove(0, int(h.totalBytes()));
    }
}

bool DataTap::waitImages(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    collect();
    while (images.size() < count && !deadline.hasExpired()) {
        QTest::qWait(5);
        collect();
    }
    return images.size() >= count;
}

QList<QByteArray> DataTap::take()
{
    collect();
    QList<QByteArray> out;
    // The swap empties images, so each is handed out once; last keeps its copy.
    out.swap(images);
    return out;
}

void DataTap::clear()
{
    collect();
    images.clear(); // a partly received image stays, to be completed
}
