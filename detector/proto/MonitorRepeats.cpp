/*
 * A new image resets both count and clock, so the sixth repeat in a row is the first that can
 * return true.
 */
#include "MonitorRepeats.h"

void MonitorRepeats::start(qint64 nowMs, double periodMs)
{
    lastNew = nowMs;
    period = periodMs > 0 ? periodMs : 0;
    repeats = 0;
}

bool MonitorRepeats::image(bool same, qint64 nowMs)
{
    if (!same) {
        repeats = 0;
        lastNew = nowMs;
        return false;
    }
    ++repeats;
    return repeats > maxRepeats && double(nowMs - lastNew) >= period;
}
