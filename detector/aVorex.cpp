/*
 * Runs the detector's control panel: a frame of form widgets in front of a DetSession, which it
 * creates and to which it forwards commands. Clicks and calls from outside go down to the session;
 * its signals come back and are re-emitted as the panel's own, painted onto labels or handed to
 * the viewer. Field values live both in the widgets and in the session's DetSettings, and
 * bindFields and showField keep the two in step. Setup order matters: the selections are filled,
 * then the fields bound, then the signals connected. On the way down the session has to go before
 * the viewer it refers to.
 */
#include "aVorex.h"

#include "DetState.h"
#include "GVBase.h"
#include "LiveStack.h"
#include "NumberGuard.h"
#include "PatternWindow.h"
#include "RawImg.h"
#include "StatusRoom.h"
#include "StatusStyle.h"
#include "ui_aVorex.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTextCursor>
#include <QTextDocument>

namespace {
// The log pane keeps this many lines, so that a long monitoring run does not slow the panel down.
constexpr int logLines = 20000;
} // namespace

aVorex::aVorex(QWidget *parent)
    : QFrame(parent),
      ui(std::make_unique<Ui::aVorex>()),
      viewer(std::make_unique<GVBase>()),
      session(new DetSession(this)),
      dialogDir(QDir::currentPath())
{
    ui->setupUi(this);
    ui->log->document()->setMaximumBlockCount(logLines);

    // Filled before the change signals are connected, so that filling sends nothing.
    ui->AcqModes->addItems({tr("Fixed Time"), tr("Stat w. Trig."), tr("Cont. Exp. w. Trig."), tr("Gated Trig."),
                            tr("Fixed Time 2"), tr("Cont. Exp. w. Trig. 2")});
    // An entry's position is what the settings store as the mode, so the order of these lists
    // carries meaning, while the texts can be translated freely.
    ui->ImageModes->addItems({tr("Zero D.T. 16bit"), tr("31bit"), tr("Diff."), tr("2sets of 16bit")});
    ui->StorageModes->addItems({tr("HDD"), tr("MEM")});
    ui->OutModes->addItems({tr("Integer"), tr("Float")});
    ui->BinModes->addItems({tr("1x1"), tr("2x2"), tr("4x4")});

    askYesNo = [this](const QString &title, const QString &text) { return askMessageBox(title, text); };
    // The session's question looks up the panel's askYesNo at each call, so a function put there
    // later takes effect at once. With none set, the answer is No.
    session->askYesNo = [this](const QString &title, const QString &text) {
        return askYesNo && askYesNo(title, text);
    };

    viewer->showFileSelect(false);
    // Has to follow the filling above: bindFields takes the current index of each selection as the
    // session's starting value and asserts the number of entries.
    bindFields();

    connect(ui->SelBaseNameB, &QPushButton::clicked, this, &aVorex::chooseBaseName);
    connect(ui->Extention, &QLineEdit::editingFinished, this, &aVorex::newExtention);
    connect(ui->ReConnect, &QPushButton::clicked, this, &aVorex::connectServer);
    connect(ui->Snap, &QPushButton::clicked, this, &aVorex::snap0);
    connect(ui->Monitor, &QPushButton::clicked, this, &aVorex::startMonitor0);
    connect(ui->GetImage, &QPushButton::clicked, this, &aVorex::getImage0);
    connect(ui->StartAcq, &QPushButton::clicked, this, &aVorex::startAcq0);
    connect(ui->StopAcq, &QPushButton::clicked, this, &aVorex::stopAcq);
    connect(ui->GetState, &QPushButton::clicked, this, &aVorex::getState);
    connect(ui->ClearError, &QPushButton::clicked, this, &aVorex::clearError);
    connect(ui->Restart, &QPushButton::clicked, this, &aVorex::restart);
    // Each guard becomes a child of its field and takes the present text as the first value to
    // fall back on. From then on it renews that value whenever the field gains the focus.
    expTimeGuard = new NumberGuard(ui->ExpTime);
    expIntervalGuard = new NumberGuard(ui->ExpInterval);
    // Text typed on the way has already reached the settings through textChanged; finishing the
    // edit is the step that runs the guard and then calls the session.
    connect(ui->ExpTime, &QLineEdit::editingFinished, this, &aVorex::newExpTime);
    connect(ui->ExpInterval, &QLineEdit::editingFinished, this, &aVorex::newExpInterval);
    // newNumFrame takes text, so the count is turned into a string here and back into a number
    // there.
    connect(ui->NumFrame, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int v) { newNumFrame(QString::number(v)); });
    connect(ui->TempImgPath, &QLineEdit::editingFinished, this, &aVorex::newTempImgPath);
    connect(ui->StorageModes, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &aVorex::newStorageMode);
    connect(ui->AcqModes, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &aVorex::newAcqMode);
    connect(ui->ImageModes, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &aVorex::newImageMode);
    connect(ui->OutModes, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &aVorex::newOutMode);
    connect(ui->ThUpper, &QLineEdit::editingFinished, this, &aVorex::newThSetup);
    connect(ui->ThLower, &QLineEdit::editingFinished, this, &aVorex::newThSetup);
    connect(ui->ThReference, &QLineEdit::editingFinished, this, &aVorex::newThSetup);
    connect(viewer.get(), &GVBase::Log, this, &aVorex::Log);
    connect(ui->LoadImage, &QPushButton::clicked, this, &aVorex::newGView);
    connect(ui->More, &QGroupBox::toggled, this, &aVorex::toggledMore);
    connect(ui->ShowViewer, &QPushButton::clicked, viewer.get(), &GVBase::show);

    // The session's results are the panel's, emitted before the call that caused them returns.
    DetSession *s = session;
    // The panel's own flag is set before the signal goes out, so a slot that reads it while
    // handling newBusy sees the new value.
    connect(s, &DetSession::newBusy, this, [this](bool f) {
        busy = f;
        emit newBusy(f);
    });
    connect(s, &DetSession::newState, this, &aVorex::newState);
    connect(s, &DetSession::resExpTime, this, &aVorex::resExpTime);
    connect(s, &DetSession::resExpInterval, this, &aVorex::resExpInterval);
    connect(s, &DetSession::resNumFrame, this, &aVorex::resNumFrame);
    connect(s, &DetSession::resTempImgPath, this, &aVorex::resTempImgPath);
    connect(s, &DetSession::resSnap, this, &aVorex::resSnap);
    connect(s, &DetSession::resStartMonitor, this, &aVorex::resStartMonitor);
    connect(s, &DetSession::resGetImage, this, &aVorex::resGetImage);
    connect(s, &DetSession::resStartAcq, this, &aVorex::resStartAcq);
    connect(s, &DetSession::resStopAcq, this, &aVorex::resStopAcq);
    connect(s, &DetSession::resStorageMode, this, &aVorex::resStorageMode);
    connect(s, &DetSession::resAcqMode, this, &aVorex::resAcqMode);
    connect(s, &DetSession::resImageMode, this, &aVorex::resImageMode);
    connect(s, &DetSession::resOutMode, this, &aVorex::resOutMode);
    connect(s, &DetSession::resThSetup, this, &aVorex::resThSetup);
    connect(s, &DetSession::commandRefused, this, &aVorex::commandRefused);
    connect(s, &DetSession::portsChanged, this, &aVorex::portsChanged);
    // A session problem is only passed on here. Unlike warn(), this path writes no line to the log
    // pane.
    connect(s, &DetSession::problem, this, &aVorex::problem);
    connect(s, &DetSession::Log, this, &aVorex::Log);
    // What the panel shows of the session.
    connect(s, &DetSession::commandPortUp, this, &aVorex::connected);
    connect(s, &DetSession::commandPortDown, this, &aVorex::disconnected);
    connect(s, &DetSession::dataPortUp, this, &aVorex::dConnected);
    connect(s, &DetSession::dataPortDown, this, &aVorex::dDisconnected);
    connect(s, &DetSession::stateReceived, this, &aVorex::showState);
    connect(s, &DetSession::acqStatusShown, this, &aVorex::showAcqStatus);
    connect(s, &DetSession::runHighlighted, this, &aVorex::highlightBusy);
    // While the rest of an image arrives, the viewer makes its buffers for the size.
    connect(s, &DetSession::imageExpected, viewer.get(), &GVBase::prepareFor);
    connect(s, &DetSession::imageArrived, this, &aVorex::showImage);
    // Replaces the "received" name that showImage gave the picture. The time is read from the
    // label, which holds the creation time of the image shown last.
    connect(s, &DetSession::imageSaved, this, [this](const QString &path) {
        viewer->setShownName(tr("%1, taken %2").arg(QFileInfo(path).fileName(), ui->LastExpDateTime->text()));
    });
    // With "Save patterns" on, the saved image's 1D pattern is written beside it.
    connect(s, &DetSession::imageSaved, viewer->patterns()->integration(), &LiveIntegration::imageSaved);
    // ... and busy stays on until those patterns are on disk.
    LiveIntegration *patterns = viewer->patterns()->integration();
    // A hold has two halves: a function that reports pending work, and a signal connected to
    // holdReleased for its end. Without the second half the session would get no notice from here
    // that the saves are done.
    s->addBusyHold([patterns] { return patterns->savesPending(); });
    connect(patterns, &LiveIntegration::savesDone, s, &DetSession::holdReleased);
    // A run ends (busy 0) once the viewer has analysed the image it fetched.
    s->addBusyHold([v = viewer.get()] { return v->analysing(); });
    connect(viewer.get(), &GVBase::analysed, s, &DetSession::holdReleased);
    connect(s, &DetSession::questionCancelled, this, &aVorex::closeQuestion);

    // The toggled signal comes only with a change, so the box's starting state has to be applied
    // by hand.
    toggledMore(ui->More->isChecked());
    reserveStatusRoom();
    // The field is narrower than most paths: the whole one shows on hovering.
    ui->BaseName->setToolTip(ui->BaseName->text());
    connect(ui->BaseName, &QLineEdit::textChanged, ui->BaseName, &QWidget::setToolTip);
}

