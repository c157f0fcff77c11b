#ifndef QVOREX_RAWIMG_H
#define QVOREX_RAWIMG_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class QFile;

// One .img image being received from the data port or loaded from disk: the raw bytes, the header
// values that give its geometry, the pixel values after conversion, and the creation-time
// bookkeeping that tells a repeated image from a new one.
class RawImg : public QObject
{
    Q_OBJECT

public:
    explicit RawImg(QObject *parent = nullptr);

    // The largest image (header and pixels) accepted, on the data port and from files alike.
    static constexpr qint64 maxImageBytes = qint64(2047) * 1024 * 1024;
    // The "HEADER_BYTES=" line must be found within this many bytes from the start of an image.
    static constexpr qint64 maxHeaderSearch = qint64(1) << 20;

    QByteArray buffer;             // header and pixels so far, possibly the start of the next image
    std::vector<double> values;    // pixel values of the current image after conversion
    QString dataType;              // "Data_type=" text, simplified; empty until read
    int32_t width = -1;            // "SIZE1="
    int32_t height = -1;           // "SIZE2="
    int32_t pixelBytes = -1;       // from dataType
    int32_t headerBytes = -1;      // "HEADER_BYTES="
    int64_t dataBytes = -1;        // width x height x pixelBytes, 64-bit so that no header can overflow it
    int64_t totalBytes = -1;       // headerBytes + dataBytes
    int64_t oversizeBytes = -1;    // the length a header gives beyond maxImageBytes; -1 otherwise
    bool headerPending = true;     // the header of the current image is not understood yet
    QString createTime;            // "PXD_CREATE_DATETIME=" of the current image
    QString prevCreateTime;        // the same of the image before it
    int32_t sameCount = 0;         // images in a row with an unchanged creation time

    void reset();
    void resetHeader();
    void append(const QByteArray &bytes);
    bool isComplete() const;
    // Whether a complete, well-framed image is at the front of the data-port stream. Searches the
    // bytes of the current image that arrived since the last call for the header of a following
    // image: an image whose stated length would take that header in is refused (takeRefusal() says
    // why, the log too) and its bytes are skipped, so the image after it is examined at once.
    bool imageReady();
    // Why the last image of the stream was refused (a header whose stated length cuts one of its
    // key lines, or an image that would swallow the next one's header); empty when none was since
    // the last call.
    QString takeRefusal();
    // Bytes of an image that may still complete are here: its header is pending, or its length is
    // known and not all of it has arrived.
    bool receiving() const;
    // Cuts the complete current image off the front of the buffer; the bytes behind it are examined
    // at once as the start of the next image, which may itself be complete already.
    void dropImage();
    // Takes the complete current image off the front of the buffer, like dropImage(), and returns its
    // bytes; when the buffer holds nothing else they are handed over without a copy.
    QByteArray takeImage();
    // Why the buffered bytes can never become an image (no header within maxHeaderSearch, no usable
    // header or image length, an image beyond maxImageBytes); empty while they still may.
    QString stuckReason() const;
    bool parseHeader();
    QString headerValue(const QString &key, const QString &defaultValue) const;
    const std::vector<double> &pixelValues(double &min, double &max);
    // The same conversion into a buffer of the caller's, `values` left alone. The buffer is resized to
    // the pixel count; when it already has that size the pixels are written straight over it.
    void pixelValuesInto(std::vector<double> &out, double &min, double &max) const;
    // Whether the data type stores whole numbers (the unsigned types): their values are integers,
    // never NaN or -0.
    bool integerPixels() const;
    bool writeFile(const QString &path);
    // Asks for huge pages behind a large buffer before it is first written, where the system offers
    // them on request: fresh memory then costs a few faults per 2 MiB instead of one per 4 KiB.
    static void adviseHugePages(const void *data, qint64 bytes);
    bool loadFile(const QString &path);

signals:
    void Log(QString msg);

private:
    int32_t headerBytesValue();
    QString headerField(const char *key, const QString &defaultValue) const;
    qint64 readAppend(QFile &file, qint64 count);

    qint64 m_headerScan = 0;        // start of the first line not yet searched for "HEADER_BYTES="
    bool m_headerKeyFound = false;  // that line has been found; its value is kept
    int32_t m_headerKeyValue = -1;
    bool m_lastLineEnded = false;   // the bytes end here (end of a file): an open last line counts
    qint64 m_lfSearched = 0;        // bytes before this hold no line feed after m_headerScan

    // The data-port stream: bytes that belong to no image (text before a header, stray bytes after
    // an image, the rest of a refused one) are skipped up to the next header.
    qint64 streamHeaderBytes();
    bool refuseCutHeader();
    void skipFront(qint64 bytes);
    void logSkipped();

    bool m_fromFile = false;        // loadFile: the image starts at the first byte of the file
    qint64 m_lineScan = 0;          // stream: start of the first line not judged yet
    qint64 m_blockStart = 0;        // stream: where a header among the lines judged so far begins
    qint64 m_keyScan = 0;           // stream: the key is not in the open line before this
    bool m_frontPartial = false;    // stream: the first bytes are the rest of a line of no image
    qint64 m_skipped = 0;           // stream: bytes skipped and not logged yet
    qint64 m_verifiedTo = 0;        // stream: bytes of the current image searched for a next header
    qint64 m_textEnd = 0;           // end of the current header's own text block
    QString m_refusal;
};

#endif
