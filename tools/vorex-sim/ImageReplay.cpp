/*
 * Decodes every listed file once at construction to keep the usable paths, then reads from disk
 * again for each frame, so no pixels are held between calls. The index wraps: with three files,
 * index 7 gives the second.
 */
#include "ImageReplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

bool readImage(const QString &path, SimImage *image)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QString error;
    if (!SimImg::decodeFile(f.readAll(), image, &error))
        return false;
    image->name = QFileInfo(path).fileName();
    return true;
}

} // namespace

ImageReplay::ImageReplay(const QString &dir)
{
    const QDir d(dir);
    const QStringList names = d.entryList({QStringLiteral("*.img")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QString &n : names) {
        SimImage probe;
        if (readImage(d.filePath(n), &probe))
            paths << d.filePath(n);
    }
}

SimImage ImageReplay::frame(quint64 index)
{
    SimImage img;
    if (paths.isEmpty())
        return img;
    // The file may have changed since it was listed; a failed read yields a fresh SimImage.
    if (!readImage(paths.at(int(index % quint64(paths.size()))), &img))
        return SimImage();
    return img;
}

QString ImageReplay::frameName(quint64 index) const
{
    // Also keeps the modulo below from dividing by zero.
    if (paths.isEmpty())
        return QString();
    return QFileInfo(paths.at(int(index % quint64(paths.size())))).fileName();
}
