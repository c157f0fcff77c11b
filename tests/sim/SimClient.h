#ifndef SIMCLIENT_H
#define SIMCLIENT_H

// Small client-side helpers for the simulator's tests: waiting on the event loop, one command
// round trip, and cutting whole images off the data-port stream.

#include "../common/ImgHeader.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTest>
#include <QtEndian>

#include <cstring>

namespace SimClient {

template <typename F>
bool waitUntil(F done, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QTest::qWait(2);
    }
    return true;
}

// Sends one command line and returns its reply line (empty when none comes).
inline QByteArray ask(QTcpSocket *socket, const QByteArray &command, int timeoutMs = 10000)
{
    socket->write("\x02" + command + "\r\n");
    if (!waitUntil([socket] { return socket->canReadLine(); }, timeoutMs))
        return QByteArray();
    return socket->readLine();
}

// Cuts one whole image off the front of buffer once it is all there.
inline bool takeImage(QByteArray *buffer, ImgHeader *header, QByteArray *image)
{
    *header = ImgHeader();
    if (!ImgHeader::parse(*buffer, header) || header->pixelBytes() <= 0 || header->width <= 0 || header->height <= 0
        || buffer->size() < header->totalBytes())
        return false;
    *image = buffer->left(int(header->totalBytes()));
    buffer->remove(0, int(header->totalBytes()));
    return true;
}

// Reads one whole image from the data port; the header tells how long it is.
inline bool readImage(QTcpSocket *data, QByteArray *buffer, ImgHeader *header, QByteArray *image, int timeoutMs = 10000)
{
    return waitUntil([&] {
        *buffer += data->readAll();
        return takeImage(buffer, header, image);
    }, timeoutMs);
}

inline double pixel(const QByteArray &image, const ImgHeader &h, int i)
{
    return h.pixel(image, i);
}

// The value of a header item, e.g. "FRAME_NUMBER=", or empty.
inline QByteArray headerItem(const QByteArray &image, const QByteArray &key)
{
    const int at = image.indexOf("\n" + key);
    if (at < 0)
        return QByteArray();
    const int start = at + 1 + key.size();
    return image.mid(start, image.indexOf('\n', start) - start).replace(";", "").trimmed();
}

} // namespace SimClient

#endif
