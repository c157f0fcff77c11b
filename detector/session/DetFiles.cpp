/*
 * Turns the base name and extension held in the settings into image paths, and passes image bytes
 * to a saver and, when enabled, to a live HDF5 stack. A path is chosen first, by nextImagePath()
 * or monitorImagePath(), and then given to save(); the outcome comes back later through the
 * saver's signals. Changes of name are checked where needed, stored in the settings, and followed
 * by another try for images that could not be written. Both choosing a path and renaming take
 * files still being written into account, because the disk does not show them yet.
 */
#include "DetFiles.h"

#include "DetSettings.h"
#include "ImgSaver.h"
#include "LiveStack.h"
#include "PanelText.h"
#include "RawImg.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

DetFiles::DetFiles(DetSettings &s, QObject *parent)
    : QObject(parent),
      settings(s),
      saver(new ImgSaver(this)),
      stack(new LiveStack(this))
{
    // A frame the stack could not take is reported like an image not saved; the .img is not affected.
    connect(stack, &LiveStack::failed, this, [this](const QString &path, const QString &reason) {
        emit Log(QStringLiteral("Can't add to the HDF5 stack : %1 (%2)").arg(path, reason));
        warn(PanelText::tr("Error: the HDF5 stack %1 could not take an image").arg(path));
    });
    connect(stack, &LiveStack::closed, this, [this](const QString &path, int frames) {
        emit Log(PanelText::tr("HDF5 stack %1 closed with %2 images").arg(path).arg(frames));
    });
    // Reported for the first frame only, when the file has come into being; otherwise each image
    // would add a log line.
    connect(stack, &LiveStack::appended, this, [this](const QString &path, int frames) {
        if (frames == 1)
            emit Log(PanelText::tr("HDF5 stack : %1").arg(path));
    });
    connect(saver, &ImgSaver::failed, this, [this](const QString &path, const QString &reason) {
        emit Log(QStringLiteral("Can't write Data File : %1 (%2)").arg(path, reason));
        warn(PanelText::tr("Error: the image could not be saved to %1: %2").arg(path, reason));
    });
    // Slots run in the order they were connected, so on a failure the reason is logged first, then
    // this notice, and then the path is remembered.
    connect(saver, &ImgSaver::failed, this, [this](const QString &path, const QString &) {
        emit Log(PanelText::tr("The image %1 is kept and written again when possible; no new start is accepted "
                               "until it is saved")
                     .arg(path));
    });
    connect(saver, &ImgSaver::savedAs, this, [this](const QString &path, const QString &written) {
        warn(PanelText::tr("%1 appeared while the image was written: the image is saved as %2").arg(path, written));
    });
    connect(saver, &ImgSaver::saved, this, [this](const QString &path) {
        // remove() is true only for a path that failed earlier, so an image written at the first
        // try logs nothing here.
        if (keptPaths.remove(path))
            emit Log(PanelText::tr("The kept image %1 is saved now").arg(path));
    });
    connect(saver, &ImgSaver::failed, this, [this](const QString &path, const QString &) { keptPaths.insert(path); });
    // Connected last for both results, so that whoever reacts to delivered finds the messages sent
    // and keptPaths up to date.
    connect(saver, &ImgSaver::saved, this, &DetFiles::delivered);
    connect(saver, &ImgSaver::failed, this, &DetFiles::delivered);
}

void DetFiles::finish()
{
    // Cuts all the connections made in the constructor, so from here on a result emits neither Log
    // nor delivered. The replacement below names no receiver object and must be in place before
    // the wait, or failures during the wait would go unreported.
    saver->disconnect(this);
    connect(saver, &ImgSaver::failed, [](const QString &path, const QString &reason) {
        qWarning("Can't write Data File : %s (%s)", qPrintable(path), qPrintable(reason));
    });
    saver->waitForAll();
    // Nothing is dropped without a word: whatever could not be written is named.
    for (const ImgSaver::Unsaved &u : saver->unsaved())
        qWarning("Image not saved, dropped at the end: %s (%s)", qPrintable(u.path), qPrintable(u.reason));
    stack->disconnect(this);
    connect(stack, &LiveStack::failed, [](const QString &path, const QString &reason) {
        qWarning("Can't add to the HDF5 stack : %s (%s)", qPrintable(path), qPrintable(reason));
    });
    // The run is ended before the wait, so that the wait also covers closing its file.
    stack->endRun();
    stack->waitForAll();
}

void DetFiles::setHdf5Stack(bool on, Hdf5Stack::Compression compression)
{
    // Set before enabling, so the stack is never switched on with the previous compression.
    stack->setCompression(compression);
    stack->setEnabled(on);
}