aVorex::~aVorex()
{
    // The session writes its last images and closes its sockets without a word to the going panel.
    session->disconnect(this);
    // The settings object is a sender of its own, so disconnecting the session does not cover it;
    // showField must not run while the panel is going.
    session->settings().disconnect(this);
    // Deleted here rather than left to the QObject parent, which deletes its children only after
    // the panel's members are gone. The busy holds point into the viewer, so the viewer has to be
    // alive until the session has finished.
    delete session;
    session = nullptr;
    viewer->disconnect(this);
    // The dialog and the extra viewers are created without a parent, so no other object would
    // delete those still open.
    delete fileDialog.data();
    for (const QPointer<GVBase> &v : qAsConst(extraViewers))
        delete v.data();
}

// ---- fields ----

// The session's settings start as the form shows them; from then on every change of either side is
// mirrored in the other. Writing a field the session changed emits the field's signal again, but
// the setting already has the value, so nothing more happens.
void aVorex::bindFields()
{
    using F = DetSettings;
    DetSettings &st = session->settings();
    const std::pair<F::Field, QLineEdit *> texts[] = {
        {F::ExpTime, ui->ExpTime}, {F::ExpInterval, ui->ExpInterval}, {F::TempImgPath, ui->TempImgPath},
        {F::ThLower, ui->ThLower}, {F::ThUpper, ui->ThUpper},         {F::ThReference, ui->ThReference},
        {F::BaseName, ui->BaseName}, {F::Ext, ui->Extention},
    };
    for (const auto &t : texts) {
        // The form's text is copied before the connection is made, so the form gives the starting
        // values and the session takes them over.
        st.setText(t.first, t.second->text());
        // The base name counts once its edit is finished: typing passes through names no image could
        // be saved under.
        if (t.first != F::BaseName)
            connect(t.second, &QLineEdit::textChanged, &st, [&st, f = t.first](const QString &v) { st.setText(f, v); });
    }
    connect(ui->BaseName, &QLineEdit::editingFinished, this, &aVorex::newBaseName);
    // The spin box's own limits become the setting's range, so there is no second pair of numbers
    // to keep equal to the form.
    st.setRange(F::NumFrame, ui->NumFrame->minimum(), ui->NumFrame->maximum());
    st.setValue(F::NumFrame, ui->NumFrame->value());
    st.setRange(F::MonitorEvery, ui->SaveMonitorEvery->minimum(), ui->SaveMonitorEvery->maximum());
    st.setValue(F::MonitorEvery, ui->SaveMonitorEvery->value());
    connect(ui->SaveMonitorEvery, QOverload<int>::of(&QSpinBox::valueChanged), &st,
            [&st](int v) { st.setValue(F::MonitorEvery, v); });
    st.setValue(F::SaveMonitor, ui->SaveMonitorFile->isChecked());
    connect(ui->SaveMonitorFile, &QAbstractButton::toggled, &st, [&st](bool on) { st.setValue(F::SaveMonitor, on); });
    // The compression is the one last stored by setHdf5Stack, so ticking the box by hand keeps
    // that choice.
    connect(ui->Hdf5Stack, &QAbstractButton::toggled, this, [this](bool on) { session->setHdf5Stack(on, stackCompression); });
    const std::pair<F::Field, QComboBox *> selections[] = {
        {F::StorageMode, ui->StorageModes}, {F::AcqMode, ui->AcqModes}, {F::ImageMode, ui->ImageModes},
        {F::OutMode, ui->OutModes},         {F::BinMode, ui->BinModes},
    };
    for (const auto &c : selections) {
        // Indexes pass between the selection and the setting unchanged, so both must have the same
        // number of entries; a debug build stops here when they differ.
        Q_ASSERT(c.second->count() == DetSettings::entries(c.first));
        st.setValue(c.first, c.second->currentIndex());
    }
    // The bin mode goes straight to its setting. The other four selections get there through the
    // slots connected in the constructor, which call select().
    connect(ui->BinModes, QOverload<int>::of(&QComboBox::currentIndexChanged), &st,
            [&st](int i) { st.setValue(F::BinMode, i); });
    // Connected last, so that copying the form into the settings above does not call showField
    // back for each field.
    connect(&st, &DetSettings::changed, this, &aVorex::showField);
}

