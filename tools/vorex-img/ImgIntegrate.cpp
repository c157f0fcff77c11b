/*
 * Parses the integrate command line into a job, then writes one radial pattern for each image it
 * can read. Geometry and corrections are loaded once, before the first image is opened, so a fault
 * in them ends the command with status 2. Folders are expanded by ImgConvert, and the run loop
 * then takes each path through the reader, a vector of pixel values, the integration plan and the
 * pattern writer. Reader, vector and plan outlive the single image, while a problem with one image
 * only skips it.
 */
#include "ImgIntegrate.h"

#include "ImgConvert.h"
#include "IntegrationPlan.h"
#include "Integrator1D.h"
#include "PatternHeader.h"
#include "RawImg.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>

#include <cstdio>

namespace {

enum Exit { ExitOk = 0, ExitInvalid = 1, ExitUsage = 2 };

const char kUsage[] =
    "Usage: vorex-img integrate --poni F [--npt N] [--unit U] [--range LO HI] [--mask F]\n"
    "                           [--dark F] [--flat F] [--polarization P] [--no-solid-angle]\n"
    "                           [--split none|bbox] [--out DIR] FILE|FOLDER...\n"
    "\n"
    "Writes the 1D pattern of each .img image as NAME.xy beside it or into DIR: '#' header\n"
    "lines (geometry, unit, corrections), then columns x, I and sigma (Poisson).\n"
    "  --poni F          geometry from the PONI file F (versions 1 and 2)\n"
    "  --npt N           number of bins (default 1000)\n"
    "  --unit U          2th_deg (default), q_nm^-1, q_A^-1 or r_mm\n"
    "  --range LO HI     radial range in the unit (default: all pixels)\n"
    "  --mask F          mask image (.img, .npy or TIFF; non-zero = left out)\n"
    "  --dark F          dark image subtracted;  --flat F  flat image divided by\n"
    "  --polarization P  polarization factor -1 ... 1 (default: no correction)\n"
    "  --no-solid-angle  no solid angle correction (on by default)\n"
    "  --split S         pixel splitting: bbox (default) or none\n"
    "A FOLDER stands for its .img files. Exit status: 0 all files done, 1 some file was\n"
    "skipped (not a valid image, wrong size or not written), 2 bad usage.\n";

void writeErr(const QString &text)
{
    // The bytes need a name of their own: the pointer passed to fwrite is valid only while this
    // array lives.
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

int usage(const QString &problem)
{
    // Returns the status as well as printing, so that a caller can leave with "return usage(...)".
    writeErr(QStringLiteral("vorex-img: integrate: ") + problem + QLatin1Char('\n'));
    std::fputs(kUsage, stderr);
    return ExitUsage;
}

bool number(const QString &text, double *value)
{
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok;
}

} // namespace

int ImgIntegrate::command(const QStringList &arguments)
{
    QStringList args = arguments;
    ImgIntegrate job;
    QString poniPath;
    // Mask, dark and flat paths, in the order of the kinds array further down; an empty entry
    // means the option was not given.
    QString paths[3];
    QStringList inputs;
    bool options = true;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        // Takes the next argument whatever it looks like, so a value may begin with a minus sign,
        // as in "--range -5 5" or "--polarization -1".
        const auto value = [&args](QString *v) {
            if (args.isEmpty())
                return false;
            *v = args.takeFirst();
            return true;
        };
        QString v;
        // A lone "-" counts as an input, and so does everything after "--", which lets file names
        // begin with a dash.
        if (!options || !a.startsWith(QLatin1String("-")) || a == QLatin1String("-")) {
            inputs << a;
        } else if (a == QLatin1String("--")) {
            options = false;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            std::fputs(kUsage, stdout);
            return ExitOk;
        } else if (a == QLatin1String("--no-solid-angle")) {
            job.options.solidAngle = false;
        } else if (a == QLatin1String("--range")) {
            QString lo, hi;
            if (!value(&lo) || !value(&hi))
                return usage(QStringLiteral("--range needs two values"));
            if (!number(lo, &job.options.rangeLow) || !number(hi, &job.options.rangeHigh))
                return usage(QStringLiteral("--range needs two numbers"));
            // Set only once both limits have parsed, so the range is never half given.
            job.options.hasRange = true;
        } else if (a == QLatin1String("--poni") || a == QLatin1String("--npt") || a == QLatin1String("--unit")
                   || a == QLatin1String("--mask") || a == QLatin1String("--dark") || a == QLatin1String("--flat")
                   || a == QLatin1String("--polarization") || a == QLatin1String("--split")
                   || a == QLatin1String("--out")) {
            if (!value(&v))
                return usage(QStringLiteral("%1 needs a value").arg(a));
            if (a == QLatin1String("--poni")) {
                poniPath = v;
            } else if (a == QLatin1String("--npt")) {
                bool ok = false;
                job.options.bins = v.toInt(&ok);
                // toInt gives 0 for text that is no whole number as well as for an overflow; ok
                // tells these apart from a real value, though all are refused here.
                if (!ok || job.options.bins < 1 || job.options.bins > IntegrationOptions::maxBins)
                    return usage(QStringLiteral("--npt needs a whole number from 1 to %1").arg(IntegrationOptions::maxBins));
            } else if (a == QLatin1String("--unit")) {
                if (!RadialUnit::fromName(v, &job.options.unit))
                    return usage(QStringLiteral("unknown unit \"%1\": %2").arg(v, RadialUnit::names()));
            } else if (a == QLatin1String("--split")) {
                if (!IntegrationOptions::splitFromName(v, &job.options.split))
                    return usage(QStringLiteral("unknown splitting \"%1\": none or bbox").arg(v));
            } else if (a == QLatin1String("--polarization")) {
                if (!number(v, &job.options.polarizationFactor))
                    return usage(QStringLiteral("--polarization needs a number"));
                job.options.polarization = true;
            } else if (a == QLatin1String("--out")) {
                job.outDir = v;
            } else {
                // Only --mask, --dark and --flat get this far; a new option added to the list
                // above needs its own branch before this one, or its value would land in the flat
                // path.
                paths[a == QLatin1String("--mask") ? 0 : a == QLatin1String("--dark") ? 1 : 2] = v;
            }
        } else {
            return usage(QStringLiteral("unknown option %1").arg(a));
        }
    }
    QString error;
    if (poniPath.isEmpty())
        return usage(QStringLiteral("no geometry given (--poni)"));
    if (inputs.isEmpty())
        return usage(QStringLiteral("no files given"));
    // Checked after the whole command line is read, so the options may come in any order.
    if (!job.options.check(&error))
        return usage(error);
    PoniFile poni;
    if (!poni.read(poniPath, &error))
        return usage(QStringLiteral("geometry %1: %2").arg(poniPath, error));
    job.geometry = Geometry(poni);
    // Written as a negation so that a NaN wavelength is refused along with zero and negative ones.
    if (job.options.unit.needsWavelength() && !(poni.wavelength > 0))
        return usage(QStringLiteral("%1 has no wavelength, which %2 needs").arg(poniPath, job.options.unit.name()));
    const Corrections::Kind kinds[3] = {Corrections::Mask, Corrections::Dark, Corrections::Flat};
    // Load is called for all three kinds, with an empty path for a correction that was not asked
    // for.
    for (int k = 0; k < 3; ++k)
        if (!job.corrections.load(kinds[k], paths[k], &error))
            return usage(QStringLiteral("%1: %2").arg(Corrections::kindName(kinds[k]), error));
    // Comes after the checks and loads above, so that a command refused by them leaves no new
    // folder behind. A folder that already exists is no error.
    if (!job.outDir.isEmpty() && !QDir().mkpath(job.outDir))
        return usage(QStringLiteral("cannot create the folder %1").arg(job.outDir));

