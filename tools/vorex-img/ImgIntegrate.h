#ifndef VOREXIMG_IMGINTEGRATE_H
#define VOREXIMG_IMGINTEGRATE_H

#include "Corrections.h"
#include "Geometry.h"
#include "IntegrationOptions.h"

#include <QString>
#include <QStringList>

// "vorex-img integrate": the 1D pattern of each .img image, written as NAME.xy beside it or into a
// folder. One plan serves every image of the same size; a file that cannot be integrated is
// reported and skipped, the others are still done.
class ImgIntegrate
{
public:
    // The whole subcommand: parses `args` (everything after "integrate") and runs; the exit status.
    static int command(const QStringList &args);

    Geometry geometry;
    IntegrationOptions options;
    Corrections corrections;
    QString outDir;  // empty: each pattern beside its image

    QString outputPath(const QString &input) const;
    // Integrates the files; returns how many were skipped.
    int run(const QStringList &files, const QStringList &problems);
};

#endif
