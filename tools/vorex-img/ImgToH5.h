#ifndef VOREXIMG_IMGTOH5_H
#define VOREXIMG_IMGTOH5_H

#include "Hdf5Stack.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

// "vorex-img convert --to h5": many .img images into one HDF5 stack. The images are read and
// compressed on all cores at once and appended in the order given by one writer. An image that
// is not valid, or of another size or pixel type than the first, is reported and skipped.
class ImgToH5
{
public:
    // Whether the convert arguments ask for HDF5 ("--to h5" or "--to=h5").
    static bool wanted(const QStringList &args);
    // Runs "convert" with those arguments; returns the exit status (0 all written, 1 an image
    // skipped or the file not made, 2 bad usage).
    static int run(const QStringList &args);

    Hdf5Stack::Compression compression = Hdf5Stack::Compression::Gzip;
    QString out;
    int threads = 0;   // images read at once; 0: Parallel::threads()

    // Converts the files; returns how many were skipped, or -1 when the stack file was not made.
    int convert(const QStringList &files, const QStringList &problems);

private:
    void progress(int written, int done, int total, bool last);
    void report(const QString &line);

    bool m_tty = false;
    bool m_progressShown = false;
    QElapsedTimer m_clock;
    qint64 m_lastProgress = 0;
};

#endif