// Writes one changed setting into its widget. For texts and selections the switch only picks the
// widget and the writing follows below it; the counts and the tick box are set on the spot.
void aVorex::showField(DetSettings::Field f)
{
    const DetSettings &st = session->settings();
    QLineEdit *edit = nullptr;
    QComboBox *combo = nullptr;
    switch (f) {
    case DetSettings::ExpTime: edit = ui->ExpTime; break;
    case DetSettings::ExpInterval: edit = ui->ExpInterval; break;
    case DetSettings::TempImgPath: edit = ui->TempImgPath; break;
    case DetSettings::ThLower: edit = ui->ThLower; break;
    case DetSettings::ThUpper: edit = ui->ThUpper; break;
    case DetSettings::ThReference: edit = ui->ThReference; break;
    case DetSettings::BaseName: edit = ui->BaseName; break;
    case DetSettings::Ext: edit = ui->Extention; break;
    case DetSettings::StorageMode: combo = ui->StorageModes; break;
    case DetSettings::AcqMode: combo = ui->AcqModes; break;
    case DetSettings::ImageMode: combo = ui->ImageModes; break;
    case DetSettings::OutMode: combo = ui->OutModes; break;
    case DetSettings::BinMode: combo = ui->BinModes; break;
    case DetSettings::NumFrame: ui->NumFrame->setValue(st.value(f)); break;
    case DetSettings::MonitorEvery: ui->SaveMonitorEvery->setValue(st.value(f)); break;
    case DetSettings::SaveMonitor: ui->SaveMonitorFile->setChecked(st.value(f) != 0); break;
    case DetSettings::FieldCount: break;
    }
    // While the user types, the setting changes and this slot runs with the text already in the
    // field. Setting it again would throw the cursor to the end and clear the undo history, so
    // equal text is left alone.
    if (edit && edit->text() != st.text(f))
        edit->setText(st.text(f));
    // A selection emits nothing when it is given the index it already has, which ends the round
    // trip between widget and setting.
    if (combo)
        combo->setCurrentIndex(st.value(f));
}

