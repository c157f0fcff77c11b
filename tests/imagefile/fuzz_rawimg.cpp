// Arbitrary bytes through the image reader: as a data-port stream cut into pieces of arbitrary
// size (first input byte even), or as a file loaded from disk (first input byte odd).

#include "RawImg.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// Conversion never yields more values than the pixels that lie wholly in the buffer.
void convert(RawImg &img)
{
    double lo, hi;
    const std::vector<double> &v = img.pixelValues(lo, hi);
    if (v.empty()) {
        check(lo == 1e300 && hi == -1e300);
        return;
    }
    check(img.headerBytes >= 0 && img.width > 0 && img.height > 0);
    const qint64 room = (qint64(img.buffer.size()) - img.headerBytes) / 2;
    check(qint64(v.size()) <= room && qint64(v.size()) <= qint64(img.width) * img.height);
    if (img.isComplete())
        check(qint64(v.size()) == qint64(img.width) * img.height);

    // Each value against a plain decode of its bytes, and the extremes against one strict pass
    // (bit for bit, so that the first of +0 and -0 wins as it should).
    const int stride = img.dataType == QLatin1String("unsigned short int") ? 2 : 4;
    const char *p = img.buffer.constData() + img.headerBytes;
    double refLo = 1e300, refHi = -1e300;
    for (size_t i = 0; i < v.size(); ++i) {
        const uchar *b = reinterpret_cast<const uchar *>(p) + i * size_t(stride);
        double x;
        if (stride == 2) {
            x = double(unsigned(b[0]) | unsigned(b[1]) << 8);
        } else {
            const uint32_t u = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
            if (img.dataType.startsWith(QLatin1String("float"))) {
                float f;
                std::memcpy(&f, &u, 4);
                x = double(f);
            } else {
                x = double(u);
            }
        }
        check(std::memcmp(&x, &v[i], sizeof x) == 0 || (std::isnan(x) && std::isnan(v[i])));
        if (x < refLo)
            refLo = x;
        if (x > refHi)
            refHi = x;
    }
    check(std::memcmp(&refLo, &lo, sizeof lo) == 0 && std::memcmp(&refHi, &hi, sizeof hi) == 0);
}

void stream(const QByteArray &input, uint32_t seed, int maxPiece)
{
    RawImg img;
    int pos = 0;
    while (pos < input.size()) {
        seed = seed * 1103515245u + 12345u;
        const int piece = 1 + int((seed >> 8) % uint32_t(maxPiece));
        img.append(input.mid(pos, piece));
        pos += piece;
        check(img.buffer.size() <= input.size());
        while (img.isComplete()) {
            check(!img.headerPending && img.totalBytes == img.headerBytes + img.dataBytes);
            convert(img);
            img.buffer = img.buffer.mid(int(img.totalBytes));
            img.resetHeader();
            img.append(QByteArray());
        }
    }
    convert(img);
}

void file(const QByteArray &input)
{
    static QTemporaryDir dir;
    static const QString in = dir.filePath(QStringLiteral("in.img"));
    static const QString out = dir.filePath(QStringLiteral("out.img"));
    {
        QFile f(in);
        check(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        check(f.write(input) == input.size());
    }
    RawImg img;
    const bool ok = img.loadFile(in);
    check(input.startsWith(img.buffer));
    check(ok != img.headerPending);
    convert(img);
    if (img.isComplete()) {
        check(img.writeFile(out));
        QFile f(out);
        check(f.open(QIODevice::ReadOnly));
        check(f.readAll() == input.left(int(img.totalBytes)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > (1u << 24))
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), int(size - 1));
    if (data[0] & 1)
        file(input);
    else
        stream(input, data[0], (data[0] & 0x80) ? 4096 : 16);
    return 0;
}
