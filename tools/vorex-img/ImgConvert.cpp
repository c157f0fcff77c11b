#include "ImgConvert.h"

#include "RawImg.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <unistd.h>

namespace {

void writeErr(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// Why a path is not a file the reader can open, or empty.
QString unreadable(const QFileInfo &info)
{
    if (!info.exists())
        return QStringLiteral("no such file");
    if (!info.isFile())
        return QStringLiteral("not a regular file");
    if (!info.isReadable())
        return QStringLiteral("not readable");
    return QString();
}

} // namespace

QStringList ImgConvert::expand(const QStringList &arguments, QStringList *problems)
{
    QStringList files;
    QSet<QString> seen;
    const auto add = [&files, &seen](const QString &path) {
        const QFileInfo info(path);
        const QString key = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
        if (!seen.contains(key)) {
            seen.insert(key);
            files << path;
        }
    };
    for (const QString &arg : arguments) {
        const QFileInfo info(arg);
        if (!info.isDir()) {
            add(arg);
            continue;
        }
        const QDir dir(arg);
        // Unreadable files are listed too: they are reported as skipped rather than passed over.
        const QStringList names = dir.entryList({QStringLiteral("*.img")}, QDir::Files | QDir::Hidden,
                                                QDir::Name);
        if (names.isEmpty())
            *problems << QStringLiteral("%1: no .img files in this folder").arg(arg);
        for (const QString &name : names)
            add(dir.filePath(name));
    }
    return files;
}

QString ImgConvert::outputPath(const QString &input) const
{
    const QFileInfo info(input);
    QString name = info.fileName();
    if (name.endsWith(QLatin1String(".img"), Qt::CaseInsensitive) && name.size() > 4)
        name.chop(4);
    name += QLatin1Char('.') + ImgExport::suffix(format);
    return QDir(outDir.isEmpty() ? info.path() : outDir).filePath(name);
}

int ImgConvert::run(const QStringList &files, const QStringList &problems)
{
    m_tty = isatty(fileno(stderr)) != 0;
    m_clock.start();
    m_lastProgress = 0;
    for (const QString &p : problems)
        report(QStringLiteral("skipped %1").arg(p));

    RawImg img;   // reused: its buffer keeps its size from one image to the next
    QHash<QString, QString> written;   // output path -> the image it came from
    const int total = files.size();
    int converted = 0;
    for (int i = 0; i < total; ++i) {
        const QString &in = files.at(i);
        const QString out = outputPath(in);
        QString reason = unreadable(QFileInfo(in));
        const QString outKey = QFileInfo(out).absoluteFilePath();
        if (reason.isEmpty() && written.contains(outKey))
            reason = QStringLiteral("%1 was already written from %2").arg(out, written.value(outKey));
        if (reason.isEmpty()) {
            img.loadFile(in);
            if (ImgExport::check(img, &reason) && ImgExport::write(img, out, format, &reason)) {
                written.insert(outKey, in);
                ++converted;
            }
        }
        if (!reason.isEmpty())
            report(QStringLiteral("skipped %1: %2").arg(in, reason));
        progress(converted, i + 1, total, false);
    }
    progress(converted, total, total, true);
    return total - converted + problems.size();
}

// On a terminal one line rewritten in place a few times a second; into a file or pipe a line every
// few seconds, so that the log of a long run stays short. The last line is always written.
void ImgConvert::progress(int converted, int done, int total, bool last)
{
    const qint64 now = m_clock.elapsed();
    if (!last && now - m_lastProgress < (m_tty ? 200 : 5000))
        return;
    m_lastProgress = now;
    const QString text = last ? QStringLiteral("converted %1 of %2 files, %3 skipped").arg(converted).arg(total).arg(total - converted)
                              : QStringLiteral("converting: %1 of %2 files done, %3 skipped").arg(done).arg(total).arg(done - converted);
    if (m_tty) {
        writeErr(QStringLiteral("\r\x1b[K") + text + (last ? QStringLiteral("\n") : QString()));
        m_progressShown = !last;
    } else {
        writeErr(text + QLatin1Char('\n'));
    }
}

void ImgConvert::report(const QString &line)
{
    if (m_tty && m_progressShown) {
        writeErr(QStringLiteral("\r\x1b[K"));
        m_progressShown = false;
    }
    writeErr(QStringLiteral("vorex-img: ") + line + QLatin1Char('\n'));
}
