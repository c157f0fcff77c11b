/*
 * Builds and takes apart numbered image paths of the form folder/base-number.img, where the number
 * is kept as text so that its leading zeros survive. One group of functions splits a chosen path
 * or typed name into base and number. Another raises the number past files that exist or are still
 * pending, and nextFileName joins the two again. Nothing here creates a file or keeps state
 * between calls, so a result reflects the folder only at the moment of the call.
 */
#include "ImgNames.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace ImgNames {

// The length of the text is the minimum width of the result: "007" with step 1 gives "008", "999"
// grows to "1000". Text that is no number counts as 0, so "abc" gives "001". Step 0 only
// normalizes.
QString advanceExtension(const QString &text, int step)
{
    const int width = text.size();
    bool ok = false;
    qint64 value = text.toLongLong(&ok);
    if (!ok)
        value = 0;
    // Clamp far away from overflow: an absurd extension stays absurd but defined.
    if (value > (Q_INT64_C(1) << 62))
        value = Q_INT64_C(1) << 62;
    if (value < -(Q_INT64_C(1) << 62))
        value = -(Q_INT64_C(1) << 62);
    const QString digits = QString::number(value + step);
    if (digits.size() > width)
        return digits;
    return digits.rightJustified(width, QLatin1Char('0'));
}

// Splits at the last dash, so "run-2-015" gives "run-2" and "015". Without a purely numeric tail
// the outputs stay untouched; either pointer may be null.
bool splitNumbered(const QString &name, QString *core, QString *digits)
{
    static const QRegularExpression allDigits(QStringLiteral("^[0-9]+$"));
    const int dash = name.lastIndexOf(QLatin1Char('-'));
    if (dash < 0)
        return false;
    const QString tail = name.mid(dash + 1);
    if (!allDigits.match(tail).hasMatch())
        return false;
    if (core)
        *core = name.left(dash);
    if (digits)
        *digits = tail;
    return true;
}

QString coreName(const QString &path)
{
    return QFileInfo(path).baseName();
}

QString nextFileName(const QString &base, const QString &ext)
{
    const QFileInfo fi(base);
    return fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QLatin1Char('-') + ext.simplified()
        + QStringLiteral(".img");
}

