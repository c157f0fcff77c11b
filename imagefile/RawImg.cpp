#include "RawImg.h"

#include "ImgSaver.h"

#include <QDebug>
#include <QFile>
#include <QtEndian>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The largest image (header and pixels) we accept: it must fit in one byte array together with the
// start of the image after it. Anything larger is a broken header, not a detector image.
constexpr qint64 kMaxImageBytes = RawImg::maxImageBytes;
// The byte array limit; bytes beyond it are refused rather than crashing the allocator.
constexpr qint64 kMaxBufferBytes = qint64(std::numeric_limits<int>::max()) - 64 * 1024;
// A header is looked for in reads of this size.
constexpr qint64 kHeaderChunk = 4096;
// Reads from pipes and other sequential devices go in pieces of this size.
constexpr qint64 kSequentialChunk = 1024 * 1024;
// Pixels are converted in blocks of this many values; the lanes' minimum and maximum carry over.
constexpr int kBlock = 2048;

// A header line whose text, with every ';' removed, starts with the key: the value is
// data[begin, end) with its ';' still inside.
struct LineMatch
{
    bool found = false;
    qint64 begin = 0;
    qint64 end = 0;
};

// Finds the first line from byte `from` of data[0, size) that starts with `key` once every ';' is
// removed. A line feed ends a line and a carriage return just before it is not part of the line.
// A line that runs to `size` without a line feed counts only when `openLineCounts`; otherwise the
// search stops before it and `*resume` says where to start once more bytes are there.
LineMatch findLine(const char *data, qint64 size, qint64 from, const QByteArray &key,
                   bool openLineCounts, qint64 *resume = nullptr)
{
    qint64 pos = from;
    while (pos < size) {
        const void *lf = std::memchr(data + pos, '\n', size_t(size - pos));
        if (!lf && !openLineCounts)
            break;
        const qint64 next = lf ? static_cast<const char *>(lf) - data : size;
        qint64 lineEnd = next;
        if (lf && lineEnd > pos && data[lineEnd - 1] == '\r')
            --lineEnd;
        qint64 i = pos;
        int k = 0;
        while (k < key.size()) {
            while (i < lineEnd && data[i] == ';')
                ++i;
            if (i >= lineEnd || data[i] != key.at(k))
                break;
            ++i;
            ++k;
        }
        if (k == key.size())
            return {true, i, lineEnd};
        pos = lf ? next + 1 : size;
    }
    if (resume)
        *resume = pos;
    return {};
}

// The value text of a match: the rest of the line with every ';' removed.
QString valueText(const char *data, const LineMatch &m)
{
    QByteArray bytes;
    bytes.reserve(int(m.end - m.begin));
    for (qint64 i = m.begin; i < m.end; ++i)
        if (data[i] != ';')
            bytes.append(data[i]);
    return QString::fromLatin1(bytes);
}

// Keys are compared byte by byte with the header; a key with characters outside Latin-1 can match
// no header line.
bool latin1Key(const QString &key, QByteArray *out)
{
    for (const QChar c : key)
        if (c.unicode() > 0xff)
            return false;
    *out = key.toLatin1();
    return true;
}

// A decimal integer with optional blanks around it; anything else, or a number outside 32 bits,
// counts as 0.
int32_t toInt32(const QString &text)
{
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    return ok ? v : 0;
}


enum class Encoding { None, UInt16, UInt32, Float32 };

Encoding encodingOf(const QString &dataType)
{
    if (dataType == QLatin1String("float") || dataType == QLatin1String("float IEEE"))
        return Encoding::Float32;
    if (dataType == QLatin1String("unsigned long int"))
        return Encoding::UInt32;
    if (dataType == QLatin1String("unsigned short int"))
        return Encoding::UInt16;
    return Encoding::None;
}

int encodingBytes(Encoding e)
{
    return e == Encoding::UInt16 ? 2 : 4;
}