bool DetFiles::hdf5Stack() const
{
    return stack->isEnabled();
}

void DetFiles::endStackRun()
{
    stack->endRun();
}

QString DetFiles::nextImagePath()
{
    const QString base = settings.text(DetSettings::BaseName);
    QString ext = settings.text(DetSettings::Ext);
    // Looks again at each image, since files may have appeared after the name was set. With "0007"
    // set and 0007 and 0008 taken, this gives "0009"; the image gets that number and the setting
    // becomes "0010".
    const QString free = ImgNames::freeExtension(base, ext, pendingSave());
    if (free != ext) {
        emit Log(PanelText::tr("%1 exists already: the image is saved as number %2")
                     .arg(ImgNames::nextFileName(base, ext), free));
        ext = free;
    }
    // The number is used up here, before anything is written. A second call gives a different path
    // even if the first was not saved yet, and a failed save does not give its number back.
    settings.setText(DetSettings::Ext, ImgNames::advanceExtension(ext, 1));
    return ImgNames::nextFileName(base, ext);
}

QString DetFiles::monitorImagePath() const
{
    // The time stamp resolves milliseconds only, so the name still has to be checked against the
    // disk and the files in progress.
    const QString wanted =
        ImgNames::monitorFileName(settings.text(DetSettings::BaseName), QDateTime::currentDateTime());
    return ImgNames::freeFileName(wanted, pendingSave());
}

// The image is written on the saver's thread; a failure is reported when it is known.
void DetFiles::save(const QString &path, RawImg &reader)
{
    emit Log(QStringLiteral("Writing Data File : ") + path);
    // Takes the image out of the reader. The stack and the saver get the same array, whose data
    // QByteArray shares instead of copying, so neither may depend on the reader's buffer
    // afterwards.
    const QByteArray bytes = reader.takeImage();
    // One stack for the monitor images of a monitoring, one for the numbered images of a base name.
    if (stack->isEnabled())
        stack->add(QFileInfo(path).fileName().startsWith(QLatin1String("Monitor-"))
                       ? QStringLiteral("monitor")
                       : QStringLiteral("numbered:") + settings.text(DetSettings::BaseName),
                   path, bytes);
    saver->save(path, bytes);
    if (reader.buffer.isEmpty()) {
        // Reuses the storage of an image already written, which saves a large allocation for the
        // next one. The test is for null, not empty, because a usable spare is itself empty.
        QByteArray spare = saver->takeSpare();
        if (!spare.isNull())
            reader.buffer = std::move(spare);
    }
}

QByteArray DetFiles::takeSpare()
{
    return saver->takeSpare();
}

bool DetFiles::hasPending() const
{
    return saver->hasPending();
}

void DetFiles::waitForSaves()
{
    saver->waitForAll();
}

// The returned function asks the saver at each call, so it sees the state of that moment. It
// captures this and must not outlive the object.
ImgNames::Pending DetFiles::pendingSave() const
{
    // A kept image keeps its number until it is written.
    return [this](const QString &path) { return saver->isPending(path) || saver->isKept(path); };
}

bool DetFiles::hasUnsaved() const
{
    return saver->hasUnsaved();
}

QString DetFiles::unsavedText(bool shown) const
{
    const QList<ImgSaver::Unsaved> u = saver->unsaved();
    if (u.isEmpty())
        return QString();
    const QString first = u.first().path, reason = u.first().reason;
    if (shown)
        return u.size() > 1 ? PanelText::tr("image %1 is not saved: %2 (and %3 more)").arg(first, reason).arg(u.size() - 1)
                            : PanelText::tr("image %1 is not saved: %2").arg(first, reason);
    // The untranslated form keeps the same wording in every language for bus clients. The number
    // counts the others besides the first: three unsaved images give "(and 2 more)".
    QString text = QStringLiteral("image %1 is not saved: %2").arg(first, reason);
    if (u.size() > 1)
        text += QStringLiteral(" (and %1 more)").arg(u.size() - 1);
    return text;
}

bool DetFiles::full() const
{
    return saver->full();
}

void DetFiles::retrySaves()
{
    if (saver->hasUnsaved())
        saver->retryNow();
}

