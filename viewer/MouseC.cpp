/*
 * Copies Qt mouse events into plain integers: each record method overwrites its own position pair,
 * while button and modifiers are shared and so describe the latest recorded event of whatever
 * kind.
 */
#include "MouseC.h"

#include <QMouseEvent>

#include <cmath>

MouseC::MouseC(QObject *parent) : QObject(parent) {}

int MouseC::roundPos(double v)
{
    // Event positions are small, but a bogus one must not overflow the int.
    const double r = std::floor(v + 0.5);
    // Negated so that NaN, which fails the comparison, also takes this branch instead of reaching
    // the int conversion.
    if (!(r > -1e9))
        return -1000000000;
    if (r > 1e9)
        return 1000000000;
    return int(r);
}

void MouseC::recordMove(const QMouseEvent *e)
{
    x = roundPos(e->localPos().x());
    y = roundPos(e->localPos().y());
    button = int(e->button());
    modifiers = int(e->modifiers());
}

void MouseC::recordPress(const QMouseEvent *e)
{
    pressX = roundPos(e->localPos().x());
    pressY = roundPos(e->localPos().y());
    pressed = true;
    button = int(e->button());
    modifiers = int(e->modifiers());
}

void MouseC::recordRelease(const QMouseEvent *e)
{
    releaseX = roundPos(e->localPos().x());
    releaseY = roundPos(e->localPos().y());
    pressed = false;
    button = int(e->button());
    modifiers = int(e->modifiers());
}