template <Encoding E>
inline double decodeOne(const uchar *p)
{
    if constexpr (E == Encoding::UInt16) {
        return double(qFromLittleEndian<quint16>(p));
    } else if constexpr (E == Encoding::UInt32) {
        return double(qFromLittleEndian<quint32>(p));
    } else {
        const quint32 bits = qFromLittleEndian<quint32>(p);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return double(f);
    }
}

// Running minimum and maximum with strict comparisons (a value replaces the current one only when it
// is strictly smaller or larger, so NaN never does), kept in several independent lanes so that the
// comparisons do not wait on each other. Lanes can only disagree with a single running pair about
// which of +0 and -0 came first; pixelValues settles that afterwards.
struct MinMax
{
    static constexpr int kLanes = 8;
    double lo[kLanes];
    double hi[kLanes];

    MinMax()
    {
        std::fill(lo, lo + kLanes, 1e300);
        std::fill(hi, hi + kLanes, -1e300);
    }

    void result(double &min, double &max) const
    {
        for (int l = 0; l < kLanes; ++l) {
            if (lo[l] < min)
                min = lo[l];
            if (hi[l] > max)
                max = hi[l];
        }
    }
};

#if defined(__SSE2__)

// Eight pixels at a time: decoded into four pairs of doubles, stored, and folded into the running
// minimum and maximum. _mm_min_pd(v, m) is "v < m ? v : m" lane by lane, the strict comparison.
// Two pixels of the given encoding from `p` (four bytes or eight) as a pair of doubles.
template <Encoding E>
inline __m128d decodePair(const uchar *p)
{
    if constexpr (E == Encoding::UInt16) {
        quint32 two;
        std::memcpy(&two, p, 4);
        const __m128i w = _mm_unpacklo_epi16(_mm_cvtsi32_si128(int(qFromLittleEndian(two))), _mm_setzero_si128());
        return _mm_cvtepi32_pd(w);
    } else {
        const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        if constexpr (E == Encoding::UInt32) {
            // A double with exponent 2^52 and the pixel as its low mantissa bits is exactly 2^52 + pixel.
            const __m128i bits = _mm_unpacklo_epi32(raw, _mm_set1_epi32(0x43300000));
            return _mm_sub_pd(_mm_castsi128_pd(bits), _mm_set1_pd(4503599627370496.0));
        } else {
            return _mm_cvtps_pd(_mm_castsi128_ps(raw));
        }
    }
}

// Eight pixels at a time, decoded into four pairs of doubles, stored, and folded into four running
// pairs of minima and maxima. _mm_min_pd(v, m) is "v < m ? v : m" lane by lane, the strict comparison.
template <Encoding E>
int convertBlock(const uchar *src, int count, double *out, MinMax &mm)
{
    constexpr int stride = E == Encoding::UInt16 ? 2 : 4;
    __m128d lo0 = _mm_loadu_pd(mm.lo), lo1 = _mm_loadu_pd(mm.lo + 2);
    __m128d lo2 = _mm_loadu_pd(mm.lo + 4), lo3 = _mm_loadu_pd(mm.lo + 6);
    __m128d hi0 = _mm_loadu_pd(mm.hi), hi1 = _mm_loadu_pd(mm.hi + 2);
    __m128d hi2 = _mm_loadu_pd(mm.hi + 4), hi3 = _mm_loadu_pd(mm.hi + 6);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const uchar *p = src + i * stride;
        const __m128d v0 = decodePair<E>(p);
        const __m128d v1 = decodePair<E>(p + 2 * stride);
        const __m128d v2 = decodePair<E>(p + 4 * stride);
        const __m128d v3 = decodePair<E>(p + 6 * stride);
        _mm_storeu_pd(out + i, v0);
        _mm_storeu_pd(out + i + 2, v1);
        _mm_storeu_pd(out + i + 4, v2);
        _mm_storeu_pd(out + i + 6, v3);
        lo0 = _mm_min_pd(v0, lo0);
        lo1 = _mm_min_pd(v1, lo1);
        lo2 = _mm_min_pd(v2, lo2);
        lo3 = _mm_min_pd(v3, lo3);
        hi0 = _mm_max_pd(v0, hi0);
        hi1 = _mm_max_pd(v1, hi1);
        hi2 = _mm_max_pd(v2, hi2);
        hi3 = _mm_max_pd(v3, hi3);
    }
    _mm_storeu_pd(mm.lo, lo0);
    _mm_storeu_pd(mm.lo + 2, lo1);
    _mm_storeu_pd(mm.lo + 4, lo2);
    _mm_storeu_pd(mm.lo + 6, lo3);
    _mm_storeu_pd(mm.hi, hi0);
    _mm_storeu_pd(mm.hi + 2, hi1);
    _mm_storeu_pd(mm.hi + 4, hi2);
    _mm_storeu_pd(mm.hi + 6, hi3);
    return i;
}

