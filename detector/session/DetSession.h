#ifndef QVOREX_DETSESSION_H
#define QVOREX_DETSESSION_H

#include "DetSettings.h"
#include "DetState.h"
#include "Hdf5Stack.h"
#include "ImageRequests.h"
#include "MonitorRepeats.h"
#include "PollRule.h"
#include "StateQueries.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <vector>

class DetFiles;
class DetLink;
class DetReply;
class ImageIntake;
class QTimer;
class RawImg;

// A session with the detector server, without any widget: it writes the commands and checks their
// values, turns every reply into the setting it updates and the result it reports, runs the
// operation mode with its polling and the busy flag, takes the images off the data port and saves
// them under their numbered names. Every result is emitted before the call or the reply that caused
// it returns. The panel shows all of it and forwards its fields and buttons here.
class DetSession : public QObject
{
    Q_OBJECT

public:
    explicit DetSession(QObject *parent = nullptr);
    // Waits until every image handed to the disk is written.
    ~DetSession() override;

    DetSettings &settings() { return *fields; }
    const DetSettings &settings() const { return *fields; }
    // The image being received, and the last one complete while imageArrived runs.
    RawImg &reader() const;

    void setServer(const QString &host, int commandPort, int dataPort);
    void setMinExpTime(double msec);
    // The live HDF5 stack of the saved images (DetFiles).
    void setHdf5Stack(bool on, Hdf5Stack::Compression compression);
    double minimumExpTime() const { return minExpTime; }
    // The data directory as configured; the directory used (the working directory when it is missing).
    QString setDataRoot(const QString &dir);
    // Blocks until every image handed to the disk is written (files are written off the GUI thread).
    void waitForSaves();

    // False when the line was not written (no connection, or line control characters in it);
    // commandRefused then tells why.
    bool sendCommand(const QString &command, const QString &parameter);
    bool setExpTime(const QString &val);
    bool setExpInterval(const QString &val);
    bool setNumFrame(const QString &val);
    bool setStorageMode(const QString &val);
    bool setAcqMode(const QString &val);
    bool setImageMode(const QString &val);
    bool setOutMode(const QString &val);
    void setTempImgPath(const QString &path);
    bool setThSetup(const QStringList &vals);
    void getExpTime();
    void getExpInterval();
    void getNumFrame();
    void getTempImgPath();
    void getStorageMode();
    void getAcqMode();
    void getImageMode();
    void getOutMode();
    void getThSetup();
    void sendRaw(const QStringList &words);
    void announceBusy();
    // Commands sent between awaitReplies(true) and awaitReplies(false) are waited for by a request:
    // a reply that does not come in time ends the wait (the command connection is opened again).
    void awaitReplies(bool on) { awaitDepth += on ? 1 : -1; }
    void setReplyTimeout(int msec);
    // Why the command connection went down last, in the bus's words.
    QString commandLossReason() const;

    // What finishing an edit of a field sends (the field's value is in the settings already).
    void newExpTime();
    void newExpInterval();
    void newTempImgPath();
    void newThSetup();
    void newExtention();

    bool setBaseName(const QString &base);
    bool setCoreName(const QString &text);
    // For names from the bus: refused, with the reason on the problem line, when no image could be
    // saved under them (DetFiles::setBaseNameChecked).
    bool setBaseNameChecked(const QString &base);
    bool setCoreNameChecked(const QString &text);
    // The panel's field: the name as typed, under the same rules; the reason it was refused, or
    // empty when it was taken (DetFiles::takeTypedBaseName).
    QString takeTypedBaseName(const QString &typed);
    // While an image could not be written, a new start is refused: the refusal text ("image PATH
    // is not saved: REASON"), warned; empty when a start may go ahead.
    QString startBlockedByUnsaved();
    bool hasUnsavedImages() const;
    // "image PATH is not saved: REASON" for the oldest image not written, as the window shows it
    // (translated); empty when none.
    QString unsavedText() const;
    // Images handed to the disk whose writing has not finished.
    bool hasPendingSaves() const;
    // A quit that cannot ask: the images that could not be written go to a fallback folder.
    void saveUnsavedToFallback();
    bool setExt(const QString &ext);
    bool setBinMode(const QString &val);
    QString currentBaseName() const;
    QString currentCoreName() const;
    QString currentExt() const;
    int currentBinMode() const;

