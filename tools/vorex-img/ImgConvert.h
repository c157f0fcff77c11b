#ifndef VOREXIMG_IMGCONVERT_H
#define VOREXIMG_IMGCONVERT_H

#include "ImgExport.h"

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdio>

// "vorex-img convert": converts many .img files in one process, one reader reused for all, with a
// progress line on the standard error stream. A file that cannot be converted is reported and
// skipped; the others are still converted.
class ImgConvert
{
public:
    ImgExport::Format format = ImgExport::Format::Tiff;
    QString outDir;        // empty: each output beside its image

    // The files to convert: each argument that is a folder stands for the .img files in it, in
    // name order; a file named twice is converted once.
    static QStringList expand(const QStringList &arguments, QStringList *problems);
    // The output path of one image: its name with ".img" replaced by the format's suffix.
    QString outputPath(const QString &input) const;
    // Converts the files; returns how many were skipped.
    int run(const QStringList &files, const QStringList &problems);

private:
    void progress(int converted, int done, int total, bool last);
    void report(const QString &line);

    bool m_tty = false;
    bool m_progressShown = false;
    QElapsedTimer m_clock;
    qint64 m_lastProgress = 0;
};

#endif
