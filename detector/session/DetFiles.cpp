#include "DetFiles.h"

#include "DetSettings.h"
#include "ImgSaver.h"
#include "LiveStack.h"
#include "PanelText.h"
#include "RawImg.h"

#include <QDateTime>
#include <QFileInfo>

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
    connect(stack, &LiveStack::appended, this, [this](const QString &path, int frames) {
        if (frames == 1)
            emit Log(PanelText::tr("HDF5 stack : %1").arg(path));
    });
    connect(saver, &ImgSaver::failed, this, [this](const QString &path, const QString &reason) {
        emit Log(QStringLiteral("Can't write Data File : %1 (%2)").arg(path, reason));
        warn(PanelText::tr("Error: the image could not be saved to %1").arg(path));
    });
    connect(saver, &ImgSaver::saved, this, &DetFiles::delivered);
    connect(saver, &ImgSaver::failed, this, &DetFiles::delivered);
}

void DetFiles::finish()
{
    saver->disconnect(this);
    connect(saver, &ImgSaver::failed, [](const QString &path, const QString &reason) {
        qWarning("Can't write Data File : %s (%s)", qPrintable(path), qPrintable(reason));
    });
    saver->waitForAll();
    stack->disconnect(this);
    connect(stack, &LiveStack::failed, [](const QString &path, const QString &reason) {
        qWarning("Can't add to the HDF5 stack : %s (%s)", qPrintable(path), qPrintable(reason));
    });
    stack->endRun();
    stack->waitForAll();
}

void DetFiles::setHdf5Stack(bool on, Hdf5Stack::Compression compression)
{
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
    const QString free = ImgNames::freeExtension(base, ext, pendingSave());
    if (free != ext) {
        emit Log(PanelText::tr("%1 exists already: the image is saved as number %2")
                     .arg(ImgNames::nextFileName(base, ext), free));
        ext = free;
    }
    settings.setText(DetSettings::Ext, ImgNames::advanceExtension(ext, 1));
    return ImgNames::nextFileName(base, ext);
}

QString DetFiles::monitorImagePath() const
{
    const QString wanted =
        ImgNames::monitorFileName(settings.text(DetSettings::BaseName), QDateTime::currentDateTime());
    return ImgNames::freeFileName(wanted, pendingSave());
}

// The image is written on the saver's thread; a failure is reported when it is known.
void DetFiles::save(const QString &path, RawImg &reader)
{
    emit Log(QStringLiteral("Writing Data File : ") + path);
    const QByteArray bytes = reader.takeImage();
    // One stack for the monitor images of a monitoring, one for the numbered images of a base name.
    if (stack->isEnabled())
        stack->add(QFileInfo(path).fileName().startsWith(QLatin1String("Monitor-"))
                       ? QStringLiteral("monitor")
                       : QStringLiteral("numbered:") + settings.text(DetSettings::BaseName),
                   path, bytes);
    saver->save(path, bytes);
    if (reader.buffer.isEmpty()) {
        QByteArray spare = saver->takeSpare();
        if (!spare.isNull())
            reader.buffer = std::move(spare);
    }
}

bool DetFiles::hasPending() const
{
    return saver->hasPending();
}

void DetFiles::waitForSaves()
{
    saver->waitForAll();
}

ImgNames::Pending DetFiles::pendingSave() const
{
    return [this](const QString &path) { return saver->isPending(path); };
}

void DetFiles::applyNames(const ImgNames::BaseAndExt &names)
{
    settings.setText(DetSettings::BaseName, names.base);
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
    skipTakenNumbers();
    return true;
}

bool DetFiles::setCoreName(const QString &text)
{
    const ImgNames::CoreResult r = ImgNames::fromCoreName(settings.text(DetSettings::BaseName), text);
    if (!r.valid)
        return false;
    applyNames(r.names);
    skipTakenNumbers();
    return true;
}

bool DetFiles::setExt(const QString &ext)
{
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
    settings.setText(DetSettings::BaseName, ImgNames::moveToDir(settings.text(DetSettings::BaseName), d));
    skipTakenNumbers();
    return d;
}

// Earlier images of the base name are never overwritten: the number moves past the highest there.
void DetFiles::skipTakenNumbers()
{
    const QString base = settings.text(DetSettings::BaseName);
    const qint64 highest = ImgNames::highestNumber(base, saver->pendingPaths());
    const QString ext = ImgNames::extensionPast(settings.text(DetSettings::Ext), highest);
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
    emit Log(msg);
    emit problem(msg);
}
