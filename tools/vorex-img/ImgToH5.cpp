#include "ImgToH5.h"

#include "ImgConvert.h"
#include "QVorexVersion.h"
#include "RawImg.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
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
    writeErr(QStringLiteral("vorex-img: ") + problem + QLatin1Char('\n'));
    std::fputs(kUsage, stderr);
    return ExitUsage;
}

// One image on its way from its file to the stack.
struct Slot
{
    bool ready = false;
    Hdf5Stack::Frame frame;
    QString reason;   // why it is skipped; empty when frame is to be appended
};

} // namespace

bool ImgToH5::wanted(const QStringList &args)
{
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
            if (name == QLatin1String("--out"))
                job.out = value;
            else if (name == QLatin1String("--compression") && !Hdf5Stack::compressionFromName(value, &job.compression))
                return usage(QStringLiteral("unknown compression \"%1\": none, gzip or lz4").arg(value));
        } else if (options && a == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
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
    if (!Hdf5Stack::compressionAvailable(job.compression, &reason)) {
        writeErr(QStringLiteral("vorex-img: cannot write %1 compression: %2\n")
                     .arg(Hdf5Stack::compressionName(job.compression), reason));
        return ExitInvalid;
    }
    const QString parent = QFileInfo(job.out).absolutePath();
    if (!QDir().mkpath(parent))
        return usage(QStringLiteral("cannot create the folder %1").arg(parent));

    QStringList problems;
    const QStringList files = ImgConvert::expand(inputs, &problems);
    const int skipped = job.convert(files, problems);
    return skipped == 0 ? ExitOk : ExitInvalid;
}

int ImgToH5::convert(const QStringList &files, const QStringList &problems)
{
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
    if (!stack.open(out, options, &reason)) {
        report(reason);
        return -1;
    }

    const int total = files.size();
    const int workers = std::max(1, std::min(threads > 0 ? threads : QThread::idealThreadCount(), total));
    // Images read ahead of the writer: enough to keep every core busy, few enough to bound memory.
    const int window = workers + 2;
    std::vector<Slot> ring(static_cast<size_t>(window));
    std::mutex lock;
    std::condition_variable changed;
    std::vector<QByteArray> spares;   // image buffers the writer is done with, for the next reads
    int next = 0;        // the next image a worker takes
    int written = 0;     // images the writer has finished with
    bool stop = false;

    const auto work = [&]() {
        RawImg img;
        for (;;) {
            int i;
            {
                std::unique_lock<std::mutex> l(lock);
                changed.wait(l, [&] { return stop || next >= total || next < written + window; });
                if (stop || next >= total)
                    return;
                i = next++;
                // A buffer that was filled before takes the next image without new pages (a fresh
                // 16 MiB buffer costs thousands of page faults).
                if (!spares.empty()) {
                    img.buffer = std::move(spares.back());
                    spares.pop_back();
                }
            }
            Slot slot;
            const QString &in = files.at(i);
            const QFileInfo info(in);
            if (!info.exists())
                slot.reason = QStringLiteral("no such file");
            else if (!info.isFile())
                slot.reason = QStringLiteral("not a regular file");
            else if (!info.isReadable())
                slot.reason = QStringLiteral("not readable");
            else {
                img.loadFile(in);
                Hdf5Stack::prepare(img, in, compression, &slot.frame, &slot.reason);
                if (!slot.reason.isEmpty())
                    slot.frame = Hdf5Stack::Frame();
            }
            slot.ready = true;
            {
                std::lock_guard<std::mutex> l(lock);
                ring[size_t(i % window)] = std::move(slot);
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w)
        pool.emplace_back(work);

    int appended = 0;
    bool failed = false;
    for (int i = 0; i < total && !failed; ++i) {
        Slot slot;
        {
            std::unique_lock<std::mutex> l(lock);
            changed.wait(l, [&] { return ring[size_t(i % window)].ready; });
            slot = std::move(ring[size_t(i % window)]);
            ring[size_t(i % window)] = Slot();
        }
        QString why = slot.reason;
        QString warning;
        if (why.isEmpty() && stack.append(slot.frame, &why, &warning))
            ++appended;
        if (!warning.isEmpty())
            report(QStringLiteral("%1: %2").arg(files.at(i), warning));
        if (!why.isEmpty())
            report(QStringLiteral("skipped %1: %2").arg(files.at(i), why));
        // A stack the library could not write takes no further frame: stop rather than skip them all.
        failed = stack.hasFailed();
        {
            std::lock_guard<std::mutex> l(lock);
            written = i + 1;
            if (!slot.frame.encoded && !slot.frame.bytes.isNull())
                spares.push_back(std::move(slot.frame.bytes));
        }
        changed.notify_all();
        progress(appended, i + 1, total, false);
    }
    {
        std::lock_guard<std::mutex> l(lock);
        stop = true;
    }
    changed.notify_all();
    for (std::thread &t : pool)
        t.join();

    if (failed) {
        stack.abandon();
        report(QStringLiteral("%1 not made").arg(out));
        return -1;
    }
    progress(appended, total, total, true);
    if (!stack.close(&reason)) {
        report(reason);
        return -1;
    }
    if (appended == 0) {
        report(QStringLiteral("no image written: %1 not made").arg(out));
        return -1;
    }
    return total - appended + problems.size();
}

void ImgToH5::progress(int written, int done, int total, bool last)
{
    const qint64 now = m_clock.elapsed();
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
        writeErr(QStringLiteral("\r\x1b[K") + text + (last ? QStringLiteral("\n") : QString()));
        m_progressShown = !last;
    } else {
        writeErr(text + QLatin1Char('\n'));
    }
}

void ImgToH5::report(const QString &line)
{
    if (m_tty && m_progressShown) {
        writeErr(QStringLiteral("\r\x1b[K"));
        m_progressShown = false;
    }
    writeErr(QStringLiteral("vorex-img: ") + line + QLatin1Char('\n'));
}
