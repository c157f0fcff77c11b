/*
 * Packs many images into one HDF5 stack, reading ahead while it writes. After the command line is
 * parsed and the compression found usable, conversion works with two sets of slots that swap
 * roles: worker threads load and prepare one set while the calling thread appends the other in
 * list order. A slot carries either a frame ready to append or the reason its image is skipped.
 * Progress and messages share the error stream, so both go through a flag that says whether an
 * unfinished line is on the terminal.
 */
#include "ImgToH5.h"

#include "ImgConvert.h"
#include "Parallel.h"
#include "QVorexVersion.h"
#include "RawImg.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

enum Exit { ExitOk = 0, ExitInvalid = 1, ExitUsage = 2 };

const char kUsage[] =
    "Usage: vorex-img convert --to h5 [--compression none|gzip|lz4] --out FILE FILE|FOLDER...\n"
    "\n"
    "Writes the images into one HDF5 file as the stack /entry/data/data of shape (frames,\n"
    "height, width) in their own pixel type, one frame per chunk, with the NeXus groups\n"
    "and, per frame, the source file, the creation time and every header item. gzip (the\n"
    "default) and lz4 are lossless; lz4 needs the HDF5 LZ4 filter plugin. Images of another\n"
    "size or pixel type than the first, and invalid files, are reported and skipped.\n"
    "\n"
    "Exit status: 0 all images written, 1 an image skipped or the file not made, 2 bad usage.\n";

void writeErr(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

int usage(const QString &problem)
{
    // Returns the bad-usage status so that callers can print and leave in one statement.
    writeErr(QStringLiteral("vorex-img: ") + problem + QLatin1Char('\n'));
    std::fputs(kUsage, stderr);
    return ExitUsage;
}

// One image on its way from its file to the stack.
struct Slot
{
    RawImg img;
    // Must be reset before img loads again, since it can refer to the reader's buffer.
    Hdf5Stack::Frame frame;
    QString reason;   // why it is skipped; empty when frame is to be appended
};

} // namespace

bool ImgToH5::wanted(const QStringList &args)
{
    // The first --to with a value decides, as "--to h5" or "--to=h5" in any letter case; "--" ends
    // the search, so a file name after it cannot select this format.
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--"))
            break;
        if (a == QLatin1String("--to") && i + 1 < args.size())
            return args.at(i + 1).toLower() == QLatin1String("h5");
        if (a.startsWith(QLatin1String("--to=")))
            return a.mid(5).toLower() == QLatin1String("h5");
    }
    return false;
}

int ImgToH5::run(const QStringList &arguments)
{
    ImgToH5 job;
    QStringList args = arguments;
    QStringList inputs;
    bool options = true;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        QString name = a;
        QString value;
        bool hasValue = false;
        // Splits at the first equals sign only, so "--out=a=b.h5" gives the value "a=b.h5".
        if (options && a.startsWith(QLatin1String("--")) && a.contains(QLatin1Char('='))) {
            name = a.left(a.indexOf(QLatin1Char('=')));
            value = a.mid(a.indexOf(QLatin1Char('=')) + 1);
            hasValue = true;
        }
        if (options && a == QLatin1String("--")) {
            options = false;
        } else if (options && (name == QLatin1String("--to") || name == QLatin1String("--out")
                               || name == QLatin1String("--compression"))) {
            if (!hasValue) {
                if (args.isEmpty())
                    return usage(QStringLiteral("%1 needs a value").arg(name));
                value = args.takeFirst();
            }
            // The value of --to is consumed but not stored: wanted() is what examines the format,
            // and here the option only has to be taken off the list.
            if (name == QLatin1String("--out"))
                job.out = value;
            else if (name == QLatin1String("--compression") && !Hdf5Stack::compressionFromName(value, &job.compression))
                return usage(QStringLiteral("unknown compression \"%1\": none, gzip or lz4").arg(value));
        } else if (options && a == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            // The size test lets a lone "-" through as an input.
            return ExitOk;
        } else if (options && a.startsWith(QLatin1String("-")) && a.size() > 1) {
            return usage(QStringLiteral("unknown option %1").arg(a));
        } else {
            inputs << a;
        }
    }
    if (job.out.isEmpty())
        return usage(QStringLiteral("convert --to h5 needs --out FILE"));
    if (QFileInfo(job.out).isDir())
        return usage(QStringLiteral("--out %1 is a folder: give the HDF5 file to write").arg(job.out));
    if (inputs.isEmpty())
        return usage(QStringLiteral("convert: no files given"));

    QString reason;
    // Tested before a folder or file is created. The status is 1 rather than 2, because the
    // command line itself was well formed.
    if (!Hdf5Stack::compressionAvailable(job.compression, &reason)) {
        writeErr(QStringLiteral("vorex-img: cannot write %1 compression: %2\n")
                     .arg(Hdf5Stack::compressionName(job.compression), reason));
        return ExitInvalid;
    }
    // The absolute path makes a bare name such as "run.h5" resolve to the current folder, which
    // mkpath accepts as existing.
    const QString parent = QFileInfo(job.out).absolutePath();
    if (!QDir().mkpath(parent))
        return usage(QStringLiteral("cannot create the folder %1").arg(parent));

    QStringList problems;
    const QStringList files = ImgConvert::expand(inputs, &problems);
    const int skipped = job.convert(files, problems);
    // Compared with zero, not tested for being positive: convert() returns -1 when no file was
    // made, and that must count as failure too.
    return skipped == 0 ? ExitOk : ExitInvalid;
}