// The guard comes before the session. If the field held 100 and "abc" was typed, refuse() puts 100
// back and returns "abc"; the session's newExpTime is not called and the warning names both.
// Putting the text back emits textChanged, so the setting returns to 100 as well.
void aVorex::newExpTime()
{
    if (const auto bad = expTimeGuard->refuse())
        warn(tr("The exposure time \"%1\" is not a number: it stays %2 msec").arg(*bad, expTimeGuard->kept()));
    else
        session->newExpTime();
}

// Works as newExpTime with its own guard. An empty field counts as no number, and so do "inf" and
// "nan", which convert but are not finite.
void aVorex::newExpInterval()
{
    if (const auto bad = expIntervalGuard->refuse())
        warn(tr("The interval \"%1\" is not a number: it stays %2 msec").arg(*bad, expIntervalGuard->kept()));
    else
        session->newExpInterval();
}
void aVorex::newTempImgPath() { session->newTempImgPath(); }
// The three threshold fields share this slot. It needs no argument, because each field's text has
// already reached the settings through textChanged.
void aVorex::newThSetup() { session->newThSetup(); }
void aVorex::newExtention() { session->newExtention(); }
// A changed count or selection is sent by the session as soon as its setting changes.
void aVorex::newNumFrame(QString val) { session->settings().setValue(DetSettings::NumFrame, val.toInt()); }
// The common path of the four mode slots below: the index shown by the box becomes the value of
// the setting.
void aVorex::select(DetSettings::Field f, const QComboBox *box)
{
    session->settings().setValue(f, box->currentIndex());
}
void aVorex::newStorageMode() { select(DetSettings::StorageMode, ui->StorageModes); }
void aVorex::newAcqMode() { select(DetSettings::AcqMode, ui->AcqModes); }
void aVorex::newImageMode() { select(DetSettings::ImageMode, ui->ImageModes); }
void aVorex::newOutMode() { select(DetSettings::OutMode, ui->OutModes); }

