#ifndef E2E_DATATAP_H
#define E2E_DATATAP_H

#include <QByteArray>
#include <QList>
#include <QTcpSocket>

// A second client on the detector server's data port. The server writes every image to each data
// client, so the tap receives exactly the bytes that qVorex receives, image by image.
class DataTap
{
public:
    // Connects (again) to the data port, dropping whatever an earlier connection received.
    bool connectTo(quint16 port, int timeoutMs = 20000);
    // Waits (bounded) until at least count whole images have arrived since the last take.
    bool waitImages(int count, int timeoutMs = 20000);
    // The whole images received since the last take, oldest first.
    QList<QByteArray> take();
    // Forgets the whole images received so far.
    void clear();
    // The last whole image received, taken or not.
    QByteArray latest() { collect(); return last; }

private:
    void collect();

    QTcpSocket socket;
    QByteArray buffer;
    QList<QByteArray> images;
    QByteArray last;
};

#endif
