#include "RawImg.h"

#include "ImgSaver.h"
#include "Parallel.h"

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
#include <vector>
#include <utility>

namespace {

// The largest image (header and pixels) we accept: it must fit in one byte array together with the
// start of the image after it. Anything larger is a broken header, not a detector image.
constexpr qint64 kMaxImageBytes = RawImg::maxImageBytes;
// The byte array limit; bytes beyond it are refused rather than crashing the allocator.
constexpr qint64 kMaxBufferBytes = qint64(std::numeric_limits<int>::max()) - 64 * 1024;
// A header item's key is judged from at most this many bytes of its line.
constexpr qint64 kMaxKeyLength = 256;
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

const QByteArray &headerKey()
{
    static const QByteArray key("HEADER_BYTES=");
    return key;
}

bool isKeyChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether data[begin, end) ends in "{" (blanks after it allowed): the opening line of a header,
// whatever came before it on the line. Gives the position of the "{".
bool opensHeader(const char *data, qint64 begin, qint64 end, qint64 *brace)
{
    while (end > begin && (data[end - 1] == ' ' || data[end - 1] == '\t' || data[end - 1] == '\r'))
        --end;
    if (end <= begin || data[end - 1] != '{')
        return false;
    *brace = end - 1;
    return true;
}

// A header item line "KEY=..." (';' anywhere ignored), or, when the line has not ended yet, bytes
// that may still become one.
bool itemLine(const char *data, qint64 begin, qint64 end, bool open)
{
    qint64 i = begin;
    int keyChars = 0;
    while (i < end && (data[i] == ';' || isKeyChar(data[i]))) {
        keyChars += data[i] != ';';
        ++i;
    }
    if (i == end)
        return open;
    return keyChars > 0 && data[i] == '=';
}

// The longest end of data[0, size) that is the start of the key, where the key may still begin.
qint64 keyPrefixAtEnd(const char *data, qint64 size)
{
    const QByteArray &key = headerKey();
    for (qint64 k = std::min<qint64>(size, key.size() - 1); k > 0; --k) {
        if (std::memcmp(data + size - k, key.constData(), size_t(k)) == 0)
            return k;
    }
    return 0;
}

// Where the exact key bytes begin in data[from, to), or -1.
qint64 findKey(const char *data, qint64 from, qint64 to)
{
    const QByteArray &key = headerKey();
    if (to - from < key.size())
        return -1;
    const void *hit = memmem(data + from, size_t(to - from), key.constData(), size_t(key.size()));
    return hit ? static_cast<const char *>(hit) - data : -1;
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
    logSkipped();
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
    m_lineScan = 0;
    m_blockStart = 0;
    m_keyScan = 0;
    m_frontPartial = false;
    m_verifiedTo = 0;
    m_textEnd = 0;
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
        if (m_fromFile && !m_refusal.isEmpty())
            return QStringLiteral("header refused: ") + m_refusal;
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

QString RawImg::takeRefusal()
{
    return std::exchange(m_refusal, QString());
}

void RawImg::logSkipped()
{
    if (m_skipped <= 0)
        return;
    emit Log(QStringLiteral("%1 bytes on the data port that belong to no image are skipped").arg(m_skipped));
    m_skipped = 0;
}

void RawImg::skipFront(qint64 bytes)
{
    if (bytes <= 0)
        return;
    buffer.remove(0, int(bytes));
    m_skipped += bytes;
    m_lineScan = std::max<qint64>(0, m_lineScan - bytes);
    m_blockStart = std::max<qint64>(0, m_blockStart - bytes);
    m_keyScan = std::max<qint64>(0, m_keyScan - bytes);
    m_lfSearched = std::max<qint64>(0, m_lfSearched - bytes);
}

// The header of the next image begins at its "HEADER_BYTES=" line, or at the "{" line or the item
// lines right before it; a header that follows bytes of no image on the same line (pixels of an
// image that claimed too little, stray bytes) begins at the key itself. Every line is judged once,
// and bytes that can be no header are dropped as they come, so nothing of them is ever saved and
// an image after them is examined at once.
qint64 RawImg::streamHeaderBytes()
{
    if (m_headerKeyFound)
        return m_headerKeyValue;
    const QByteArray &key = headerKey();
    qint64 drop = 0;
    bool openJunk = false;
    LineMatch value;
    for (;;) {
        const char *d = buffer.constData();
        const qint64 n = buffer.size();
        const qint64 pos = m_lineScan;
        if (pos >= n) {
            drop = m_blockStart;
            break;
        }
        const qint64 lfFrom = std::max(pos, m_lfSearched);
        const void *lf = lfFrom < n ? std::memchr(d + lfFrom, '\n', size_t(n - lfFrom)) : nullptr;
        const qint64 lineEnd = lf ? static_cast<const char *>(lf) - d : n;
        qint64 textEnd = lineEnd;
        if (lf && textEnd > pos && d[textEnd - 1] == '\r')
            --textEnd;
        const bool lineStart = !(pos == 0 && m_frontPartial);
        qint64 at = -1;
        if (lineStart) {
            const LineMatch m = findLine(d, lf ? lineEnd + 1 : n, pos, key, true);
            if (m.found) {
                at = m_blockStart;
                value = LineMatch{true, m.begin, lf ? textEnd : n};
            }
        }
        if (at < 0) {
            const qint64 hit = findKey(d, std::max(pos, m_keyScan), lineEnd);
            if (hit >= 0) {
                at = hit;
                value = LineMatch{true, hit + key.size(), lf ? textEnd : n};
            }
        }
        if (at >= 0) {
            drop = at;
            if (lf) {
                m_headerKeyFound = true;
                m_headerKeyValue = toInt32(valueText(d, value));
            } else {
                m_keyScan = at; // found again at once when the line is complete
            }
            break;
        }
        if (!lf) {
            // The open last line: kept while it may become a header line; otherwise only its end,
            // where the key may begin. The item test stops at the first byte that is no key
            // character, so a long open line is not read again with every piece.
            m_lfSearched = n;
            qint64 brace = -1;
            if (lineStart && itemLine(d, pos, std::min<qint64>(n, pos + kMaxKeyLength), true)) {
                drop = m_blockStart;
                m_keyScan = std::max(pos, n - (key.size() - 1));
            } else if (opensHeader(d, pos, n, &brace)) {
                drop = brace; // a header may open here once the line ends
                m_frontPartial = false;
                m_lfSearched = m_keyScan = n;
            } else {
                drop = n - keyPrefixAtEnd(d + pos, n - pos);
                openJunk = true;
            }
            break;
        }
        qint64 brace = -1;
        if (opensHeader(d, pos, textEnd, &brace))
            m_blockStart = brace;
        else if (!lineStart || !itemLine(d, pos, textEnd, false))
            m_blockStart = lineEnd + 1;
        m_lineScan = m_keyScan = lineEnd + 1;
        m_frontPartial = false;
    }
    skipFront(drop);
    if (openJunk) {
        m_frontPartial = true;
        m_lineScan = m_blockStart = m_keyScan = m_lfSearched = 0;
    }
    if (!m_headerKeyFound)
        return -1;
    logSkipped();
    return m_headerKeyValue;
}

// The header's text is its key line and the item lines after it; a stated length that ends inside
// one of the key lines (or inside the key of one) cuts it, and the sizes read from such a header are
// not the image's. Refused, on the stream and from files. What follows the text block up to the
// stated length (padding, a closing brace) is not the header's own, so a following image's header
// there is no cut of this one; m_textEnd is where imageReady() looks for one.
bool RawImg::refuseCutHeader()
{
    const char *d = buffer.constData();
    const LineMatch keyLine = findLine(d, headerBytes, 0, headerKey(), false);
    QByteArray open;
    m_textEnd = headerBytes;
    if (!keyLine.found) {
        // The key line itself runs past the stated length: what of it lies inside is the open line.
        const void *lastLf = memrchr(d, '\n', size_t(headerBytes));
        for (qint64 i = lastLf ? static_cast<const char *>(lastLf) - d + 1 : 0; i < headerBytes; ++i)
            if (d[i] != ';')
                open.append(d[i]);
    } else {
        qint64 pos = buffer.indexOf('\n', int(keyLine.end)) + 1;
        for (;;) {
            const void *lf = pos < headerBytes ? std::memchr(d + pos, '\n', size_t(headerBytes - pos)) : nullptr;
            if (!lf) {
                for (qint64 i = pos; i < headerBytes; ++i)
                    if (d[i] != ';')
                        open.append(d[i]);
                break;
            }
            const qint64 lineEnd = static_cast<const char *>(lf) - d;
            if (!itemLine(d, pos, lineEnd, false)) {
                m_textEnd = pos;
                return false;
            }
            pos = lineEnd + 1;
        }
    }
    if (open.isEmpty())
        return false;
    bool cut = false;
    for (const char *k : {"HEADER_BYTES=", "SIZE1=", "SIZE2=", "Data_type="}) {
        const QByteArray key(k);
        if (open.startsWith(key) || key.startsWith(open))
            cut = true;
    }
    if (!cut)
        return false;
    m_refusal = QStringLiteral("its length HEADER_BYTES=%1 ends inside the line \"%2\"")
                    .arg(headerBytes)
                    .arg(QString::fromLatin1(open.left(64)));
    emit Log(QStringLiteral("Image header refused: ") + m_refusal);
    return true;
}

bool RawImg::imageReady()
{
    while (totalBytes > 0 && !headerPending) {
        const qint64 end = std::min<qint64>(buffer.size(), totalBytes);
        const qint64 from = std::max<qint64>(m_textEnd, m_verifiedTo - (headerKey().size() - 1));
        const qint64 hit = from < end ? findKey(buffer.constData(), from, end) : -1;
        m_verifiedTo = end;
        if (hit < 0)
            return isComplete();
        // The next image's header lies inside this one's stated length: this image is cut short.
        qint64 start = hit;
        if (hit > 0 && buffer.at(int(hit - 1)) == '\n') {
            const char *d = buffer.constData();
            const void *prevLf = hit > 1 ? memrchr(d, '\n', size_t(hit - 1)) : nullptr;
            const qint64 prev = prevLf ? static_cast<const char *>(prevLf) - d + 1 : 0;
            qint64 brace = -1;
            if (prev >= m_textEnd && opensHeader(d, prev, hit - 1, &brace))
                start = brace;
        }
        m_refusal = QStringLiteral("its header claims %1 bytes, but the next image begins after %2")
                        .arg(totalBytes)
                        .arg(start);
        emit Log(QStringLiteral("Image refused: ") + m_refusal);
        const qint64 skipped = m_skipped;
        resetHeader();
        buffer.remove(0, int(start));
        m_skipped = skipped;
        parseHeader();
    }
    return false;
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
    for (;;) {
        if (headerBytes < 0)
            headerBytes = m_fromFile ? headerBytesValue() : int32_t(streamHeaderBytes());
        if (headerBytes < 1 || buffer.size() < headerBytes)
            return false;
        if (!refuseCutHeader())
            break;
        if (m_fromFile)
            return false;
        // The refused image's bytes are skipped up to the next header, which is looked for at once.
        const LineMatch key = findLine(buffer.constData(), buffer.size(), 0, headerKey(), false);
        qint64 lineEnd = key.found ? buffer.indexOf('\n', int(key.end)) : -1;
        if (lineEnd < 0)
            lineEnd = headerBytes - 1;
        const qint64 skipped = m_skipped + lineEnd + 1;
        resetHeader();
        buffer.remove(0, int(lineEnd + 1));
        m_skipped = skipped;
    }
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
    // In pieces on every core, each with its own extremes: the strict comparisons give the same
    // minimum and maximum in any order (of +0 and -0, see below).
    constexpr qint64 piece = qint64(kBlock) * 64;
    const int pieces = int((count + piece - 1) / piece);
    std::vector<MinMax> mms(static_cast<size_t>(pieces));
    double *dst = out.data();
    Parallel::forEach(pieces, [&](int k) {
        const qint64 first = qint64(k) * piece, n = std::min(piece, count - first);
        const uchar *from = src + first * qint64(encodingBytes(enc));
        switch (enc) {
        case Encoding::UInt16:
            convert<Encoding::UInt16>(from, n, dst + first, mms[size_t(k)]);
            break;
        case Encoding::UInt32:
            convert<Encoding::UInt32>(from, n, dst + first, mms[size_t(k)]);
            break;
        case Encoding::Float32:
            convert<Encoding::Float32>(from, n, dst + first, mms[size_t(k)]);
            break;
        case Encoding::None:
            break;
        }
    });
    for (const MinMax &mm : mms)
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
    // A file holds one image from its first byte; nothing is skipped.
    struct FileMode
    {
        RawImg *img;
        explicit FileMode(RawImg *i) : img(i) { img->m_fromFile = true; img->m_refusal.clear(); }
        ~FileMode() { img->m_fromFile = false; }
    } fileMode(this);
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
