#ifndef QVOREX_SIGNALQUIT_H
#define QVOREX_SIGNALQUIT_H

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a logout, Ctrl-C, a service manager) end the program the way closing
// its main window does, through the event loop, so that every image already received is written
// before it exits. The handler itself only writes the signal's number into a pipe; the event loop
// reads it. A second signal exits at once, after one line of what is lost.
class SignalQuit : public QObject
{
    Q_OBJECT

public:
    explicit SignalQuit(QObject *parent = nullptr);
    ~SignalQuit() override;

    // Installed: the handlers are in place.
    bool active() const { return readFd >= 0; }
    // What a second signal loses, for its log line ("3 images not written: ...").
    std::function<QString()> lostText;

signals:
    // The first signal: end as closing the main window does.
    void quitRequested(int signal);

private:
    void readSignal();

    int readFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    int received = 0;
};

#endif