    bool isBusy() const { return busy; }
    OpMode opMode() const { return mode; }
    int acquisitionStatus() const { return acqStatus; }
    double currentPollInterval() const { return pollInterval; }
    bool fetchAfterSnap() const { return getAfterSnap; }
    int commandPortState() const;
    int dataPortState() const;
    bool connectAttemptPending() const;
    int maxNumFrame() const { return fields->maximum(DetSettings::NumFrame); }
    int statusQueriesOutstanding() const { return stateQueries.outstanding(); }
    // Image requests (whoever asked) whose reply has not come.
    int imageRequestsOutstanding() const;

    // The Yes/No question asked before monitoring with short exposures: given title and text, true
    // for Yes. Without one, the answer is No. It may run a nested event loop.
    std::function<bool(const QString &title, const QString &text)> askYesNo;
    // Exposures shorter than this (msec) are confirmed before monitoring starts.
    static constexpr double monitorQuestionBelow = 1000;

    // Something besides the saver that keeps an ended run busy (the processing of its last image,
    // ...): held() is asked when the run ends and again on holdReleased(), which whoever held it
    // calls when held() may have become false. Busy 0 then tells scripts that all of it is done.
    void addBusyHold(std::function<bool()> held);
    void holdReleased();

    // Monitoring whose exposure someone else has chosen already (a bus client, the restart after
    // repeated images): never asks, so it can run inside a socket's read handler; a short exposure
    // is logged with why.
    void startMonitorUnasked(const QString &why);

public slots:
    void connectServer();
    void getState();
    void clearError();
    void restart();
    void snap(QString eTime, bool f);
    void startMonitor();
    void startAcq();
    void stopAcq();
    void getImage();
    // The poll step, on every timeout of the poll timer.
    void watchVorex();
    // Sends "GetState" and arms the poll timer again.
    void watchAgain();
    // Read what has arrived on the command port and on the data port.
    void readyRead();
    void dReadyRead();

signals:
    void newBusy(bool f);
    void newState(QStringList vals);
    void resExpTime(bool ok, QString msg);
    void resExpInterval(bool ok, QString msg);
    void resNumFrame(bool ok, QString msg);
    void resTempImgPath(bool ok, QString msg);
    void resSnap(bool ok, QString msg);
    void resStartMonitor(bool ok, QString msg);
    void resGetImage(bool ok, QString msg);
    void resStartAcq(bool ok, QString msg);
    void resStopAcq(bool ok, QString msg);
    void resStorageMode(bool ok, QString msg);
    void resAcqMode(bool ok, QString msg);
    void resImageMode(bool ok, QString msg);
    void resOutMode(bool ok, QString msg);
    void resThSetup(bool ok, QString msg);
    void commandRefused(QString reason);
    void portsChanged();
    // A warning or an error the user should see (it is logged as well).
    void problem(QString msg);
    void Log(QString msg);