void DetFiles::saveUnsavedToFallback()
{
    // Images still being written may yet fail; only after the wait is it known which ones need the
    // fallback.
    saver->waitForAll();
    if (!saver->hasUnsaved())
        return;
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    // Tried in order: the temporary directory gets only what could not be written under the home
    // directory. Both use the same time stamp as folder name.
    const QStringList roots{QStandardPaths::writableLocation(QStandardPaths::HomeLocation), QDir::tempPath()};
    for (const QString &root : roots) {
        if (root.isEmpty() || !saver->hasUnsaved())
            continue;
        const QString folder = QDir(root).filePath(QStringLiteral("qVorex-unsaved/") + stamp);
        if (!QDir().mkpath(folder))
            continue;
        qWarning("Images that could not be saved are written to the fallback folder %s", qPrintable(folder));
        emit Log(PanelText::tr("Images that could not be saved are written to the fallback folder %1").arg(folder));
        // Each line goes to standard error as well as to the log, since at the end of the program
        // nobody may be listening to the signal.
        for (const QString &line : saver->saveUnsavedTo(folder)) {
            qWarning("%s", qPrintable(line));
            emit Log(line);
        }
    }
}

// More than a test: it can create a missing folder inside the data directory, and that folder
// stays even if a later check refuses the name. The cheap checks on the text come first, so a
// malformed name never reaches the disk.
QString DetFiles::baseNameProblem(const QString &base)
{
    if (base.trimmed().isEmpty())
        return PanelText::tr("the name is empty");
    for (const QChar c : base) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return PanelText::tr("the name holds control characters");
    }
    const QFileInfo info(base);
    // The longest file name made of it: the core, "-", the number and ".img".
    const QString longest = info.fileName() + QLatin1Char('-')
                            + QString(std::max(4, int(settings.text(DetSettings::Ext).size())), QLatin1Char('0'))
                            + QStringLiteral(".img");
    // The limits are in bytes, so the names are encoded before measuring; a letter may take
    // several bytes. With a four-digit extension the number and suffix add 9 bytes, which leaves
    // 246 for the file name of the base.
    if (QFile::encodeName(longest).size() > 255 || QFile::encodeName(info.absoluteFilePath()).size() > 4000)
        return PanelText::tr("the name is too long for the file system");
    const QString dir = info.absolutePath();
    const QFileInfo dirInfo(dir);
    if (!dirInfo.exists()) {
        // The closing slash keeps "/data2" from passing as a folder inside "/data", and cleanPath
        // resolves ".." before the comparison. Without a data directory no folder is made.
        const QString root = dataRoot.isEmpty() ? QString() : QDir::cleanPath(dataRoot) + QLatin1Char('/');
        if (root.isEmpty() || !QDir::cleanPath(dir).startsWith(root))
            return PanelText::tr("the folder %1 does not exist").arg(dir);
        if (!QDir().mkpath(dir))
            return PanelText::tr("the folder %1 cannot be made").arg(dir);
        emit Log(PanelText::tr("Folder %1 made for the images").arg(dir));
    } else if (!dirInfo.isDir()) {
        return PanelText::tr("%1 is not a folder").arg(dir);
    }
    // Whether a file can be made there is known only by making one.
    static int probes = 0;
    // Process id and counter together give each probe its own name, also when two programs test
    // the same folder.
    const QByteArray probe =
        QFile::encodeName(QDir(dir).filePath(QStringLiteral(".qVorex-probe-%1-%2").arg(::getpid()).arg(++probes)));
    // O_EXCL makes the call fail rather than open a file that already exists, so the unlink
    // afterwards removes only what was created here.
    const int fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return PanelText::tr("no file can be written in %1: %2").arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    ::close(fd);
    ::unlink(probe.constData());
    // This describes the present moment only: the disk can fill up or the folder vanish later, and
    // then the save itself reports the failure.
    return QString();
}

bool DetFiles::setBaseNameChecked(const QString &base)
{
    // The check is made on the resolved name, not on the given text: for "dir/" that is the
    // current core name inside dir. setBaseName() resolves it again from the same settings and
    // reaches the same result.
    const ImgNames::CoreResult r = ImgNames::chooseBase(base, settings.text(DetSettings::BaseName));
    // An invalid choice passes without a problem here, because setBaseName() refuses it with its
    // own warning.
    const QString problem = r.valid ? baseNameProblem(r.names.base) : QString();
    if (!problem.isEmpty()) {
        warn(PanelText::tr("Base name %1 refused: %2").arg(base, problem));
        return false;
    }
    return setBaseName(base);
}

QString DetFiles::takeTypedBaseName(const QString &typed)
{
    // Returns the reason instead of emitting a warning, so the caller decides how to show it.
    const QString problem = baseNameProblem(typed);
    if (!problem.isEmpty())
        return problem;
    // Neither the extension nor taken numbers are looked at here: "run-0012" stays whole as the
    // base name, and nextImagePath() steps over existing files when the next image comes.
    settings.setText(DetSettings::BaseName, typed);
    // A new name is a new chance for the images still waiting for the disk.
    retrySaves();
    return QString();
}

