// vorex-img: what .img images hold, and the same images as TIFF or .npy files for other programs.
//   vorex-img info FILE...
//   vorex-img convert [--to tiff|npy] [--out DIR] FILE|FOLDER...
//   vorex-img convert --to h5 [--compression none|gzip|lz4] --out FILE FILE|FOLDER...
// Exit status: 0 every file done, 1 a file was not a valid image (reported and skipped), 2 bad usage.

#include "ImgAnalyse.h"
#include "ImgConvert.h"
#include "ImgExport.h"
#include "ImgInfo.h"
#include "ImgIntegrate.h"
#include "ImgToH5.h"
#include "RawImg.h"
#include "ToolCli.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

// These values are the process's exit status, returned through main. ImgToH5::run returns the same
// three numbers, so the two must stay in step.
enum Exit { ExitOk = 0, ExitInvalid = 1, ExitUsage = 2 };

const char kUsage[] =
    "Usage: vorex-img info FILE...\n"
    "       vorex-img convert [--to tiff|npy] [--out DIR] FILE|FOLDER...\n"
    "       vorex-img convert --to h5 [--compression none|gzip|lz4] --out FILE FILE|FOLDER...\n"
    "       vorex-img analyse [options] FILE...   (vorex-img analyse --help)\n"
    "       vorex-img integrate --poni F [options] FILE|FOLDER...   (vorex-img integrate --help)\n"
    "       vorex-img --version\n"
    "\n"
    "info     prints, for each .img image, its header items as KEY=value lines, then\n"
    "         width, height, pixel_type, header_length and the min, max and mean of\n"
    "         its pixels (nan_pixels too when a float image holds NaN values).\n"
    "convert  writes each image as a TIFF (one grey channel, the pixel type kept, the\n"
    "         header items in the ImageDescription tag; the default) or as a numpy .npy\n"
    "         array of shape (height, width), beside the image or into DIR, named after\n"
    "         it with .tif or .npy instead of .img. A FOLDER stands for its .img files.\n"
    "         Invalid files are reported and skipped. --to h5 writes all images into\n"
    "         one HDF5 file as the NeXus stack /entry/data/data (see convert --to h5 --help).\n"
    "\n"
    "Exit status: 0 all files fine, 1 some file was not a valid image, 2 bad usage.\n";