void aVorex::toggledMore(bool f)
{
    ui->MoreBox->setVisible(f);
}

// ---- forwards to the session ----

void aVorex::setServer(const QString &h, int cPort, int dPort) { session->setServer(h, cPort, dPort); }
void aVorex::setMinExpTime(double msec) { session->setMinExpTime(msec); }

void aVorex::setHdf5Stack(const QString &setting)
{
    // Starts as off, and parseSetting is handed pointers to both the switch and the stored
    // compression to fill in.
    bool on = false;
    if (!LiveStack::parseSetting(setting, &on, &stackCompression))
        warn(tr("HDF5_STACK %1 is not 0, 1, gzip or lz4: the HDF5 stack stays off").arg(setting));
    ui->Hdf5Stack->setChecked(on);
    // Called directly as well as through the tick box, whose signal comes only when the tick
    // changes. Going from gzip to lz4 with the stack already on leaves the tick as it is, and
    // without this call the new compression would not reach the session.
    session->setHdf5Stack(on, stackCompression);
}
void aVorex::waitForSaves() { session->waitForSaves(); }
bool aVorex::sendCommand(const QString &command, const QString &parameter)
{
    return session->sendCommand(command, parameter);
}
// The guards work only on edits finished at the fields. A value set by one of these calls goes
// straight to the session, whose verdict is returned as it is.
bool aVorex::setExpTime(const QString &val) { return session->setExpTime(val); }
bool aVorex::setExpInterval(const QString &val) { return session->setExpInterval(val); }
bool aVorex::setNumFrame(const QString &val) { return session->setNumFrame(val); }
bool aVorex::setStorageMode(const QString &val) { return session->setStorageMode(val); }
bool aVorex::setAcqMode(const QString &val) { return session->setAcqMode(val); }
bool aVorex::setImageMode(const QString &val) { return session->setImageMode(val); }
bool aVorex::setOutMode(const QString &val) { return session->setOutMode(val); }
void aVorex::setTempImgPath(const QString &path) { session->setTempImgPath(path); }
bool aVorex::setThSetup(const QStringList &vals) { return session->setThSetup(vals); }
// These requests return nothing to the caller; values come back through the res signals that the
// constructor passes on from the session.
void aVorex::getExpTime() { session->getExpTime(); }
void aVorex::getExpInterval() { session->getExpInterval(); }
void aVorex::getNumFrame() { session->getNumFrame(); }
void aVorex::getTempImgPath() { session->getTempImgPath(); }
void aVorex::getStorageMode() { session->getStorageMode(); }
void aVorex::getAcqMode() { session->getAcqMode(); }
void aVorex::getImageMode() { session->getImageMode(); }
void aVorex::getOutMode() { session->getOutMode(); }
void aVorex::getThSetup() { session->getThSetup(); }
void aVorex::sendRaw(const QStringList &words) { session->sendRaw(words); }
void aVorex::announceBusy() { session->announceBusy(); }
bool aVorex::setBaseName(const QString &base) { return session->setBaseName(base); }
bool aVorex::setCoreName(const QString &text) { return session->setCoreName(text); }
bool aVorex::setExt(const QString &ext) { return session->setExt(ext); }
bool aVorex::setBinMode(const QString &val) { return session->setBinMode(val); }
QString aVorex::currentBaseName() const { return session->currentBaseName(); }
QString aVorex::currentCoreName() const { return session->currentCoreName(); }
QString aVorex::currentExt() const { return session->currentExt(); }
int aVorex::currentBinMode() const { return session->currentBinMode(); }
void aVorex::startMonitorUnasked(const QString &why) { session->startMonitorUnasked(why); }
void aVorex::connectServer() { session->connectServer(); }
void aVorex::getState() { session->getState(); }
void aVorex::clearError() { session->clearError(); }
void aVorex::restart() { session->restart(); }
void aVorex::snap(QString eTime, bool f) { session->snap(eTime, f); }
void aVorex::startMonitor() { session->startMonitor(); }
void aVorex::startAcq() { session->startAcq(); }
void aVorex::stopAcq() { session->stopAcq(); }
void aVorex::getImage() { session->getImage(); }
void aVorex::readyRead() { session->readyRead(); }
void aVorex::dReadyRead() { session->dReadyRead(); }
void aVorex::watchVorex() { session->watchVorex(); }
void aVorex::watchAgain() { session->watchAgain(); }