int ImgToH5::convert(const QStringList &files, const QStringList &problems)
{
    // The error stream is the one tested, as progress is written there and standard output may be
    // redirected separately.
    m_tty = isatty(fileno(stderr)) != 0;
    m_clock.start();
    m_lastProgress = 0;
    for (const QString &p : problems)
        report(QStringLiteral("skipped %1").arg(p));

    Hdf5Stack stack;
    Hdf5Stack::Options options;
    options.compression = compression;
    options.creator = QStringLiteral("vorex-img %1").arg(QStringLiteral(QVOREX_VERSION));
    QString reason;
    // Opened before any image is read, so an output that cannot be created costs no loading time.
    if (!stack.open(out, options, &reason)) {
        report(reason);
        return -1;
    }

    const int total = files.size();
    // Two sets of one image per thread: while the writer appends one set, the other is read and
    // compressed on every core. Each slot keeps its reader, whose buffer serves the next image.
    // Both sets together stay within about 1 GiB of images (the first file's size tells).
    const qint64 imageBytes = std::max<qint64>(QFileInfo(files.value(0)).size(), 1);
    // The factor 2 stands for the two sets. With files of 8 MiB this gives 64 images per set, 128
    // in both, which is 1 GiB. An image larger than half of that still gets a batch of one.
    const int byMemory = int(std::max<qint64>(1, (qint64(1) << 30) / (2 * imageBytes)));
    // The outer max matters for an empty list, where total is 0: the batch is the step of the loop
    // below and must not be zero.
    const int batch = std::max(1, std::min({threads > 0 ? threads : Parallel::threads(), total, byMemory}));
    // Slots are held by pointer, so they stay at a fixed address and never need to be copied or
    // moved.
    std::vector<std::unique_ptr<Slot>> sets[2];
    for (auto &set : sets)
        for (int j = 0; j < batch; ++j)
            set.push_back(std::make_unique<Slot>());
    // Fills one set from the files starting at first. The last set may be short: with 10 files and
    // a batch of 4 it starts at 8 and loads 2. Its other slots keep stale contents, which the
    // writer skips by using the same limit.
    const auto load = [&](int set, int first) {
        Parallel::forEach(std::min(batch, total - first), [&, set, first](int j) {
            Slot &slot = *sets[set][size_t(j)];
            // The old frame is released before the reader loads the next file into its buffer.
            slot.frame = Hdf5Stack::Frame();
            slot.reason.clear();
            const QString &in = files.at(first + j);
            const QFileInfo info(in);
            if (!info.exists())
                slot.reason = QStringLiteral("no such file");
            else if (!info.isFile())
                slot.reason = QStringLiteral("not a regular file");
            else if (!info.isReadable())
                slot.reason = QStringLiteral("not readable");
            // Leaves only this image's task; the others in the set go on.
            if (!slot.reason.isEmpty())
                return;
            slot.img.loadFile(in);
            // A frame that could not be prepared is dropped, and the reason left in the slot keeps
            // the writer from appending it.
            if (!Hdf5Stack::prepare(slot.img, in, compression, &slot.frame, &slot.reason))
                slot.frame = Hdf5Stack::Frame();
        });
    };

    int appended = 0;
    bool failed = false;
    // The first set has nothing to overlap with, so the loop begins by waiting for it.
    std::future<void> ahead = Parallel::async([&] { load(0, 0); });
    // The set index flips between 0 and 1: for 10 files in batches of 4, files 0, 4 and 8 start
    // sets 0, 1 and 0.
    for (int first = 0, set = 0; first < total && !failed; first += batch, set ^= 1) {
        // Waits until this set is complete, passes on an exception from the loading task and
        // leaves the future invalid.
        ahead.get();
        // The other set was fully appended in the previous round, so it is free to refill. set and
        // first are captured by value because the loop advances both before it waits for this
        // task.
        if (first + batch < total)
            ahead = Parallel::async([&, set, first] { load(set ^ 1, first + batch); });
        // Frames go in one by one in list order, whichever image finished loading first.
        for (int j = 0; j < std::min(batch, total - first) && !failed; ++j) {
            Slot &slot = *sets[set][size_t(j)];
            const int i = first + j;
            QString why = slot.reason;
            QString warning;
            if (why.isEmpty() && stack.append(slot.frame, &why, &warning))
                ++appended;
            slot.frame = Hdf5Stack::Frame();   // the reader's buffer is its own again
            // A warning can accompany a frame that was appended, so it is reported apart from the
            // skip reason.
            if (!warning.isEmpty())
                report(QStringLiteral("%1: %2").arg(files.at(i), warning));
            if (!why.isEmpty())
                report(QStringLiteral("skipped %1: %2").arg(files.at(i), why));
            // A stack the library could not write takes no further frame: stop rather than skip them all.
            failed = stack.hasFailed();
            progress(appended, i + 1, total, false);
        }
    }
    // Still valid after a stop on failure or with an empty list. The task refers to the local sets
    // and the file list, so it has to end before this function returns.
    if (ahead.valid())
        ahead.wait();
    if (failed) {
        // Frames appended earlier do not count once the stack has failed: the result is -1, not a
        // number of skipped images.
        stack.abandon();
        report(QStringLiteral("%1 not made").arg(out));
        return -1;
    }
    progress(appended, total, total, true);
    if (!stack.close(&reason)) {
        report(reason);
        return -1;
    }
    // Also reached with an empty file list, so a run without a single usable image is a failure
    // and not a success with nothing skipped.
    if (appended == 0) {
        report(QStringLiteral("no image written: %1 not made").arg(out));
        return -1;
    }
    // Zero only if every file was appended and no argument had a problem, which is what run()
    // turns into status 0.
    return total - appended + problems.size();
}

