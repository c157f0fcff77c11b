#ifndef QVOREX_IMGANALYSE_H
#define QVOREX_IMGANALYSE_H

#include "ProcessSettings.h"
#include "SearchRect.h"

#include <QString>
#include <QStringList>

// vorex-img analyse: the viewer's processing chain and object search on saved images, one JSON
// object per file on standard output. Every processing control has an option, each defaulting to
// the viewer's default; with --near the object found in one file is followed into the next, in name
// order, as the viewer follows it through a file list.
class ImgAnalyse
{
public:
    // Runs the subcommand on its arguments (after "analyse"); returns the exit status: 0 every file
    // analysed (found or not), 1 a file was not a valid image, 2 bad usage.
    static int main(const QStringList &args);

    static const char *usage();

    // Reads the options into the settings; false with a reason for the first bad one.
    bool parse(QStringList args, QString *problem);

    ProcessSettings settings;
    bool near = false;
    bool boxGiven = false;
    SearchRect box;
    QString maskPath;   // --mask: the detector mask (non-zero = masked), empty for none
    QStringList files;
};

#endif