// Writes the text by byte count, so a percent sign in a path is printed as it stands. No line end
// is added: callers bring their own.
void out(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void err(const QString &text)
{
    // What is already buffered for stdout goes out first, so that when both streams end in the
    // same place a report follows the output of the files before it.
    std::fflush(stdout);
    const QByteArray bytes = (QStringLiteral("vorex-img: ") + text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Hands back the status so that a caller can report and leave in one statement, as in "return
// usage(...)".
int usage(const QString &problem)
{
    err(problem);
    std::fputs(kUsage, stderr);
    return ExitUsage;
}

// One image and one value buffer serve all files in turn. A bad file is reported and the loop goes
// on; its status stays ExitInvalid even if later files are fine.
int info(const QStringList &files)
{
    RawImg img;
    std::vector<double> values;
    int status = ExitOk;
    bool first = true;
    for (const QString &path : files) {
        const QFileInfo fi(path);
        QString reason;
        if (!fi.exists())
            reason = QStringLiteral("no such file");
        else if (!fi.isFile())
            reason = QStringLiteral("not a regular file");
        else if (!fi.isReadable())
            reason = QStringLiteral("not readable");
        else
            img.loadFile(path);
        // The test of reason has to come first: a path refused above was never loaded, so img
        // still holds the file before it, and checking that would print the wrong image under this
        // name.
        if (reason.isEmpty() && ImgExport::check(img, &reason)) {
            out((first ? QString() : QStringLiteral("\n")) + QStringLiteral("file=%1\n").arg(path)
                + ImgInfo::describe(img, values));
            // Cleared only after something was printed, so a bad file at the start does not leave
            // a blank line at the top of the output.
            first = false;
        } else {
            err(QStringLiteral("%1: not a valid image: %2").arg(path, reason));
            status = ExitInvalid;
        }
    }
    return status;
}

// Takes its own copy of the arguments because parsing eats them from the front. Options and inputs
// may be mixed, and a repeated option overrides the earlier one.
int convert(QStringList args)
{
    ImgConvert job;
    QStringList inputs;
    bool options = true;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        // After "--" everything is an input, so "-- -a.img" converts a file named -a.img.
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && (a == QLatin1String("--to") || a == QLatin1String("--out"))) {
            if (args.isEmpty())
                return usage(QStringLiteral("%1 needs a value").arg(a));
            // The next argument is the value whatever it looks like: "--out -- a.img" sets the
            // folder to "--" and leaves a.img as input.
            const QString v = args.takeFirst();
            if (a == QLatin1String("--out"))
                job.outDir = v;
            else if (!ImgExport::formatFromName(v, &job.format))
                return usage(QStringLiteral("unknown format \"%1\": tiff or npy").arg(v));
        } else if (options && a.startsWith(QLatin1String("--to="))) {
            // mid(5) drops the five characters of "--to=", so "--to=npy" gives "npy"; "--out="
            // below is six long.
            if (!ImgExport::formatFromName(a.mid(5), &job.format))
                return usage(QStringLiteral("unknown format \"%1\": tiff or npy").arg(a.mid(5)));
        } else if (options && a.startsWith(QLatin1String("--out="))) {
            // A single "-" fails the size test in the next branch and so counts as an input, while
            // "-x" is refused.
            job.outDir = a.mid(6);
        } else if (options && a.startsWith(QLatin1String("-")) && a.size() > 1) {
            return usage(QStringLiteral("unknown option %1").arg(a));
        } else {
            inputs << a;
        }
    }
    if (inputs.isEmpty())
        return usage(QStringLiteral("convert: no files given"));
    // mkpath also makes missing parents and succeeds for a folder that exists. Done before any
    // image is touched, so an unusable folder ends with status 2 and nothing converted.
    if (!job.outDir.isEmpty() && !QDir().mkpath(job.outDir))
        return usage(QStringLiteral("cannot create the folder %1").arg(job.outDir));

    QStringList problems;
    // Problems met while expanding the inputs go to run along with the files; a positive result
    // from it becomes status 1.
    const QStringList files = ImgConvert::expand(inputs, &problems);
    return job.run(files, problems) > 0 ? ExitInvalid : ExitOk;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The application object must exist before arguments() is called; mid(1) drops the program
    // name.
    QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty())
        return usage(QStringLiteral("no command given"));
    const QString command = args.takeFirst();
    if (command == QLatin1String("--help") || command == QLatin1String("-h") || command == QLatin1String("help")) {
        std::fputs(kUsage, stdout);
        return ExitOk;
    }
    if (command == QLatin1String("--version")) {
        out(ToolCli::versionLine(QStringLiteral("vorex-img")) + QLatin1Char('\n'));
        return ExitOk;
    }
    // Help is recognised only directly after the command, so "convert --to h5 --help" passes by
    // here and reaches ImgToH5::run. value(0) gives an empty string when there are no arguments,
    // where at(0) would be out of range.
    if ((command == QLatin1String("info") || command == QLatin1String("convert")) && args.value(0) == QLatin1String("--help")) {
        std::fputs(kUsage, stdout);
        return ExitOk;
    }
    if (command == QLatin1String("info")) {
        if (args.isEmpty())
            return usage(QStringLiteral("info: no files given"));
        return info(args);
    }
    // Asked before the plain convert, whose parser would take h5 to formatFromName as one of its
    // own formats.
    if (command == QLatin1String("convert") && ImgToH5::wanted(args))
        return ImgToH5::run(args);
    if (command == QLatin1String("convert"))
        return convert(args);
    if (command == QLatin1String("analyse"))
        return ImgAnalyse::main(args);
    if (command == QLatin1String("integrate"))
        return ImgIntegrate::command(args);
    return usage(QStringLiteral("unknown command \"%1\"").arg(command));
}
