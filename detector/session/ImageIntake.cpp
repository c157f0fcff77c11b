#include "ImageIntake.h"

#include "DetLink.h"
#include "DetSettings.h"
#include "PanelText.h"
#include "RawImg.h"

#include <QSignalBlocker>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace {
// Space for a whole image is reserved at once up to this size, so the buffer is not regrown
// while a large image arrives.
constexpr qint64 maxReserveBytes = qint64(256) << 20;
} // namespace

ImageIntake::ImageIntake(DetLink &l, const DetSettings &s, QObject *parent)
    : QObject(parent),
      reader(new RawImg(this)),
      link(l),
      settings(s)
{
    connect(reader, &RawImg::Log, this, &ImageIntake::Log);
    connect(&link.data(), &QTcpSocket::readyRead, this, &ImageIntake::dReadyRead);
    connect(&link, &DetLink::dataUp, this, [this] { skipData = 0; });
    // Images asked for on the lost connection will not come, and the part of one that arrived can
    // never be completed: it goes at once, so the next image is taken as soon as it comes.
    connect(&link, &DetLink::dataDown, this, &ImageIntake::dataLost);
    // Replies are matched to requests in order: those of a lost command connection never come.
    connect(&link, &DetLink::commandUp, this, [this] { requests.forgetReplies(); });
    connect(&link, &DetLink::commandDown, this, [this] { requests.forgetReplies(); });
}

void ImageIntake::request(ImgOrigin origin)
{
    if (orphaned && reader->receiving()) {
        warn(PanelText::tr("%1 bytes of an image from the lost data connection are discarded")
                 .arg(reader->buffer.size()));
        reader->reset();
    }
    orphaned = false;
    giveUpStaleImage();
    if (reader->receiving()) {
        // The image arriving now is not cut short: this request goes out once it is complete.
        requests.wait(origin);
        QTimer::singleShot(ImageRequests::staleMsec + 100, this, &ImageIntake::checkStalledImage);
        return;
    }
    sendImageRequest(origin);
}

bool ImageIntake::monitorMayAsk() const
{
    return requests.monitorMayAsk(reader->receiving());
}

void ImageIntake::sendImageRequest(ImgOrigin origin)
{
    // Only bytes that can never become an image are left here (a header without a usable length).
    if (!reader->buffer.isEmpty())
        reader->reset();
    // Whoever asked waits for the reply: one that never comes must not be taken by a later request.
    link.sendCommand(QStringLiteral("GetImage"),
                     QStringLiteral("///0/") + QString::number(settings.value(DetSettings::BinMode)), false, true);
    requests.sent(origin);
    dataQuiet.start();
}

int ImageIntake::takeAwaitedImages()
{
    // A detector that has answered sends the image at once: this long without a byte, it will not.
    constexpr int quietMsec = 2000;
    QTcpSocket &socket = link.data();
    // Read here, not through the socket's signals: nobody listens to the session's connection any more.
    const QSignalBlocker nobodyListens(socket);
    QElapsedTimer quiet;
    quiet.start();
    while (requests.promised() > 0 && socket.state() == QAbstractSocket::ConnectedState && quiet.elapsed() < quietMsec) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(100)) {
            if (socket.error() != QAbstractSocket::SocketTimeoutError)
                break; // closed or failed: nothing more comes
            continue;
        }
        dReadyRead();
        quiet.restart();
    }
    return requests.promised();
}

void ImageIntake::releaseWaitingRequests()
{
    if (reader->receiving() || requests.waitingCount() == 0 || link.commandPortState() != 2)
        return;
    for (const ImgOrigin origin : requests.takeWaiting())
        sendImageRequest(origin);
}

