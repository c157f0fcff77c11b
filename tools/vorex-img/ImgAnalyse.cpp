/*
 * Runs image processing and an object search over a list of image files and writes one compact
 * JSON object per analysed file to standard output. The command line is first parsed into
 * settings, a search box, an optional mask and a file list; then each file is loaded, handed over
 * as pixel data with facts about its value range, and searched. The data, the runner and the two
 * object tracks are shared by the whole loop, so the order of the files matters when an object is
 * followed. A file that cannot be used is reported on standard error and skipped, and the exit
 * status remembers it.
 */
#include "ImgAnalyse.h"

#include "ImgData.h"
#include "PixelArrayFile.h"
#include "ProcessRun.h"
#include "RawImg.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Printed on standard output for --help and on standard error after a bad command line. The
// defaults in parentheses are plain text, while parse() starts from whatever the settings member
// holds when constructed, so a changed default has to be changed here too.
const char kAnalyseUsage[] =
    "Usage: vorex-img analyse [options] FILE...\n"
    "\n"
    "Runs the viewer's processing and object search on each .img image and prints one JSON\n"
    "object per file and line: file, object, x, y, r, value, found, threshold (the Th used)\n"
    "and controls (the settings used). value is the integral GetValue answers; when nothing\n"
    "is found, found is false and x, y, r and value are null.\n"
    "\n"
    "Options (defaults are the viewer's):\n"
    "  --level N             A. Level 0..3 (3)\n"
    "  --smooth N            half width of the first box mean, B (5)\n"
    "  --area-min N          half width of the box minimum, C (10)\n"
    "  --smooth2 N           half width of the second box mean, D (5)\n"
    "  --factor A            subtraction factor a (1)\n"
    "  --subtract-from A|B   E = A - a x D or E = B - a x D (B)\n"
    "  --threshold TH        threshold Th in value mode (2)\n"
    "  --threshold-mode value|noise\n"
    "                        Th as given, or median(E) + k x 1.4826 x MAD(E) (value)\n"
    "  --k K                 k of the noise mode (5)\n"
    "  --object ring|spot    object type (ring)\n"
    "  --box X,Y,W,H         the search box in image pixels (the whole image as the\n"
    "                        unzoomed viewer shows it: 0,0,width-1,height-1)\n"
    "  --near                follow the object from file to file, in name order, as\n"
    "                        \"near by Last Object\" does; the first file, and the file\n"
    "                        after one where nothing was found, is searched in the box\n"
    "  --fit 3points|robust  fit (3points)\n"
    "  --thickness T         object thickness t (20)\n"
    "  --sum a-d|a-border    Sum(A-D) or Sum(A-Border) (a-d)\n"
    "  --mask FILE           detector mask (.img, .npy or TIFF; non-zero = masked): its\n"
    "                        pixels take no part, as with \"Mask in viewer\" on; an image\n"
    "                        of another size is analysed without it (a warning says so)\n"
    "\n"
    "Exit status: 0 all files analysed, 1 some file was not a valid image, 2 bad usage.\n";

