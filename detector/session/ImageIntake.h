#ifndef QVOREX_IMAGEINTAKE_H
#define QVOREX_IMAGEINTAKE_H

#include "ImageRequests.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>

class DetLink;
class DetSettings;
class RawImg;

// The images on the data port: their requests ("GetImage"), and the framing that cuts whole images
// out of a stream that has none of its own. An image that is arriving is never cut short: a request
// made meanwhile goes out once it is complete; a server that stops sending is given up on after a
// while, and bytes that can never become an image are dropped with the reason.
class ImageIntake : public QObject
{
    Q_OBJECT

public:
    ImageIntake(DetLink &link, const DetSettings &settings, QObject *parent = nullptr);

    RawImg *reader = nullptr; // owned as a child: the image being received
    // A buffer the disk has finished with, taken when an image needs more room than the reader holds
    // (empty when there is none): fresh memory costs this thread a page fault for every page the reads
    // fill, and the disk often finishes with the image before last only while the next one arrives.
    std::function<QByteArray()> spareBuffer;

    // Asks for the newest image; the command port must be up.
    void request(ImgOrigin origin);
    // Monitoring may ask for an image: none is arriving, awaited or waiting.
    bool monitorMayAsk() const;
    // The detector's reply to the oldest GetImage: who asked for it.
    ImgOrigin replied(bool ok) { return requests.replied(ok); }
    int unansweredRequests() const { return requests.unanswered(); }
    // Gives up an image that stopped arriving, or one asked for that never came: true when it did.
    bool giveUpStaleImage();
    // At the end, without the event loop: the images the detector has answered for and is still
    // sending are read and handled as they complete, until none is left, the data port closes or
    // stays quiet for a while. The number of them that did not come (lost).
    int takeAwaitedImages();

signals:
    // The header of an arriving image is understood: its size.
    void sizeKnown(int width, int height);
    // The reader holds a complete image that origin asked for; whoever handles it takes or drops it.
    void imageComplete(ImgOrigin origin);
    // Bytes that can never become an image were dropped; origin had asked for them.
    void imageDiscarded(ImgOrigin origin);
    void Log(QString msg);
    void problem(QString msg);

public slots:
    // Takes what has arrived on the data port; every image completed by it is handled in order.
    void dReadyRead();

private slots:
    void checkStalledImage();
    void dataLost();

private:
    void warn(const QString &msg);
    void sendImageRequest(ImgOrigin origin);
    void releaseWaitingRequests();
    void readImageBytes();

    DetLink &link;
    const DetSettings &settings;
    ImageRequests requests;
    QElapsedTimer dataQuiet; // since the last bytes on the data port (or the last request)
    qint64 skipData = 0;     // bytes of an over-long image still to be skipped on the data port
    bool orphaned = false;   // the image being received came on a connection that was lost
};

#endif
