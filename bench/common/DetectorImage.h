#ifndef QVOREX_BENCH_DETECTORIMAGE_H
#define QVOREX_BENCH_DETECTORIMAGE_H

#include <QByteArray>

#include <cmath>
#include <cstdint>

// A detector-like image as the data port sends it: a 512-byte header and n x n 32-bit unsigned pixels
// holding a smooth background, rings and noise. The same bytes on every call.
inline QByteArray detectorImage(int n)
{
    QByteArray head = QByteArray("HEADER_BYTES=  512;\nSIZE1=") + QByteArray::number(n) + ";\nSIZE2="
                      + QByteArray::number(n) + ";\nData_type=unsigned long int;\n";
    head.append(QByteArray(512 - head.size(), ' '));
    QByteArray body(int(size_t(n) * size_t(n) * 4), Qt::Uninitialized);
    uint32_t seed = 12345;
    auto *p = reinterpret_cast<uchar *>(body.data());
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const double dx = x - 0.51 * n, dy = y - 0.48 * n;
            const double ring = std::fmod(std::sqrt(dx * dx + dy * dy), n / 6.0) < 4 ? 80 : 0;
            const uint32_t v = uint32_t(20 + 10.0 * x / n + ring + (seed >> 28));
            for (int b = 0; b < 4; ++b)
                *p++ = uchar(v >> (8 * b));
        }
    }
    return head + body;
}

#endif
