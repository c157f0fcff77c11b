#ifndef QVOREX_IMGNAMES_H
#define QVOREX_IMGNAMES_H

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

// Names of the saved image files: a base name (directory and core), a numbered extension, and the
// time-stamped names of monitor images.
namespace ImgNames {

// The extension advanced by step and kept at least as wide as the text: "0099" + 1 gives "0100",
// "99" + 1 gives "100"; a text that is no number counts as 0.
QString advanceExtension(const QString &text, int step);

// Splits "name-0012" into "name" and "0012"; false when the part after the last "-" is not all
// digits (or there is no "-").
bool splitNumbered(const QString &name, QString *core, QString *digits);

// The file name of a path without directory and without everything from its first dot.
QString coreName(const QString &path);

// directory of base + "/" + file name of base without its last suffix + "-" + ext simplified + ".img".
QString nextFileName(const QString &base, const QString &ext);

// Names that count as taken although no file has them yet (files still being written).
using Pending = std::function<bool(const QString &path)>;

// The highest number N of the files "core-N.img" beside base (N all digits), the paths in pending
// counted as files; -1 when there is none.
qint64 highestNumber(const QString &base, const QStringList &pending = {});

// The extension moved past highest when it is not already beyond it, its width kept ("0003" past 11
// gives "0012"); the text itself otherwise.
QString extensionPast(const QString &ext, qint64 highest);

// The first extension from ext on (ext, ext + 1, ...) whose numbered file does not exist yet.
QString freeExtension(const QString &base, const QString &ext, const Pending &pending = {});

// directory of base + "/Monitor-yyMMdd-hhmmss-zzz.img".
QString monitorFileName(const QString &base, const QDateTime &when);

// The path itself when no file has it yet, else the first free "name-N.img" beside it, so that
// two monitor images saved within one millisecond do not overwrite each other.
QString freeFileName(const QString &path, const Pending &pending = {});

struct BaseAndExt
{
    QString base;        // new base name (absolute)
    QString ext;         // new extension in normal form
    bool hasExt = false; // the extension is to be replaced
};

// A file chosen as base name: a trailing "-digits" becomes the extension.
BaseAndExt fromChosenFile(const QString &path);

// A new core name inside the current base name's directory. Only the last path component of
// text is used, so a name cannot lead out of the directory; valid is false for an empty core,
// "." or "..".
struct CoreResult
{
    bool valid = false;
    BaseAndExt names;
};
CoreResult fromCoreName(const QString &currentBase, const QString &text);

// A base name as given (chosen in the dialog or asked for on the bus), the current one beside it.
// Invalid when empty. A path that ends in a folder ("dir/", "dir/.hidden", "dir/-0012") keeps its
// files inside that folder, under the current core name.
CoreResult chooseBase(const QString &path, const QString &currentBase);

// The base name moved into the directory dir.
QString moveToDir(const QString &currentBase, const QString &dir);

// The data directory as configured: quotes removed; the working directory when it does not exist.
QString dataRootDir(const QString &configured);

} // namespace ImgNames

#endif
