#ifndef IMAGEREPLAY_H
#define IMAGEREPLAY_H

#include "ImageSource.h"

#include <QStringList>

// Hands out the .img files of a folder, sorted by name, one per exposure, starting over after the last.
class ImageReplay : public ImageSource
{
public:
    // Lists the folder's .img files; those whose header cannot be used are skipped.
    explicit ImageReplay(const QString &dir);

    // The usable files, in replay order.
    QStringList files() const { return paths; }
    SimImage frame(quint64 index) override;
    QString frameName(quint64 index) const override;

private:
    QStringList paths;
};

#endif
