#ifndef QVOREX_BODY_H
#define QVOREX_BODY_H

#include "CfgFile.h"
#include "QueItem.h"
#include "SMsg.h"

#include <QList>
#include <QMainWindow>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class Body;
}
class Corva;
class LinkRetry;
class LogFile;
class QLabel;
class aVorex;

// The main window: the bus status strip, the detector panel, and the bridge that turns bus requests
// into panel operations and the detector's results into bus answers.
class Body : public QMainWindow
{
    Q_OBJECT

public:
    explicit Body(const QString &cfgFileName);
    ~Body() override;

    aVorex *panel() const;
    Corva *client() const { return corva.get(); }
    const QList<QueItem> &pending() const { return que; }
    // The last warning or error shown in the window's bottom line (empty when there is none).
    QString problemText() const;
    // What ending at once would lose: images still being written, images not saved.
    QString unwrittenText() const;

public slots:
    // A signal asks the program to end: acquiring stops, images that could not be written go to a
    // fallback folder, and the window closes as if the user had closed it (every image already
    // received is written before the program exits).
    void endBySignal();
    void showQue();
    void corvaConnected();
    void corvaDisConnected();
    void Exit();
    // Shows a warning or an error in the bottom line until the next one or a click on it.
    void showProblem(QString text);
    void clearProblem();

    void AskIsBusy(SMsg msg);
    void AskGetState(SMsg msg);
    void AskClearError(SMsg msg);
    void AskRestart(SMsg msg);
    void AskSetExpTime(SMsg msg);
    void AskGetExpTime(SMsg msg);
    void AskSetExpInterval(SMsg msg);
    void AskGetExpInterval(SMsg msg);
    void AskSetNumFrame(SMsg msg);
    void AskGetNumFrame(SMsg msg);
    void AskSetTempImgPath(SMsg msg);
    void AskGetTempImgPath(SMsg msg);
    void AskSetBaseName(SMsg msg);
    void AskGetBaseName(SMsg msg);
    void AskSetCoreName(SMsg msg);
    void AskGetCoreName(SMsg msg);
    void AskSetExt(SMsg msg);
    void AskGetExt(SMsg msg);
    void AskSnap(SMsg msg);
    void AskMonitor(SMsg msg);
    void AskGetImage(SMsg msg);
    void AskStartAcq(SMsg msg);
    void AskStopAcq(SMsg msg);
    void AskSetStorageMode(SMsg msg);
    void AskGetStorageMode(SMsg msg);
    void AskSetAcqMode(SMsg msg);
    void AskGetAcqMode(SMsg msg);
    void AskSetImageMode(SMsg msg);
    void AskGetImageMode(SMsg msg);
    void AskSetBinMode(SMsg msg);
    void AskGetBinMode(SMsg msg);
    void AskSetOutMode(SMsg msg);
    void AskGetOutMode(SMsg msg);
    void AskSetThSetup(SMsg msg);
    void AskGetThSetup(SMsg msg);
    void AskRaw(SMsg msg);
    void AskGetValue(SMsg msg);

    void newVXState(QStringList state);
    void newVXBusy(bool f);

    void resExpTime(bool ok, QString msg);
    void resExpInterval(bool ok, QString msg);
    void resNumFrame(bool ok, QString msg);
    void resTempImgPath(bool ok, QString msg);
    void resSnap(bool ok, QString msg);
    void resMonitor(bool ok, QString msg);
    void resGetImage(bool ok, QString msg);
    void resStartAcq(bool ok, QString msg);
    void resStopAcq(bool ok, QString msg);
    void resStorageMode(bool ok, QString msg);
    void resAcqMode(bool ok, QString msg);
    void resImageMode(bool ok, QString msg);
    void resOutMode(bool ok, QString msg);
    void resThSetup(bool ok, QString msg);

protected:
    // Closing the main window ends the program: the viewers close with it.
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void busProblem(const QString &text);
    void fitProblem();
    // Puts the first viewer that opens beside the window, where the screen has room for it.
    void placeViewer(QWidget *viewer);
    // One panel call made for a request. What the panel refuses while it runs belongs to that
    // request, not to the oldest of its family.
    struct Call
    {
        quint64 serial = 0; // the request's queue item; 0 when it is not queued
        QString cmd;        // the request's command word
        QString refused;    // why the panel wrote no command, when it did not
    };

    quint64 enqueue(const SMsg &msg);
    // Runs fn as the call for the queued request serial; a command the panel refused to write
    // answers the request at once and takes it off the queue.
    void callFor(quint64 serial, const QString &cmd, const std::function<void()> &fn);
    // Queues the request, then calls the panel for it.
    void queueAndCall(const SMsg &msg, const std::function<void()> &fn);
    // Runs fn as a call; returns why the panel refused to write a command, or empty.
    QString runCall(quint64 serial, const QString &cmd, const std::function<void()> &fn);
    // Answers "Er: too many pending requests" when the sender has the most requests waiting already.
    bool tooManyPending(const SMsg &msg);
    bool refusedWhileUnsaved(const SMsg &msg);
    static constexpr int maxPendingPerClient = 64;
    // A setting the panel tests before sending: queued only when accepted and written, else
    // refused at once.
    void testedSetting(const SMsg &msg, const std::function<bool()> &test, const QString &refusal);
    // An operation answered "Ok:" at once, unless the panel could not write its command.
    void answeredAtOnce(const SMsg &msg, const std::function<void()> &fn);
    // The detector's ports changed: pending requests die with the command connection.
    void detectorPortsChanged();
    void setUpReconnection(const CfgFile &config, bool detectorPortsValid);
    // Takes the oldest request of a result family and answers it.
    void answerResult(const QString &family, const QString &queryWord, bool ok, const QString &msg);
    // An answer that must not be empty: "Er:" stands for an empty name.
    void answerName(const SMsg &msg, const QString &value);

    std::unique_ptr<Ui::Body> ui;
    QList<QueItem> que;
    std::optional<CfgFile> cfg; // read after the form is built
    std::unique_ptr<Corva> corva;
    std::unique_ptr<LogFile> logFile; // LOG_FILE: the log pane and the debug output on disk
    bool closingUnasked = false;      // a signal ends the program: no question can be answered
    quint64 lastSerial = 0;
    Call *call = nullptr; // the innermost call running, if any
    bool commandWasUp = false;
    std::unique_ptr<LinkRetry> busRetry;
    std::unique_ptr<LinkRetry> detectorRetry;
    QLabel *problemLine = nullptr; // in the status bar
    QString problemShown;          // its whole text, cut to its width when shown
    bool problemFromBus = false;   // the problem shown came from the bus connection
    bool detectorWasUp = false;    // both detector ports were connected at the last change
    bool viewerPlaced = false;
};

#endif
