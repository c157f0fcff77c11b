#ifndef QVOREX_TESTS_FILEBYTES_H
#define QVOREX_TESTS_FILEBYTES_H

#include <QByteArray>
#include <QFile>
#include <QString>

// Whole files in and out, for tests that compare what was written byte for byte.
inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// The file's bytes, or nothing when it cannot be read.
inline QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

#endif