// Returns -1 when no numbered file is found. The prefix is formed as in nextFileName, so both
// speak of the same files.
qint64 highestNumber(const QString &base, const QStringList &pending)
{
    const QFileInfo fi(base);
    const QString dir = fi.absolutePath();
    const QString prefix = fi.completeBaseName() + QLatin1Char('-');
    // Compared as text: "[" or "*" in a base name is no pattern.
    QStringList names;
    for (const QString &name : QDir(dir).entryList(QDir::Files)) {
        if (name.startsWith(prefix) && name.endsWith(QLatin1String(".img")))
            names.append(name);
    }
    // Files not yet on disk count too, or their numbers would be handed out twice. One listed in
    // both places does no harm, as only the maximum matters.
    for (const QString &path : pending) {
        const QFileInfo p(path);
        if (p.absolutePath() == dir && p.fileName().startsWith(prefix) && p.fileName().endsWith(QLatin1String(".img")))
            names.append(p.fileName());
    }
    qint64 highest = -1;
    for (const QString &name : qAsConst(names)) {
        // The 4 is the length of ".img".
        const QString digits = name.mid(prefix.size(), name.size() - prefix.size() - 4);
        bool ok = false;
        const qint64 n = digits.toLongLong(&ok);
        // toLongLong alone would accept a sign, as in "run--5.img", so every character must be a
        // digit. For base "run", "run-2-015.img" leaves "2-015" and is skipped as well.
        if (!ok || digits.isEmpty() || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
            continue;
        highest = std::max(highest, n);
    }
    return highest;
}

// With highest 12, "020" is returned as it is, while "003" becomes "013": 12 is padded to the
// width of ext, then advanced by one. A negative highest leaves even a non-numeric ext alone.
QString extensionPast(const QString &ext, qint64 highest)
{
    bool ok = false;
    const qint64 value = ext.simplified().toLongLong(&ok);
    if (highest < 0 || (ok && value > highest))
        return ext;
    return advanceExtension(QString::number(highest).rightJustified(ext.size(), QLatin1Char('0')), 1);
}

namespace {
bool taken(const QString &path, const Pending &pending)
{
    return (pending && pending(path)) || QFileInfo::exists(path);
}
} // namespace

QString freeExtension(const QString &base, const QString &ext, const Pending &pending)
{
    QString e = ext;
    // Bounded: a folder cannot hold that many numbered files of one base name.
    for (int i = 0; i < 1000000 && taken(nextFileName(base, e), pending); ++i)
        e = advanceExtension(e.simplified(), 1);
    return e;
}

QString monitorFileName(const QString &base, const QDateTime &when)
{
    return QFileInfo(base).absolutePath() + QStringLiteral("/Monitor-")
        + when.toString(QStringLiteral("yyMMdd-hhmmss-zzz")) + QStringLiteral(".img");
}

// Tries the path itself first, then adds a counter before the suffix: "a.img", "a-1.img",
// "a-2.img".
QString freeFileName(const QString &path, const Pending &pending)
{
    if (!taken(path, pending))
        return path;
    const QFileInfo fi(path);
    const QString stem = fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QLatin1Char('-');
    const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
    for (int n = 1;; ++n) {
        const QString candidate = stem + QString::number(n) + suffix;
        if (!taken(candidate, pending))
            return candidate;
    }
}

BaseAndExt fromChosenFile(const QString &path)
{
    const QFileInfo fi(path);
    BaseAndExt r;
    QString name = fi.baseName();
    QString core, digits;
    if (splitNumbered(name, &core, &digits)) {
        name = core;
        // Step 0 keeps "015" as it is, but digits too long for 64 bits turn into zeros of the same
        // width.
        r.ext = advanceExtension(digits, 0);
        r.hasExt = true;
    }
    r.base = QDir::cleanPath(fi.absolutePath() + QLatin1Char('/') + name);
    return r;
}

CoreResult chooseBase(const QString &path, const QString &currentBase)
{
    CoreResult r;
    if (path.trimmed().isEmpty())
        return r;
    const QString &p = path;
    // A trailing slash marks a folder: only the directory is taken from the path, and the name
    // comes from the current base.
    const bool folder = p.endsWith(QLatin1Char('/'));
    const QFileInfo fi(p);
    QString name = folder ? QString() : fi.baseName();
    const QString dir = folder ? QDir(p).absolutePath() : fi.absolutePath();
    QString core, digits;
    if (splitNumbered(name, &core, &digits)) {
        name = core;
        r.names.ext = advanceExtension(digits, 0);
        r.names.hasExt = true;
    }
    // Also reached for a file such as "-015.img", whose core is empty: the current name is kept
    // and the number becomes "015".
    if (name.isEmpty())
        name = coreName(currentBase);
    if (name.isEmpty())
        return r;
    r.valid = true;
    r.names.base = QDir::cleanPath(dir + QLatin1Char('/') + name);
    return r;
}

// Only the last component of the text is used, so typing a path cannot change the folder. The
// number is always set: "run-007" gives "007", plain "run" restarts at "0".
CoreResult fromCoreName(const QString &currentBase, const QString &text)
{
    CoreResult r;
    const QString dir = QFileInfo(currentBase).absolutePath();
    QString name = text;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    QString core, digits;
    if (splitNumbered(name, &core, &digits)) {
        r.names.ext = advanceExtension(digits, 0);
    } else {
        core = name;
        r.names.ext = QStringLiteral("0");
    }
    r.names.hasExt = true;
    // cleanPath would resolve "." or ".." to a folder instead of a file name in it.
    if (core.isEmpty() || core == QLatin1String(".") || core == QLatin1String(".."))
        return r;
    r.valid = true;
    r.names.base = QDir::cleanPath(dir + QLatin1Char('/') + core);
    return r;
}

QString moveToDir(const QString &currentBase, const QString &dir)
{
    return QDir::cleanPath(QDir(dir).absolutePath() + QLatin1Char('/') + QFileInfo(currentBase).fileName());
}

QString dataRootDir(const QString &configured)
{
    QString d = configured;
    d.remove(QLatin1Char('"'));
    if (d.isEmpty() || !QDir(d).exists())
        return QDir::currentPath();
    return QDir(d).absolutePath();
}

} // namespace ImgNames
