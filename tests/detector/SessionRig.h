#ifndef QVOREX_SESSIONRIG_H
#define QVOREX_SESSIONRIG_H

#include "DetSession.h"
#include "FakeDetector.h"

#include <QByteArray>
#include <QStringList>

class QTimer;

// A detector session without any widget, connected to an in-test detector server, with everything
// the session emits recorded in order as text ("resExpTime(true,100)", "newBusy(false)",
// "newState(11:1|1|2|...)", "ExpTime=250" for a changed setting) and its log lines kept.
class SessionRig
{
public:
    SessionRig();

    FakeDetector det;
    DetSession session;
    QStringList events;
    QStringList log;

    // Connects both ports, swallows the connect sequence and answers its status query; false when
    // that did not happen.
    bool start();
    // Everything written on the command port since the last call (made certain by a marker
    // command that the session writes last).
    QByteArray sent();
    // Writes the reply bytes and a marker line after them; true once the session has handled both.
    bool replyAndWait(const QByteArray &bytes);
    QTimer *timer() const;
    // One poll step; the interval the timer was re-armed with (then stopped), or -1 if not re-armed.
    int pollOnce();
    QStringList takeEvents();
    int logCount(const QString &text) const;

private:
    int marks = 0;
};

#endif