bool DetFiles::setCoreNameChecked(const QString &text)
{
    const ImgNames::CoreResult r = ImgNames::fromCoreName(settings.text(DetSettings::BaseName), text);
    // An invalid core name has no problem text; setCoreName() then returns false without a
    // warning.
    const QString problem = r.valid ? baseNameProblem(r.names.base) : QString();
    if (!problem.isEmpty()) {
        warn(PanelText::tr("Core name %1 refused: %2").arg(text, problem));
        return false;
    }
    return setCoreName(text);
}

void DetFiles::applyNames(const ImgNames::BaseAndExt &names)
{
    settings.setText(DetSettings::BaseName, names.base);
    // Without a number in the chosen name the current extension stays, and counting goes on from
    // there.
    if (names.hasExt)
        settings.setText(DetSettings::Ext, names.ext);
}

bool DetFiles::setBaseName(const QString &base)
{
    const ImgNames::CoreResult r = ImgNames::chooseBase(base, settings.text(DetSettings::BaseName));
    if (!r.valid) {
        warn(PanelText::tr("Base name refused: it is empty"));
        return false;
    }
    applyNames(r.names);
    // Must follow applyNames(), since it reads the new name from the settings. Choosing "run-0012"
    // where images up to 15 exist first sets "0012" and then moves it to "0016".
    skipTakenNumbers();
    retrySaves();
    return true;
}

bool DetFiles::setCoreName(const QString &text)
{
    const ImgNames::CoreResult r = ImgNames::fromCoreName(settings.text(DetSettings::BaseName), text);
    if (!r.valid)
        return false;
    applyNames(r.names);
    skipTakenNumbers();
    retrySaves();
    return true;
}

bool DetFiles::setExt(const QString &ext)
{
    // A step of 0 changes only the form: text that is no number becomes zero. A number already
    // taken is accepted here and stepped over when the next image is named.
    settings.setText(DetSettings::Ext, ImgNames::advanceExtension(ext, 0));
    return true;
}

void DetFiles::normaliseExt()
{
    settings.setText(DetSettings::Ext, ImgNames::advanceExtension(settings.text(DetSettings::Ext), 0));
}

QString DetFiles::setDataRoot(const QString &dir)
{
    const QString d = ImgNames::dataRootDir(dir);
    QString configured = dir;
    configured.remove(QLatin1Char('"'));
    // A difference between the two paths means that the configured directory was replaced by the
    // working directory. An empty setting uses the working directory without a warning.
    if (!configured.isEmpty() && QDir(configured).absolutePath() != d)
        warn(PanelText::tr("DATA_ROOT %1 does not exist: images are saved in %2").arg(configured, d));
    dataRoot = d;
    // The name has to be moved before the numbers are checked, because they are looked up in the
    // directory of the base name.
    settings.setText(DetSettings::BaseName, ImgNames::moveToDir(settings.text(DetSettings::BaseName), d));
    skipTakenNumbers();
    return d;
}

// Earlier images of the base name are never overwritten: the number moves past the highest there.
void DetFiles::skipTakenNumbers()
{
    const QString base = settings.text(DetSettings::BaseName);
    // Going past the highest number leaves gaps unfilled: with 1, 2 and 5 on disk, "0001" becomes
    // "0006", whereas freeExtension() alone would pick "0003". Later images so keep higher numbers
    // than earlier ones.
    const qint64 highest = ImgNames::highestNumber(base, saver->pendingPaths());
    const QString ext = ImgNames::extensionPast(settings.text(DetSettings::Ext), highest);
    // Also the way out when there are no numbered files, as a highest of -1 leaves the extension
    // unchanged.
    if (ext == settings.text(DetSettings::Ext))
        return;
    settings.setText(DetSettings::Ext, ext);
    emit Log(PanelText::tr("Images of %1 up to number %2 exist already: the next image is number %3")
                 .arg(ImgNames::coreName(base))
                 .arg(highest)
                 .arg(ext));
}

QString DetFiles::currentBaseName() const
{
    return settings.text(DetSettings::BaseName);
}

QString DetFiles::currentCoreName() const
{
    return ImgNames::coreName(settings.text(DetSettings::BaseName));
}

QString DetFiles::currentExt() const
{
    return settings.text(DetSettings::Ext);
}

void DetFiles::warn(const QString &msg)
{
    // Sends the same text twice, first as a log line and then as a problem, so callers must not
    // log it themselves.
    emit Log(msg);
    emit problem(msg);
}