// The hidden viewer's value of the latest image.
double aVorex::latestValue() const
{
    return viewer->currentValue();
}

void aVorex::setDataRoot(const QString &dir)
{
    // The folder the session returns, not the one asked for, goes to the dialog and the viewer, so
    // that all of them work in the same place.
    const QString d = session->setDataRoot(dir);
    dialogDir = d;
    // The dialog exists only while it is open. Otherwise dialogDir alone carries the folder to the
    // next opening.
    if (fileDialog)
        fileDialog->setDirectory(d);
    viewer->setDataDir(QDir(d));
}

// ---- buttons ----

void aVorex::snap0()
{
    // A non-empty reply means that an unsaved image blocks the start, and the click ends without a
    // further message from the panel. The question is put only when idle; during a run the warning
    // below answers the click.
    if (opMode() == ModeIdle && !session->startBlockedByUnsaved().isEmpty())
        return;
    if (opMode() == ModeIdle)
        snap(ui->ExpTime->text(), true);
    else
        warn(tr("Cannot start Snap. In exposing"));
}

// The button, as the bus: no new image is fetched while one is not saved.
void aVorex::getImage0()
{
    if (session->startBlockedByUnsaved().isEmpty())
        session->getImageAtPanel();
}

// The button starts a run when idle and stops one in ModeMulti; in another mode it only warns. The
// check for an unsaved image applies to starting alone, so it does not stand in the way of a stop.
void aVorex::startAcq0()
{
    if (opMode() == ModeIdle && !session->startBlockedByUnsaved().isEmpty())
        return;
    if (opMode() == ModeIdle)
        startAcq();
    else if (opMode() == ModeMulti)
        stopAcq();
    else
        warn(tr("Cannot start Acq. In exposing"));
}

// Follows startAcq0 with ModeMonitor as the mode it can stop, so a click here during ModeMulti
// warns instead of ending that run.
void aVorex::startMonitor0()
{
    if (opMode() == ModeIdle && !session->startBlockedByUnsaved().isEmpty())
        return;
    if (opMode() == ModeIdle)
        startMonitor();
    else if (opMode() == ModeMonitor)
        stopAcq();
    else
        warn(tr("Cannot start Acq. In exposing"));
}

// exec() runs an event loop of its own, so the session's signals keep arriving while the question
// is open, and the caller waits here for the answer. Only Yes gives true; leaving the box with
// Escape counts as No.
bool aVorex::askMessageBox(const QString &title, const QString &text)
{
    // Kept reachable while open, so that a stop or a lost connection can answer it "No".
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box->button(QMessageBox::Yes)->setText(tr("&Yes"));
    box->button(QMessageBox::No)->setText(tr("&No"));
    question = box;
    const int answer = box->exec();
    // The box is a child of the panel and may be gone by the time exec() returns. The QPointer is
    // null in that case, and deleting null does nothing.
    delete box.data();
    return answer == QMessageBox::Yes;
}

// done() makes the waiting exec() return No, so askMessageBox hands false back to the session as
// if the user had pressed the button.
void aVorex::closeQuestion()
{
    if (question)
        question->done(QMessageBox::No);
}

// ---- state display ----

