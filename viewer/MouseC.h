#ifndef QVOREX_MOUSEC_H
#define QVOREX_MOUSEC_H

#include <QObject>

class QMouseEvent;

// The mouse record a drawing surface fills from its own events and hands to whoever answers them.
// Positions are widget pixels, rounded to the nearest whole pixel with halves going upward.
class MouseC : public QObject
{
public:
    explicit MouseC(QObject *parent = nullptr);

    int x = 0, y = 0;                 // pointer position (move)
    int pressX = 0, pressY = 0;       // last press
    int releaseX = 0, releaseY = 0;   // last release
    bool pressed = false;             // a button is held
    int button = 0;                   // the event's button (left 1, right 2)
    int modifiers = 0;                // the event's keyboard modifier flags

    // Whole-pixel position from an event coordinate: nearest, halves upward.
    static int roundPos(double v);

    // Update rules shared by every surface that keeps a MouseC.
    void recordMove(const QMouseEvent *e);
    void recordPress(const QMouseEvent *e);
    void recordRelease(const QMouseEvent *e);
};

#endif
