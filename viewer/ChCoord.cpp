/*
 * Stores the two sets of corners that the inline conversions read afresh on every call.
 */
#include "ChCoord.h"

ChCoord::ChCoord(QObject *parent) : QObject(parent) {}

void ChCoord::setScreenRange(double x0, double y0, double x1, double y1)
{
    sx0 = x0;
    sy0 = y0;
    sx1 = x1;
    sy1 = y1;
}

void ChCoord::setDataRange(double x0, double y0, double x1, double y1)
{
    dx0 = x0;
    dy0 = y0;
    dx1 = x1;
    dy1 = y1;
}