void aVorex::connected()
{
    // The texts of these four slots are listed again in reserveStatusRoom. A new wording has to go
    // into both places, or the reserved room no longer fits it.
    ui->ConnectStat->setStyleSheet(StatusStyle::lightYellow());
    ui->ConnectStat->setText(tr("Server Command Port Connected"));
}

void aVorex::disconnected()
{
    ui->ConnectStat->setStyleSheet(StatusStyle::grey());
    ui->ConnectStat->setText(tr("Server Command Port Not Connected"));
}

void aVorex::dConnected()
{
    ui->DConnectStat->setStyleSheet(StatusStyle::lightYellow());
    ui->DConnectStat->setText(tr("Server Data Port Connected"));
}

void aVorex::dDisconnected()
{
    ui->DConnectStat->setStyleSheet(StatusStyle::grey());
    ui->DConnectStat->setText(tr("Server Data Port Not Connected"));
}

// The values of a status reply; the acquisition status comes through showAcqStatus when it counts.
void aVorex::showState(const QStringList &v)
{
    // A short reply updates only the labels it reaches, and the others keep their older values.
    // Positions count from 0, so a reply of 9 values fills the first three labels, StatNRF from
    // v.at(7) and StatNAF from v.at(8), but not StatErr, which needs 11.
    const int n = v.size();
    if (n >= 1)
        ui->StatOpr->setText(DetState::oprText(DetState::toCode(v.at(0))));
    if (n >= 2)
        ui->StatSrv->setText(DetState::srvText(DetState::toCode(v.at(1))));
    if (n >= 3)
        ui->StatCam->setText(DetState::camText(DetState::toCode(v.at(2))));
    if (n >= 8)
        ui->StatNRF->setText(v.at(7));
    if (n >= 9)
        ui->StatNAF->setText(v.at(8));
    if (n >= 11)
        ui->StatErr->setText(v.at(10));
}

void aVorex::showAcqStatus(int code)
{
    ui->StatAcq->setText(DetState::acqText(code));
}

void aVorex::highlightBusy(bool on)
{
    // Switching off clears all three buttons without asking for the mode, so none stays coloured
    // if the mode has changed since the highlight was set.
    if (!on) {
        ui->StatAcq->setStyleSheet(StatusStyle::none());
        ui->Monitor->setStyleSheet(StatusStyle::none());
        ui->Snap->setStyleSheet(StatusStyle::none());
        ui->StartAcq->setStyleSheet(StatusStyle::none());
        return;
    }
    ui->StatAcq->setStyleSheet(StatusStyle::orange());
    switch (opMode()) {
    case ModeMonitor:
        ui->Monitor->setStyleSheet(StatusStyle::orange());
        break;
    case ModeSnap:
        ui->Snap->setStyleSheet(StatusStyle::orange());
        break;
    case ModeMulti:
        ui->StartAcq->setStyleSheet(StatusStyle::orange());
        break;
    // These two modes colour no button and leave only the status label orange. They are listed
    // instead of covered by a default, so that a compiler can point here when a mode is added.
    case ModeFetch:
    case ModeIdle:
        break;
    }
}

// A received image, before it is saved.
void aVorex::showImage(RawImg *image)
{
    // The image is read again below for its time and count, so it has to stay alive after being
    // handed to the viewer.
    viewer->setImage(image);
    // Named by its time until it is saved, then by its file.
    viewer->setShownName(tr("received %1").arg(image->createTime));
    ui->TheSameCount->setText(QString::number(image->sameCount));
    // The handler of imageSaved reads this label for the picture's final name, so an image has to
    // be shown before it is reported as saved.
    ui->LastExpDateTime->setText(image->createTime);
}

// ---- names ----

// The dialog exists only while it is open: a file dialog watches its folder, and the data folder
// gains a file with every image, each change re-read and sorted on the GUI thread.
void aVorex::chooseBaseName()
{
    // A click while the dialog is already open skips the setup, which would otherwise connect the
    // signals twice, and only brings the window forward.
    if (!fileDialog) {
        fileDialog = new QFileDialog();
        fileDialog->setAcceptMode(QFileDialog::AcceptSave);
        fileDialog->setFileMode(QFileDialog::AnyFile);
        fileDialog->setDirectory(dialogDir);
        fileDialog->setNameFilters({tr("Image File (*.img)"), tr("Any (*)")});
        connect(fileDialog, &QFileDialog::fileSelected, this, &aVorex::setBaseName0);
        // finished comes after a cancel as well as after a choice, so the folder is remembered
        // either way. The dialog is still emitting this signal, hence deleteLater instead of a
        // direct delete.
        connect(fileDialog, &QDialog::finished, this, [this] {
            dialogDir = fileDialog->directory().absolutePath();
            fileDialog->deleteLater();
        });
    }
    fileDialog->show();
    fileDialog->raise();
}