    void commandPortUp();
    void commandPortDown();
    void dataPortUp();
    void dataPortDown();
    // A status reply to show (its acquisition status comes through acqStatusShown when it counts).
    void stateReceived(QStringList vals);
    void acqStatusShown(int code);
    // The running operation is marked (on) or no longer (off); the mode tells which.
    void runHighlighted(bool on);
    // The size of an arriving image is known, so its display can be made ready.
    void imageExpected(int width, int height);
    // A complete image is in reader(), before it is saved.
    void imageArrived(RawImg *image);
    // The image that arrived last is being saved under path.
    void imageSaved(const QString &path);
    // The question asked through askYesNo is to be closed as No.
    void questionCancelled();

private slots:
    void pollStalled();

private:
    struct SavedExposure
    {
        QString expTime;
        QString expInterval;
        int numFrame = 1;
    };
    // What a reply does: the settings its values update, the start it answers, what it reports.
    struct ReplyRow
    {
        const char *word;
        std::vector<DetSettings::Field> fields; // set from values 0, 1, ... when ok and all there
        OpMode answersStart;                              // ModeIdle: it answers no start
        void (DetSession::*before)(const DetReply &);     // runs before the result
        void (DetSession::*result)(bool, QString);        // the result signal
        bool joinedValues;                                // the result carries every value
        void (DetSession::*after)(const DetReply &);      // runs after the result
    };
    static const std::vector<ReplyRow> &replyTable();

    void warn(const QString &msg);
    void connected();
    void disconnected();
    void fieldChanged(DetSettings::Field f);
    void handleReply(const DetReply &r);
    void stateReplied(const DetReply &r);
    void errorCleared(const DetReply &r);
    void imageReplied(const DetReply &r);
    void restoreExposure(const DetReply &r);
    void showState(const QStringList &v, bool current);
    void showAcqStatus(int code);
    void finishOperation(PollRule::End end);
    void startRefusedBy(OpMode op, const DetReply &r);
    void beginRun();
    void endStack();
    void endRun();
    void setBusy(bool f);
    bool busyHeld() const;
    void releaseBusy();
    void savesDelivered();
    bool refuseStart(const QString &noConnection, const QString &inExposing,
                     void (DetSession::*res)(bool, QString));
    bool setIndexed(const QString &word, const QString &val, DetSettings::Field f);
    void beginMonitor(bool ask, const QString &why);
    // False when no request could go out (no data connection, the disk's bound of waiting images);
    // only a request of its own (the button, the bus) hears of it through resGetImage.
    bool requestImage(ImgOrigin origin);
    void endSnapWithoutImage(const QString &why);
    void dataLostDuringFetch();
    void imageReceived(ImgOrigin origin);
    void imageDiscarded(ImgOrigin origin);

    DetSettings *fields = nullptr;  // owned as a child
    DetLink *link = nullptr;        // owned as a child: both sockets
    ImageIntake *intake = nullptr;  // owned as a child: the image requests and the data port's framing
    DetFiles *files = nullptr;      // owned as a child: names, numbers and the saver
    QTimer *pollTimer = nullptr;    // owned as a child
    QTimer *stallTimer = nullptr;   // owned as a child; reports a status query left unanswered

    double minExpTime = 4.0;
    OpMode mode = ModeIdle;
    int acqStatus = AcqNoImage;
    bool busy = false;
    bool getAfterSnap = false;
    QString lastRequestRefusal; // why the last image request could not go out
    bool busyUntilSaved = false; // the run has ended; busy clears once its files are written
    double pollInterval = 0;
    int monitorSaveCounter = 0;
    SavedExposure savedExposure;
    bool exposureSaved = false;
    bool restartPending = false;
    bool stackEndPending = false; // a stop came: the live stack closes once the image awaited is in
    StateQueries stateQueries;
    bool pollDeferred = false; // a poll waits for the reply to the last status query
    // Status queries asked for while one is outstanding (whoever asked): each goes out, in order,
    // once the reply before it has arrived, so no two replies can be taken in the other order.
    struct WaitingQuery
    {
        bool raw;
        bool awaited;
    };
    std::deque<WaitingQuery> waitingStateQueries;
    bool sendStateQuery(bool raw, bool awaited);
    void sendWaitingStateQuery();
    bool startRefused = false; // the detector answered the running start with "E"
    QString refusal;           // its message
    QElapsedTimer clock;       // runs from construction: the time base of the repeat rule
    MonitorRepeats repeats;
    int awaitDepth = 0;
    std::vector<std::function<bool()>> busyHolds;
};

#endif