// Standard output is flushed first so that, when both streams end in the same terminal or log, a
// message comes after the JSON lines of the files before it.
void err(const QString &text)
{
    std::fflush(stdout);
    const QByteArray bytes = (QStringLiteral("vorex-img: ") + text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// A failed conversion still overwrites out, with 0, so the caller has to stop on false rather than
// go on with the old value.
bool toInt(const QString &v, int &out)
{
    bool ok = false;
    out = v.toInt(&ok);
    return ok;
}

bool toDouble(const QString &v, double &out)
{
    bool ok = false;
    out = v.toDouble(&ok);
    return ok && std::isfinite(out);
}

// Name order with runs of digits compared by their value, so that run_2 comes before run_10.
bool nameBefore(const QString &l, const QString &r)
{
    // i and j are separate because equal numbers may have different lengths: after "007" against
    // "7" one index has moved by three and the other by one.
    int i = 0, j = 0;
    while (i < l.size() && j < r.size()) {
        if (l[i].isDigit() && r[j].isDigit()) {
            int i1 = i, j1 = j;
            while (i1 < l.size() && l[i1].isDigit())
                ++i1;
            while (j1 < r.size() && r[j1].isDigit())
                ++j1;
            // Equal values with fewer leading zeros first; otherwise the longer run without its
            // leading zeros is the larger number.
            QStringRef a = l.midRef(i, i1 - i), b = r.midRef(j, j1 - j);
            // The last digit is never skipped, so "000" is compared as "0" and not as an empty
            // run. For "007" za becomes 2 and leaves "7".
            int za = 0, zb = 0;
            while (za < a.size() - 1 && a[za] == QLatin1Char('0'))
                ++za;
            while (zb < b.size() - 1 && b[zb] == QLatin1Char('0'))
                ++zb;
            const QStringRef av = a.mid(za), bv = b.mid(zb);
            // Comparing lengths first, then digits, orders the runs without converting them, so a
            // number too long for an integer type cannot overflow. For run_2 and run_10 the
            // lengths 1 and 2 already decide.
            if (av.size() != bv.size())
                return av.size() < bv.size();
            const int c = av.compare(bv);
            if (c != 0)
                return c < 0;
            if (a.size() != b.size())
                return a.size() < b.size();
            i = i1;
            j = j1;
            continue;
        }
        if (l[i] != r[j])
            return l[i] < r[j];
        ++i;
        ++j;
    }
    // At least one name is used up here, and the one with less left comes first: "run" before
    // "run_1". Two equal names give false, which the sort requires of its comparison.
    return l.size() - i < r.size() - j;
}

// JSON has no NaN or infinity, so such a value becomes null, as does one that the caller marks as
// not valid.
QJsonValue number(double v, bool valid = true)
{
    return valid && std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}

// The box is passed in because the one used can depend on the image size and so is not part of the
// settings. It is written even with near, where it still serves for files that have no object to
// follow.
QJsonObject controls(const ProcessSettings &s, const SearchRect &box, bool near)
{
    QJsonObject c;
    c[QStringLiteral("level")] = s.level;
    c[QStringLiteral("smooth")] = s.smoothRange;
    c[QStringLiteral("area_min")] = s.backGRange;
    c[QStringLiteral("smooth2")] = s.smoothRange2;
    c[QStringLiteral("factor")] = s.subtractFactor;
    c[QStringLiteral("subtract_from")] = s.subtractFromSmoothed ? QStringLiteral("B") : QStringLiteral("A");
    c[QStringLiteral("threshold_mode")] =
        s.thresholdMode == ProcessSettings::ThresholdMode::Noise ? QStringLiteral("noise") : QStringLiteral("value");
    // This is the Th given as an option or by default; the threshold the run reports goes on the
    // output line itself, in main().
    c[QStringLiteral("threshold")] = s.threshold;
    c[QStringLiteral("k")] = s.noiseK;
    c[QStringLiteral("object")] = s.object == ProcessSettings::Object::Ring ? QStringLiteral("ring") : QStringLiteral("spot");
    c[QStringLiteral("search")] = near ? QStringLiteral("near") : QStringLiteral("box");
    c[QStringLiteral("box")] = QStringLiteral("%1,%2,%3,%4").arg(box.x).arg(box.y).arg(box.w).arg(box.h);
    c[QStringLiteral("fit")] =
        s.options.fit == ObjectOptions::Fit::Robust ? QStringLiteral("robust") : QStringLiteral("3points");
    c[QStringLiteral("thickness")] = s.thickness;
    c[QStringLiteral("sum")] =
        s.options.sum == ObjectOptions::Sum::AMinusBorder ? QStringLiteral("a-border") : QStringLiteral("a-d");
    return c;
}

} // namespace

const char *ImgAnalyse::usage() { return kAnalyseUsage; }

// Consumes its own copy of the arguments, with options and files in any order. On false, problem
// holds the message and the members may be half filled, so the job must not be run.
bool ImgAnalyse::parse(QStringList args, QString *problem)
{
    // Turned off by a bare "--", after which even an argument such as "--near" is taken as a file
    // name.
    bool options = true;
    while (!args.isEmpty()) {
        QString a = args.takeFirst();
        // Arguments with a single dash count as file names as well; -h is handled in main() before
        // parsing.
        if (!options || !a.startsWith(QLatin1String("--"))) {
            files << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            options = false;
            continue;
        }
        if (a == QLatin1String("--near")) {
            near = true;
            continue;
        }
        QString v;
        // Both "--k=3" and "--k 3" work. Only the first "=" splits, so "--mask=a=b.npy" keeps the
        // path "a=b.npy". In the second form the next argument is taken as the value whatever it
        // looks like, even if it starts with "--".
        const int eq = a.indexOf(QLatin1Char('='));
        if (eq > 0) {
            v = a.mid(eq + 1);
            a = a.left(eq);
        } else if (!args.isEmpty()) {
            v = args.takeFirst();
        } else {
            *problem = QStringLiteral("%1 needs a value").arg(a);
            return false;
        }
        // Each branch may store a value before it is known to be good; that does no harm because a
        // false ok ends the parse below.
        bool ok = true;
        ProcessSettings &s = settings;
        if (a == QLatin1String("--level"))
            ok = toInt(v, s.level) && s.level >= 0 && s.level <= 3;
        else if (a == QLatin1String("--smooth"))
            ok = toInt(v, s.smoothRange);
        else if (a == QLatin1String("--area-min"))
            ok = toInt(v, s.backGRange);
        else if (a == QLatin1String("--smooth2"))
            ok = toInt(v, s.smoothRange2);
        else if (a == QLatin1String("--factor"))
            ok = toDouble(v, s.subtractFactor);
        else if (a == QLatin1String("--subtract-from")) {
            ok = v == QLatin1String("A") || v == QLatin1String("B");
            s.subtractFromSmoothed = v == QLatin1String("B");
        } else if (a == QLatin1String("--threshold"))
            ok = toDouble(v, s.threshold);
        else if (a == QLatin1String("--threshold-mode")) {
            ok = v == QLatin1String("value") || v == QLatin1String("noise");
            s.thresholdMode = v == QLatin1String("noise") ? ProcessSettings::ThresholdMode::Noise
                                                          : ProcessSettings::ThresholdMode::Value;
        } else if (a == QLatin1String("--k"))
            ok = toDouble(v, s.noiseK);
        else if (a == QLatin1String("--object")) {
            ok = v == QLatin1String("ring") || v == QLatin1String("spot");
            s.object = v == QLatin1String("spot") ? ProcessSettings::Object::Spot : ProcessSettings::Object::Ring;
        } else if (a == QLatin1String("--box")) {
            const QStringList p = v.split(QLatin1Char(','));
            // Empty parts are kept by the split, so "1,,5,5" has four parts and fails on the empty
            // second one, while "1,2,3" fails on the count.
            ok = p.size() == 4 && toDouble(p[0], box.x) && toDouble(p[1], box.y) && toDouble(p[2], box.w)
                 && toDouble(p[3], box.h);
            // Without this flag main() takes the whole image as the box, worked out anew for each
            // file.
            boxGiven = true;
        } else if (a == QLatin1String("--fit")) {
            ok = v == QLatin1String("3points") || v == QLatin1String("robust");
            s.options.fit = v == QLatin1String("robust") ? ObjectOptions::Fit::Robust : ObjectOptions::Fit::ThreePoints;
        } else if (a == QLatin1String("--thickness"))
            ok = toDouble(v, s.thickness);
        else if (a == QLatin1String("--mask"))
            maskPath = v;
        else if (a == QLatin1String("--sum")) {
            ok = v == QLatin1String("a-d") || v == QLatin1String("a-border");
            s.options.sum = v == QLatin1String("a-border") ? ObjectOptions::Sum::AMinusBorder : ObjectOptions::Sum::AMinusD;
        } else {
            *problem = QStringLiteral("unknown option %1").arg(a);
            return false;
        }
        if (!ok) {
            *problem = QStringLiteral("bad value \"%1\" for %2").arg(v, a);
            return false;
        }
    }
    // A search in the box unless the object is followed; the first file is searched in the box.
    settings.inSelectedBox = !near;
    if (files.isEmpty()) {
        *problem = QStringLiteral("analyse: no files given");
        return false;
    }
    if (near) {
        // Name order, numbers by value, as a file list of numbered images runs.
        std::stable_sort(files.begin(), files.end(), [](const QString &l, const QString &r) {
            return nameBefore(QFileInfo(l).fileName(), QFileInfo(r).fileName());
        });
    }
    return true;
}

// Returns the exit status: 2 comes only from the checks before the loop, so once files are being
// analysed the result is 0 or 1.
int ImgAnalyse::main(const QStringList &args)
{
    // Looked for anywhere in the arguments, even after "--" or in the place of an option's value,
    // and before any other check.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kAnalyseUsage, stdout);
        return 0;
    }
    ImgAnalyse job;
    QString problem;
    if (!job.parse(args, &problem)) {
        err(problem);
        std::fputs(kAnalyseUsage, stderr);
        return 2;
    }
    // Read once for all files. A mask that cannot be read ends the run, whereas one of the wrong
    // size only brings a warning for the image concerned.
    PixelArrayFile mask;
    if (!job.maskPath.isEmpty()) {
        QString why;
        if (!mask.read(job.maskPath, &why)) {
            err(QStringLiteral("%1: %2").arg(job.maskPath, why));
            return 2;
        }
    }
    RawImg img;
    ImgData data;
    ProcessRun runner;
    // Declared outside the loop so that they last from one image to the next, which following an
    // object with --near depends on.
    ObjectTrack ring, spot;
    std::vector<double> incoming;
    int status = 0;
    for (const QString &path : job.files) {
        const QFileInfo fi(path);
        // The tests run left to right, so loadFile is called only for a readable regular file and
        // the size is looked at only after a successful load. A skipped file leaves both tracks as
        // they were, so the next image follows on from the last one analysed.
        if (!fi.isFile() || !fi.isReadable() || !img.loadFile(path) || img.width <= 0 || img.height <= 0) {
            err(QStringLiteral("%1: not a valid image").arg(path));
            status = 1;
            continue;
        }
        // The intake of the viewer: the converted pixels become A, with what is known of them.
        double mn = 0, mx = 0;
        img.pixelValuesInto(incoming, mn, mx);
        // The casts come before the multiplication because the product can exceed an int: 50000 x
        // 50000 is 2500000000, above 2147483647.
        if (incoming.size() < size_t(img.width) * size_t(img.height)) {
            err(QStringLiteral("%1: not a valid image: too few pixels").arg(path));
            status = 1;
            continue;
        }
        data.takeImage(incoming, img.width, img.height);
        // For pixels that are not integers the range is taken again over the finite values only.
        // The bounds start reversed, so if no finite value is met mn stays above mx and both
        // become 0. Pixels NaN, -3.5 and 2 give -3.5 and 2.
        if (!img.integerPixels()) {
            mn = 1e300;
            mx = -1e300;
            for (double v : data.orig.values)
                if (std::isfinite(v)) {
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                }
            if (mn > mx)
                mn = mx = 0;
        }
        BoxFilter::Facts known;
        known.known = true;
        // The largest magnitude, not the largest value: a range of -7 to 5 gives 7.
        known.largest = std::max(std::abs(mn), std::abs(mx));
        known.whole = img.integerPixels();
        data.setOrigFacts(known);

        // An image of 100 x 80 pixels gets the box 0,0,99,79 unless --box was given.
        const SearchRect box = job.boxGiven ? job.box
                                            : SearchRect{0, 0, double(img.width - 1), double(img.height - 1)};
        // The mask applies, as in the viewer, to images of its size.
        const bool masked = !job.maskPath.isEmpty() && mask.width == img.width && mask.height == img.height
                            && mask.values.size() == size_t(img.width) * size_t(img.height);
        // The exit status is left alone here, since the image is still analysed, with a null mask
        // pointer passed to the run.
        if (!job.maskPath.isEmpty() && !masked)
            err(QStringLiteral("%1: the mask is %2 x %3, the image %4 x %5: analysed without it")
                    .arg(path).arg(mask.width).arg(mask.height).arg(img.width).arg(img.height));
        const ProcessRun::Outcome o =
            runner.run(data, job.settings, box, ring, spot, masked ? mask.values.data() : nullptr);
        // QJsonObject keeps its keys sorted, so the order of these assignments does not show in
        // the output.
        QJsonObject line;
        line[QStringLiteral("file")] = path;
        line[QStringLiteral("object")] =
            job.settings.object == ProcessSettings::Object::Ring ? QStringLiteral("ring") : QStringLiteral("spot");
        // The keys are written even when nothing was found, with null as their value, so a reader
        // can rely on them being there.
        line[QStringLiteral("x")] = number(o.object.x, o.found);
        line[QStringLiteral("y")] = number(o.object.y, o.found);
        line[QStringLiteral("r")] = number(o.object.r, o.found);
        line[QStringLiteral("value")] = number(o.sum, o.found);
        line[QStringLiteral("found")] = o.found;
        line[QStringLiteral("threshold")] = o.threshold;
        line[QStringLiteral("controls")] = controls(job.settings, box, job.near);
        // Compact output holds no line breaks of its own, so the added LF makes exactly one line
        // per file. The text is UTF-8, unlike the messages of err(), which use the local encoding.
        const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    }
    // One unusable file is enough for status 1, even if all the others were analysed.
    return status;
}
