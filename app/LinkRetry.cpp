/*
 * A repeating timer drives tick(), which asks the hooks about the link and starts an attempt when
 * it is neither up nor already being tried. The owner's calls to lost(), up(), hold() and
 * release() move the same state, which decides whether tick() acts and what is logged.
 */
#include "LinkRetry.h"

#include <QTimer>

#include <utility>

LinkRetry::LinkRetry(const QString &w, int seconds, Hooks h, QObject *parent)
    : QObject(parent), what(w), period(seconds > 0 ? seconds : 0), hooks(std::move(h))
{
    if (!enabled())
        return;
    timer = new QTimer(this);
    timer->setInterval(period * 1000);
    connect(timer, &QTimer::timeout, this, &LinkRetry::tick);
    timer->start();
}

void LinkRetry::lost()
{
    if (!enabled() || state == Held || state == Down)
        return;
    state = Down;
    hooks.log(tr("%1: connection lost; trying again every %2 s").arg(what).arg(period));
}

void LinkRetry::up()
{
    if (!enabled() || state == Up)
        return;
    // The first connection, from Starting, is not logged. Coming from Held, this also ends the
    // hold without a line.
    if (state == Down)
        hooks.log(tr("%1: connected again").arg(what));
    state = Up;
}

void LinkRetry::hold(const QString &why)
{
    if (!enabled() || state == Held)
        return;
    state = Held;
    hooks.log(tr("%1: %2; not reconnecting until Connect is pressed").arg(what, why));
}

void LinkRetry::release()
{
    // Starting rather than Down, so that the next failing tick() logs the trouble again.
    if (state == Held)
        state = Starting;
}

void LinkRetry::tick()
{
    if (!enabled() || state == Held)
        return;
    if (hooks.isUp()) {
        up();
        return;
    }
    if (hooks.attemptPending())
        return;
    // After lost() the state is already Down, so its line is not followed by a second one.
    if (state != Down) {
        state = Down;
        hooks.log(tr("%1: not connected; trying again every %2 s").arg(what).arg(period));
    }
    hooks.attempt();
}