// A server that stopped sending in the middle of an image, or never sent a requested one, must not
// block every later request.
bool ImageIntake::giveUpStaleImage()
{
    if (!dataQuiet.isValid() || !requests.stale(reader->receiving(), dataQuiet.elapsed()))
        return false;
    warn(PanelText::tr("No image data for %1 s: %2 bytes received of the image and %3 requested images are "
                       "given up")
             .arg(ImageRequests::staleMsec / 1000)
             .arg(reader->receiving() ? reader->buffer.size() : 0)
             .arg(requests.awaited()));
    if (reader->receiving())
        reader->reset();
    requests.forgetAwaited();
    dataQuiet.invalidate();
    return true;
}

// Images asked for on the lost connection will not come. What arrived of one stays, in case the
// rest follows on the new connection, but it can no longer hold back a request: the next image
// asked for discards it and goes out at once.
void ImageIntake::dataLost()
{
    requests.forgetAwaited();
    dataQuiet.invalidate();
    skipData = 0;
    if (!reader->receiving())
        return;
    orphaned = true;
    emit Log(PanelText::tr("The data connection was lost with %1 bytes of an image received")
                 .arg(reader->buffer.size()));
}

void ImageIntake::checkStalledImage()
{
    giveUpStaleImage();
    releaseWaitingRequests();
}

void ImageIntake::readImageBytes()
{
    QTcpSocket &socket = link.data();
    QByteArray &buf = reader->buffer;
    const qint64 avail = socket.bytesAvailable();
    if (skipData > 0) {
        const qint64 skipped = socket.skip(std::min(avail, skipData));
        skipData -= std::max<qint64>(skipped, 0);
        return;
    }
    if (reader->headerPending || reader->totalBytes <= 0) {
        reader->append(socket.readAll());
        if (!reader->headerPending && reader->width > 0 && reader->height > 0)
            emit sizeKnown(reader->width, reader->height);
        return;
    }
    // The length is known: read up to the end of this image only, straight from the socket into
    // space reserved for the whole image. What follows is read as the start of the next one.
    const qint64 want = std::min(avail, reader->totalBytes - qint64(buf.size()));
    if (want <= 0)
        return;
    if (reader->totalBytes > buf.capacity() && reader->totalBytes <= maxReserveBytes) {
        QByteArray spare = spareBuffer ? spareBuffer() : QByteArray();
        if (spare.capacity() > buf.capacity()) {
            // What has arrived of this image moves over (the header and the first bytes).
            spare.resize(0);
            spare.append(buf);
            buf.swap(spare);
        }
        // Not in huge pages: the first write into such a range may wait here for the kernel to
        // compact memory (250 ms for a 4096² image's buffer).
        if (reader->totalBytes > buf.capacity())
            buf.reserve(int(reader->totalBytes));
    }
    const int old = buf.size();
    buf.resize(old + int(want));
    const qint64 got = socket.read(buf.data() + old, want);
    buf.resize(old + int(got > 0 ? got : 0));
}

void ImageIntake::dReadyRead()
{
    QTcpSocket &socket = link.data();
    while (socket.bytesAvailable() > 0) {
        dataQuiet.start();
        readImageBytes();
        // Every complete image in the buffer is handled now, in order; an image whose stated length
        // would take in the next one's header is refused, and counts as the one asked for.
        while (reader->imageReady())
            emit imageComplete(requests.arrived());
        const QString refused = reader->takeRefusal();
        if (!refused.isEmpty()) {
            emit problem(PanelText::tr("An image on the data port is refused: %1").arg(refused));
            emit imageDiscarded(requests.arrived());
        }
        // Bytes that can never become an image are dropped at once, with the reason; the rest of an
        // image longer than the limit is skipped as it arrives.
        const QString stuck = reader->stuckReason();
        if (!stuck.isEmpty()) {
            warn(PanelText::tr("Error: %1 bytes on the data port are discarded: %2")
                     .arg(reader->buffer.size())
                     .arg(stuck));
            if (reader->oversizeBytes > 0)
                skipData = reader->oversizeBytes - reader->buffer.size();
            reader->reset();
            emit imageDiscarded(requests.arrived());
        }
    }
    releaseWaitingRequests();
}

void ImageIntake::warn(const QString &msg)
{
    emit Log(msg);
    emit problem(msg);
}