    QStringList problems;
    const QStringList files = ImgConvert::expand(inputs, &problems);
    // The count is reduced to 0 or 1 because a process status keeps only its low 8 bits on Unix:
    // 256 skipped files would otherwise read as success.
    return job.run(files, problems) > 0 ? ExitInvalid : ExitOk;
}

QString ImgIntegrate::outputPath(const QString &input) const
{
    // "a/scan.IMG" becomes "a/scan.xy" and "scan.tif" becomes "scan.tif.xy"; a file named just
    // ".img" keeps its name and gives ".img.xy". With an output folder only the file name is kept,
    // so a/x.img and b/x.img share one output path, which run() has to catch.
    const QFileInfo info(input);
    QString name = info.fileName();
    if (name.endsWith(QLatin1String(".img"), Qt::CaseInsensitive) && name.size() > 4)
        name.chop(4);
    name += QStringLiteral(".xy");
    return QDir(outDir.isEmpty() ? info.path() : outDir).filePath(name);
}

int ImgIntegrate::run(const QStringList &files, const QStringList &problems)
{
    for (const QString &p : problems)
        writeErr(QStringLiteral("vorex-img: skipped %1\n").arg(p));
    RawImg img;
    std::vector<double> values;
    // Only the latest plan is held: images of one size in a row share it, while a list that
    // alternates between two sizes builds a plan for each image.
    std::shared_ptr<const IntegrationPlan> plan;
    Integrator1D integrator;
    // Absolute output path to the input it was written from, for refusing a second image that
    // would overwrite the first one's pattern.
    QHash<QString, QString> written;
    const int total = files.size();
    int done = 0;
    QElapsedTimer clock;
    clock.start();
    // Far enough in the past that the first image gets a progress line at once: 0 - (-100000) is
    // already over the 2000 ms interval.
    qint64 lastProgress = -100000;
    for (int i = 0; i < total; ++i) {
        const QString &in = files.at(i);
        const QString out = outputPath(in);
        const QString outKey = QFileInfo(out).absoluteFilePath();
        QString reason;
        const QFileInfo info(in);
        // isFile is also false for a missing path, so this covers absent files, folders and files
        // without read permission.
        if (!info.isFile() || !info.isReadable())
            reason = QStringLiteral("not a readable file");
        else if (written.contains(outKey))
            reason = QStringLiteral("%1 was already written from %2").arg(out, written.value(outKey));
        if (reason.isEmpty()) {
            img.loadFile(in);
            double lo = 0, hi = 0;
            // The outcome of loading is judged by the reader's state. Without valid pixels the
            // vector is not refilled and may still hold the previous image, which is why the same
            // conditions are tested again below.
            if (img.width > 0 && img.height > 0 && img.isComplete())
                img.pixelValuesInto(values, lo, hi);
            // The integrator gets a bare pointer, so the vector must hold exactly width times
            // height values. The product is taken in 64 bits: 50000 x 50000 is 2.5 billion, too
            // much for a 32-bit int.
            if (!(img.width > 0 && img.height > 0 && img.isComplete())
                || qint64(values.size()) != qint64(img.width) * img.height) {
                reason = QStringLiteral("not a valid image");
            } else {
                // Built for the first image and again when size or settings no longer match. If
                // the build yields no plan, this image is left out and the next one tries again.
                if (!plan || !plan->matches(geometry, img.width, img.height, options, corrections))
                    plan = IntegrationPlan::build(geometry, img.width, img.height, options, corrections, &reason);
                if (plan) {
                    const Pattern pattern = integrator.integrate(*plan, values.data());
                    if (pattern.writeXy(out, PatternHeader::lines(*plan, in), &reason)) {
                        // Recorded only after a successful write, so a failed image does not block
                        // a later one with the same output name.
                        written.insert(outKey, in);
                        ++done;
                    }
                }
            }
        }
        if (!reason.isEmpty())
            writeErr(QStringLiteral("vorex-img: skipped %1: %2\n").arg(in, reason));
        const qint64 now = clock.elapsed();
        // At most one line every 2 seconds, but the last image always gets one, so the final
        // totals are shown.
        if (i + 1 == total || now - lastProgress >= 2000) {
            lastProgress = now;
            writeErr(QStringLiteral("integrated %1 of %2 files, %3 skipped\n").arg(done).arg(total).arg(i + 1 - done));
        }
    }
    // Folders without images count too: 10 files with 8 done and one empty folder give 3.
    return total - done + problems.size();
}
