#ifndef QVOREX_LINKRETRY_H
#define QVOREX_LINKRETRY_H

#include <QObject>
#include <QString>

#include <functional>

class QTimer;

// Keeps one connection alive for an unattended station: while it is down, a new attempt is made
// every period until it is up again. Each change of state is told once, never each attempt.
// With a period of 0 it does nothing at all.
class LinkRetry : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        std::function<bool()> isUp;           // connected (and logged in, where there is a login)
        std::function<bool()> attemptPending; // an attempt is still under way: leave it alone
        std::function<void()> attempt;        // the link's normal connection sequence
        std::function<void(const QString &)> log;
    };

    // what names the link in the log lines ("Detector server", ...).
    LinkRetry(const QString &what, int seconds, Hooks hooks, QObject *parent = nullptr);

    bool enabled() const { return period > 0; }
    bool held() const { return state == Held; }

    // The connection was lost.
    void lost();
    // The connection is up.
    void up();
    // Stops retrying until release(): the reason is logged once.
    void hold(const QString &why);
    // A connection asked for by hand: retrying resumes if it fails again.
    void release();
    // One period's look at the link; made by the timer.
    void tick();

private:
    enum State { Starting, Up, Down, Held };

    QString what;
    int period;
    Hooks hooks;
    State state = Starting;
    QTimer *timer = nullptr; // child; none when disabled
};

#endif
