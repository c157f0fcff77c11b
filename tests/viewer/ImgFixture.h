#ifndef QVOREX_TESTS_IMGFIXTURE_H
#define QVOREX_TESTS_IMGFIXTURE_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstring>
#include <vector>

// Writes a small .img file of 32-bit unsigned pixels. The header is 4096 bytes long so that even a
// tiny image spans more than the reader's first 4096-byte read.
inline bool writeImg(const QString &path, int w, int h, const std::vector<uint32_t> &pixels,
                     int declaredHeight = -1)
{
    QByteArray head = QByteArray("{\nHEADER_BYTES=  4096;\n")
                      + "SIZE1=" + QByteArray::number(w) + ";\n"
                      + "SIZE2=" + QByteArray::number(declaredHeight < 0 ? h : declaredHeight) + ";\n"
                      + "Data_type=unsigned long int;\n}\n";
    head.append(QByteArray(4096 - head.size(), ' '));
    QByteArray body;
    body.reserve(int(pixels.size() * 4));
    for (uint32_t v : pixels)
        for (int b = 0; b < 4; ++b)
            body.append(char((v >> (8 * b)) & 0xff));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write(head + body) == head.size() + body.size();
}

// The same with 32-bit float pixels, which may be NaN or infinite.
inline bool writeFloatImg(const QString &path, int w, int h, const std::vector<float> &pixels)
{
    QByteArray head = QByteArray("{\nHEADER_BYTES=  4096;\n") + "SIZE1=" + QByteArray::number(w) + ";\n"
                      + "SIZE2=" + QByteArray::number(h) + ";\n" + "Data_type=float;\n}\n";
    head.append(QByteArray(4096 - head.size(), ' '));
    QByteArray body(reinterpret_cast<const char *>(pixels.data()), int(pixels.size() * sizeof(float)));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    return f.write(head + body) == head.size() + body.size();
}

#endif