#else

template <Encoding E>
int convertBlock(const uchar *, int, double *, MinMax &)
{
    return 0;
}

#endif

template <Encoding E>
void convert(const uchar *src, qint64 count, double *out, MinMax &mm)
{
    constexpr int stride = E == Encoding::UInt16 ? 2 : 4;
    for (qint64 done = 0; done < count;) {
        const int n = int(std::min<qint64>(kBlock, count - done));
        const uchar *p = src + done * stride;
        double *o = out + done;
        const int wide = convertBlock<E>(p, n, o, mm);
        // Whatever the wide loop leaves (fewer than eight pixels, or all on other processors).
        double lo = mm.lo[0], hi = mm.hi[0];
        for (int i = wide; i < n; ++i) {
            const double v = decodeOne<E>(p + qint64(i) * stride);
            o[i] = v;
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        mm.lo[0] = lo;
        mm.hi[0] = hi;
        done += n;
    }
}

} // namespace

// Large buffers are asked to be backed by huge pages where the system offers them on request: a
// 64 MiB image then costs a few dozen page faults instead of sixteen thousand. Only a hint.
void RawImg::adviseHugePages(const void *data, qint64 bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr quintptr kPage = 4096;
    if (bytes < 8 * 1024 * 1024)
        return;
    const quintptr begin = (quintptr(data) + kPage - 1) & ~(kPage - 1);
    const quintptr end = (quintptr(data) + quintptr(bytes)) & ~(kPage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(bytes);
#endif
}

RawImg::RawImg(QObject *parent) : QObject(parent) {}

void RawImg::reset()
{
    // Emptied but not freed: the next image of a viewer stepping through files is usually as large.
    buffer.resize(0);
    values.clear();
    resetHeader();
}

void RawImg::resetHeader()
{
    dataType.clear();
    width = -1;
    height = -1;
    pixelBytes = -1;
    headerBytes = -1;
    dataBytes = -1;
    totalBytes = -1;
    oversizeBytes = -1;
    headerPending = true;
    m_headerScan = 0;
    m_lfSearched = 0;
    m_headerKeyFound = false;
    m_headerKeyValue = -1;
    m_lastLineEnded = false;
}

void RawImg::append(const QByteArray &bytes)
{
    if (qint64(buffer.size()) + bytes.size() > kMaxBufferBytes) {
        emit Log(QStringLiteral("Receive buffer full at %1 bytes: %2 bytes dropped")
                     .arg(buffer.size())
                     .arg(bytes.size()));
    } else {
        buffer.append(bytes);
    }
    if (headerPending)
        parseHeader();
}

bool RawImg::isComplete() const
{
    return totalBytes > 0 && buffer.size() >= totalBytes;
}

QString RawImg::stuckReason() const
{
    if (headerPending) {
        if (!m_headerKeyFound && buffer.size() > maxHeaderSearch)
            return QStringLiteral("no \"HEADER_BYTES=\" line within the first %1 bytes").arg(maxHeaderSearch);
        if (m_headerKeyFound && (m_headerKeyValue < 1 || m_headerKeyValue > maxImageBytes))
            return QStringLiteral("\"HEADER_BYTES=%1\" is no usable header length").arg(m_headerKeyValue);
        return QString();
    }
    if (totalBytes > 0)
        return QString();
    if (oversizeBytes > 0)
        return QStringLiteral("the image of %1 bytes exceeds the limit of %2 bytes").arg(oversizeBytes).arg(maxImageBytes);
    return QStringLiteral("the header gives no image length (width %1, height %2, pixel size %3)")
        .arg(width)
        .arg(height)
        .arg(pixelBytes);
}

bool RawImg::receiving() const
{
    return !buffer.isEmpty() && !isComplete() && (headerPending || totalBytes > 0);
}

void RawImg::dropImage()
{
    if (totalBytes <= 0)
        return;
    // The buffer keeps its capacity, so the next image of the same size needs no new allocation.
    buffer.remove(0, int(std::min<qint64>(totalBytes, buffer.size())));
    resetHeader();
    if (!buffer.isEmpty())
        parseHeader();
}

// "HEADER_BYTES=" is looked for only in lines that have ended (or in the last line of a file), so a
// piece of the stream that stops in the middle of the number cannot fix a wrong header length. The
// search remembers how far it got, so a stream without the key costs only its new bytes per append.
int32_t RawImg::headerBytesValue()
{
    if (m_headerScan > buffer.size()) {
        m_headerScan = 0;
        m_lfSearched = 0;
        m_headerKeyFound = false;
    }
    if (!m_headerKeyFound && !m_lastLineEnded) {
        // A long piece without a line feed is looked at once, not again with every new piece.
        const qint64 from = std::max(m_headerScan, m_lfSearched);
        if (from >= buffer.size() || !std::memchr(buffer.constData() + from, '\n', size_t(buffer.size() - from))) {
            m_lfSearched = buffer.size();
            return -1;
        }
    }
    if (!m_headerKeyFound) {
        static const QByteArray key("HEADER_BYTES=");
        qint64 resume = m_headerScan;
        const LineMatch m = findLine(buffer.constData(), buffer.size(), m_headerScan, key,
                                     m_lastLineEnded, &resume);
        if (m.found) {
            m_headerKeyFound = true;
            m_headerKeyValue = toInt32(valueText(buffer.constData(), m));
        } else {
            m_headerScan = resume;
            m_lfSearched = buffer.size();
        }
    }
    return m_headerKeyFound ? m_headerKeyValue : -1;
}

// The remaining keys are read from the header bytes only; lines past the header are pixels.
QString RawImg::headerField(const char *key, const QString &defaultValue) const
{
    const qint64 end = std::min<qint64>(headerBytes, buffer.size());
    const LineMatch m = findLine(buffer.constData(), end, 0, QByteArray(key), true);
    return m.found ? valueText(buffer.constData(), m) : defaultValue;
}

bool RawImg::parseHeader()
{
    if (headerBytes < 0)
        headerBytes = headerBytesValue();
    if (headerBytes < 1 || buffer.size() < headerBytes)
        return false;
    headerPending = false;

    if (width < 0)
        width = toInt32(headerField("SIZE1=", QStringLiteral("-1")));
    if (height < 0)
        height = toInt32(headerField("SIZE2=", QStringLiteral("-1")));
    if (dataType.isEmpty()) {
        dataType = headerField("Data_type=", QString()).simplified();
        if (dataType.contains(QLatin1String("unsigned long int")))
            pixelBytes = 4;
        if (dataType.contains(QLatin1String("unsigned short int")))
            pixelBytes = 2;
        if (dataType.contains(QLatin1String("float")))
            pixelBytes = 4;
        if (dataType.contains(QLatin1String("float IEEE")))
            pixelBytes = 4;
    }

    // Sizes in 64 bits: a header may give any two 32-bit numbers.
    if (dataBytes < 0 || totalBytes < 0) {
        if (width > 0 && height > 0 && pixelBytes > 0) {
            const qint64 pixels = qint64(width) * height;
            if (pixels > (kMaxImageBytes - headerBytes) / pixelBytes) {
                // Skipped on the data port only when it is a length a server could send at all.
                if (pixels <= (qint64(1) << 40) / pixelBytes)
                    oversizeBytes = headerBytes + pixels * pixelBytes;
                emit Log(QStringLiteral("Image length undetermined: %1 x %2 pixels of %3 bytes with a "
                                        "%4-byte header exceed the limit of %5 bytes")
                             .arg(width)
                             .arg(height)
                             .arg(pixelBytes)
                             .arg(headerBytes)
                             .arg(kMaxImageBytes));
            } else {
                dataBytes = pixels * pixelBytes;
                totalBytes = headerBytes + dataBytes;
            }
        } else {
            emit Log(QStringLiteral("Image length undetermined: width %1, height %2 and pixel size %3 "
                                    "(Data_type \"%4\") must all be positive")
                         .arg(width)
                         .arg(height)
                         .arg(pixelBytes)
                         .arg(dataType));
        }
    }

    emit Log(QStringLiteral("Image Size (%1, %2)[pix], Size of 1pix : %3[byte], Header %4[byte], "
                            "Total %5[byte]")
                 .arg(width)
                 .arg(height)
                 .arg(pixelBytes)
                 .arg(headerBytes)
                 .arg(totalBytes));
    emit Log(QStringLiteral("File Name on Server : %1").arg(headerField("FILENAME=", QString())));
    const QString created = headerField("PXD_CREATE_DATETIME=", QString());
    emit Log(QStringLiteral("Create Time of the Data : %1").arg(created));

    prevCreateTime = createTime;
    createTime = created;
    if (createTime == prevCreateTime)
        ++sameCount;
    else
        sameCount = 0;
    emit Log(QStringLiteral("The same count : %1").arg(sameCount));
    return true;
}

QString RawImg::headerValue(const QString &key, const QString &defaultValue) const
{
    QByteArray k;
    if (!latin1Key(key, &k))
        return defaultValue;
    const LineMatch m = findLine(buffer.constData(), buffer.size(), 0, k, true);
    return m.found ? valueText(buffer.constData(), m) : defaultValue;
}

const std::vector<double> &RawImg::pixelValues(double &min, double &max)
{
    pixelValuesInto(values, min, max);
    return values;
}

void RawImg::pixelValuesInto(std::vector<double> &out, double &min, double &max) const
{
    min = 1e300;
    max = -1e300;

    const Encoding enc = encodingOf(dataType);
    if (enc == Encoding::None || width <= 0 || height <= 0 || headerBytes < 0) {
        out.clear();
        return;
    }
    const qint64 stride = encodingBytes(enc);
    const qint64 available = (qint64(buffer.size()) - headerBytes) / stride;
    const qint64 count = std::min(qint64(width) * height, available);
    if (count <= 0) {
        out.clear();
        return;
    }

    if (out.capacity() < size_t(count)) {
        out.clear();   // nothing to carry over into the new allocation
        out.reserve(size_t(count));
        adviseHugePages(out.data(), qint64(out.capacity() * sizeof(double)));
    }
    // Only a growing buffer is filled before the pixels are written over it.
    out.resize(size_t(count));
    const auto *src = reinterpret_cast<const uchar *>(buffer.constData()) + headerBytes;
    MinMax mm;
    switch (enc) {
    case Encoding::UInt16:
        convert<Encoding::UInt16>(src, count, out.data(), mm);
        break;
    case Encoding::UInt32:
        convert<Encoding::UInt32>(src, count, out.data(), mm);
        break;
    case Encoding::Float32:
        convert<Encoding::Float32>(src, count, out.data(), mm);
        break;
    case Encoding::None:
        break;
    }
    mm.result(min, max);

    // Of +0 and -0 the one that came first is the minimum (or maximum), as a single pass would give.
    if (enc == Encoding::Float32 && (min == 0.0 || max == 0.0)) {
        const auto firstZero = std::find(out.begin(), out.end(), 0.0);
        if (firstZero != out.end()) {
            if (min == 0.0)
                min = *firstZero;
            if (max == 0.0)
                max = *firstZero;
        }
    }
}

bool RawImg::integerPixels() const
{
    const Encoding enc = encodingOf(dataType);
    return enc == Encoding::UInt16 || enc == Encoding::UInt32;
}

bool RawImg::writeFile(const QString &path)
{
    emit Log(QStringLiteral("Writing Data File : ") + path);
    const auto fail = [this, &path](const QString &reason) {
        emit Log(QStringLiteral("Can't write Data File : %1 (%2)").arg(path, reason));
        return false;
    };
    if (totalBytes <= 0)
        return fail(QStringLiteral("the image length is not known"));
    if (buffer.size() < totalBytes)
        return fail(QStringLiteral("only %1 of the %2 bytes of the image are here")
                        .arg(buffer.size())
                        .arg(totalBytes));

    QString reason;
    if (!ImgSaver::writeBytes(path, buffer.constData(), totalBytes, &reason))
        return fail(reason);
    return true;
}

QByteArray RawImg::takeImage()
{
    if (!isComplete())
        return QByteArray();
    QByteArray image;
    if (buffer.size() == totalBytes) {
        // The usual case: the buffer holds this image alone and goes as it is, without a copy.
        image = std::move(buffer);
        buffer = QByteArray();
    } else {
        image = buffer.left(int(totalBytes));
        buffer.remove(0, int(totalBytes));
    }
    resetHeader();
    if (!buffer.isEmpty())
        parseHeader();
    return image;
}

// Appends up to `count` bytes of `file` to `buffer`, in one read for a regular file; returns how many.
qint64 RawImg::readAppend(QFile &file, qint64 count)
{
    qint64 total = 0;
    while (total < count) {
        qint64 step = count - total;
        if (file.isSequential())
            step = std::min(step, kSequentialChunk);
        else
            step = std::min(step, file.size() - file.pos());
        step = std::min(step, kMaxBufferBytes - buffer.size());
        if (step <= 0)
            break;
        const int old = buffer.size();
        if (buffer.capacity() < old + step) {
            // Grown by at least half at a time: many small reads cost linear time, not quadratic.
            const qint64 grown = std::min<qint64>(kMaxBufferBytes, qint64(buffer.capacity()) * 3 / 2);
            buffer.reserve(int(std::max<qint64>(old + step, grown)));
            adviseHugePages(buffer.constData(), buffer.capacity());
        }
        buffer.resize(int(old + step));
        const qint64 got = file.read(buffer.data() + old, step);
        buffer.resize(old + int(std::max<qint64>(got, 0)));
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

bool RawImg::loadFile(const QString &path)
{
    emit Log(QStringLiteral("Loading Data File : ") + path);
    reset();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        qDebug().noquote() << QStringLiteral("can't open the file ") + path;
        return true;
    }

    // Header first: in 4 KiB reads, or the rest of a header whose length is already known at once.
    while (headerPending) {
        const qint64 want = headerBytes > buffer.size() ? headerBytes - buffer.size() : kHeaderChunk;
        const qint64 got = readAppend(file, want);
        const bool ended = got <= 0 || file.atEnd() || buffer.size() >= kMaxBufferBytes;
        m_lastLineEnded = ended;
        parseHeader();
        m_lastLineEnded = false;
        if (!headerPending)
            break;
        const QString stuck = stuckReason();
        if (!stuck.isEmpty()) {
            const QString why = QStringLiteral("not an image file: ") + stuck;
            qDebug().noquote() << why + QStringLiteral(" : ") + path;
            emit Log(why);
            return false;
        }
        if (ended)
            return false;
    }

    // Then the pixels in one read. A file shorter than its header says leaves a short image, which
    // the caller learns from the number of values.
    if (totalBytes > buffer.size())
        readAppend(file, totalBytes - buffer.size());
    return true;
}
