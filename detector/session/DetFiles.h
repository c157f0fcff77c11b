#ifndef QVOREX_DETFILES_H
#define QVOREX_DETFILES_H

#include "Hdf5Stack.h"
#include "ImgNames.h"

#include <QObject>
#include <QSet>
#include <QString>

class DetSettings;
class ImgSaver;
class LiveStack;
class RawImg;

// Where the images of a session are saved: the numbered names made of the base name and the
// extension, the time-stamped monitor names, and the saver that writes the files off the GUI
// thread. A saved file never replaces one: numbers already taken on disk, or still being written,
// are stepped over.
class DetFiles : public QObject
{
    Q_OBJECT

public:
    explicit DetFiles(DetSettings &settings, QObject *parent = nullptr);

    // The name of the next numbered image; the extension moves on past it.
    QString nextImagePath();
    // A free time-stamped name for a monitor image beside the numbered ones.
    QString monitorImagePath() const;
    // Hands the reader's image to the disk under path.
    void save(const QString &path, RawImg &reader);
    // A buffer of a written image, emptied, to receive the next one into; empty when there is none.
    QByteArray takeSpare();
    // Files handed to the disk whose result has not been delivered yet.
    bool hasPending() const;
    // Blocks until every image handed to the disk is written.
    void waitForSaves();
    // From now on a failure goes to the standard error output (nobody may be listening any more);
    // then waits for every file, and closes the live HDF5 stack.
    void finish();

    // The live HDF5 stack: every saved image also into one HDF5 file per run (off by default).
    void setHdf5Stack(bool on, Hdf5Stack::Compression compression);
    bool hdf5Stack() const;
    // Closes the run's stack (at a stop); the next saved image begins a new one.
    void endStackRun();

    bool setBaseName(const QString &base);
    bool setCoreName(const QString &text);
    // The same, for a name from outside (the bus): refused with the reason, before anything changes,
    // when no image could be saved under it: a folder outside the data directory that does not
    // exist, a folder that cannot be written, a name the file system refuses. A missing folder
    // inside the data directory is created.
    bool setBaseNameChecked(const QString &base);
    bool setCoreNameChecked(const QString &text);
    // Why no image could be saved under the base name; empty when one can.
    QString baseNameProblem(const QString &base);
    // A base name as the user typed it into the panel's field, taken as it stands (no number is
    // split off it) under the same rules as setBaseNameChecked: the reason when it is refused and
    // nothing changed, empty when it is taken.
    QString takeTypedBaseName(const QString &typed);

    // Images that could not be written are kept and written again when possible.
    bool hasUnsaved() const;
    // "image PATH is not saved: REASON" for the oldest of them (for the bus: never translated, or
    // for the window: translated); empty when every image is saved.
    QString unsavedText(bool shown = false) const;
    // The images waiting for the disk fill their bound: nothing more is fetched.
    bool full() const;
    // The kept images are tried again now (a cleared error, a new name).
    void retrySaves();
    // Writes the kept images into a fallback folder (when the program ends and cannot ask), logged.
    void saveUnsavedToFallback();
    bool setExt(const QString &ext);
    // The extension in its normal form.
    void normaliseExt();
    // The data directory as configured, with the base name moved into it; the directory used.
    QString setDataRoot(const QString &dir);
    QString currentBaseName() const;
    QString currentCoreName() const;
    QString currentExt() const;

signals:
    // The result of one file (written or failed) has been delivered.
    void delivered();
    void Log(QString msg);
    void problem(QString msg);

private:
    void warn(const QString &msg);
    void applyNames(const ImgNames::BaseAndExt &names);
    void skipTakenNumbers();
    ImgNames::Pending pendingSave() const;

    DetSettings &settings;
    ImgSaver *saver = nullptr; // owned as a child; writes the image files on its own thread
    QString dataRoot;          // the data directory in use; folders inside it are made when missing
    QSet<QString> keptPaths;   // images whose writing failed, until they are written
    LiveStack *stack = nullptr; // owned as a child; the live HDF5 stack, on its own thread
};

#endif
