#ifndef QVOREX_CHCOORD_H
#define QVOREX_CHCOORD_H

#include <QObject>

// Linear mapping between a data rectangle and a screen rectangle. Both rectangles are given by two
// opposite corners in any order (a reversed range mirrors the axis); nothing is normalised or rounded.
// The y axis is flipped: data y0 lands on screen y1 and data y1 on screen y0, so with screen y1 below
// screen y0 a plot's y axis points up. Callers needing whole pixels truncate toward zero themselves.
class ChCoord : public QObject
{
public:
    explicit ChCoord(QObject *parent = nullptr);

    void setScreenRange(double x0, double y0, double x1, double y1);
    void setDataRange(double x0, double y0, double x1, double y1);

    double toScreenX(double x) const { return sx0 + (x - dx0) * (sx1 - sx0) / (dx1 - dx0); }
    double toScreenY(double y) const { return sy1 - (y - dy0) * (sy1 - sy0) / (dy1 - dy0); }
    double toDataX(double sx) const { return dx0 + (sx - sx0) * (dx1 - dx0) / (sx1 - sx0); }
    double toDataY(double sy) const { return dy0 + (sy1 - sy) * (dy1 - dy0) / (sy1 - sy0); }
    double toScreenLengthY(double d) const { return (sy1 - sy0) / (dy1 - dy0) * d; }

    double screenX0() const { return sx0; }
    double screenY0() const { return sy0; }
    double screenX1() const { return sx1; }
    double screenY1() const { return sy1; }
    double dataX0() const { return dx0; }
    double dataY0() const { return dy0; }
    double dataX1() const { return dx1; }
    double dataY1() const { return dy1; }

    // Number of text rows a plot divides its height into for labels.
    int labelRows = 10;

private:
    double sx0 = 0, sy0 = 0, sx1 = 0, sy1 = 0;
    double dx0 = 0, dy0 = 0, dx1 = 0, dy1 = 0;
};

#endif