// A name chosen in the dialog is checked as one from the bus.
void aVorex::setBaseName0(QString base)
{
    session->setBaseNameChecked(base);
}

// A name no image could be saved under is refused at the field: it goes back to the name in use, and
// the problem line says why.
void aVorex::newBaseName()
{
    const QString typed = ui->BaseName->text();
    const QString kept = session->currentBaseName();
    // Finishing an edit without changing the name, for example by just leaving the field, ends
    // here and does not bother the session.
    if (typed == kept)
        return;
    // The reply is the reason for a refusal; an empty one means that the name was taken.
    const QString why = session->takeTypedBaseName(typed);
    if (why.isEmpty())
        return;
    // This does not enter the slot again: setText emits textChanged, which for this field only
    // renews the tool tip, but not editingFinished.
    ui->BaseName->setText(kept);
    warn(tr("Base name %1 refused: %2; it stays %3").arg(typed, why, kept));
}

void aVorex::newGView()
{
    // A window of its own; it deletes itself when closed, the panel closes what is left.
    auto *v = new GVBase(nullptr);
    v->setAttribute(Qt::WA_DeleteOnClose);
    connect(v, &GVBase::Log, this, &aVorex::Log);
    // The new window starts in the main viewer's present folder. A later setDataRoot is passed to
    // the main viewer only.
    v->setDataDir(QDir(viewer->dataDir()));
    v->show();
    // The pointer turns null when the window deletes itself on closing. Its entry stays in the
    // list, and the destructor's delete then has no effect.
    extraViewers.append(QPointer<GVBase>(v));
}

// ---- layout ----

void aVorex::reserveStatusRoom()
{
    StatusRoom::reserve(ui->ConnectStat,
                        {tr("Server Command Port Connected"), tr("Server Command Port Not Connected")});
    StatusRoom::reserve(ui->DConnectStat, {tr("Server Data Port Connected"), tr("Server Data Port Not Connected")});
    StatusRoom::reserve(ui->StatOpr, StatusRoom::codeTexts(&DetState::oprText, 5));
    StatusRoom::reserve(ui->StatSrv, StatusRoom::codeTexts(&DetState::srvText, 3));
    StatusRoom::reserve(ui->StatCam, StatusRoom::codeTexts(&DetState::camText, 4));
    StatusRoom::reserve(ui->StatAcq, StatusRoom::codeTexts(&DetState::acqText, 4));
    // Counts as the detector reports them, and the creation time of an image with the exposure
    // count the server puts after it (the time has a row of its own, so this does not widen the window).
    const QString count = QStringLiteral("999999");
    for (QLabel *l : {ui->StatNRF, ui->StatNAF, ui->StatErr, ui->TheSameCount})
        StatusRoom::reserve(l, {count});
    // The sample is 31 characters long: 23 for the date and time, a blank, "#" and the six nines
    // of the count.
    StatusRoom::reserve(ui->LastExpDateTime, {QStringLiteral("0000/00/00 00:00:00.000 #") + count});
}

// ---- log ----

void aVorex::warn(const QString &msg)
{
    // Logged before the signal goes out, so the line is already in the pane when a receiver of
    // problem shows the log.
    Log(msg);
    emit problem(msg);
}

void aVorex::showLog()
{
    // Ticking the box runs toggledMore, which makes MoreBox visible before the pane moves to its
    // newest line.
    ui->More->setChecked(true);
    ui->log->moveCursor(QTextCursor::End);
}

void aVorex::Log(QString msg)
{
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz : ")) + msg
        + QLatin1Char('\n');
    ui->log->insertPlainText(line);
    // Text is inserted at the cursor, so the move to the end scrolls the pane down and also leaves
    // the cursor where the next line belongs.
    ui->log->moveCursor(QTextCursor::End);
    // Receivers get the line with its time stamp and line feed already in it, the same text that
    // went into the pane.
    emit logged(line);
}