void ImgToH5::progress(int written, int done, int total, bool last)
{
    const qint64 now = m_clock.elapsed();
    // Redraws at most every 200 ms on a terminal and every 5 seconds in a log; the closing line
    // ignores the limit.
    if (!last && now - m_lastProgress < (m_tty ? 200 : 5000))
        return;
    m_lastProgress = now;
    const QString text = last ? QStringLiteral("wrote %1 of %2 images to %3, %4 skipped")
                                    .arg(written)
                                    .arg(total)
                                    .arg(out)
                                    .arg(total - written)
                              : QStringLiteral("converting: %1 of %2 images done, %3 skipped")
                                    .arg(done)
                                    .arg(total)
                                    .arg(done - written);
    if (m_tty) {
        // Carriage return and the erase sequence replace the previous text even when the new one
        // is shorter. Only the last line gets a line feed.
        writeErr(QStringLiteral("\r\x1b[K") + text + (last ? QStringLiteral("\n") : QString()));
        m_progressShown = !last;
    } else {
        writeErr(text + QLatin1Char('\n'));
    }
}

void ImgToH5::report(const QString &line)
{
    // Wipes the unfinished progress line first, so the message does not run into it; a later
    // progress call draws it again.
    if (m_tty && m_progressShown) {
        writeErr(QStringLiteral("\r\x1b[K"));
        m_progressShown = false;
    }
    writeErr(QStringLiteral("vorex-img: ") + line + QLatin1Char('\n'));
}
