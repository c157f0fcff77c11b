#ifndef QVOREX_MONITORREPEATS_H
#define QVOREX_MONITORREPEATS_H

#include <QtGlobal>

// Repeats of the same image while monitoring. Polls come at most a second apart, so with long
// exposures the same image is fetched several times before the detector can have a newer one;
// those repeats are expected. Monitoring is restarted only when more than five repeats came in a
// row and the exposure time plus interval has passed since the last new image without another.
class MonitorRepeats
{
public:
    static constexpr int maxRepeats = 5;

    // Monitoring (re)started at nowMs with exposures every periodMs (exposure time plus interval).
    void start(qint64 nowMs, double periodMs);
    // An image arrived at nowMs; same: it carries the creation time of the image before it.
    // True when monitoring is to be restarted.
    bool image(bool same, qint64 nowMs);
    int count() const { return repeats; }

private:
    qint64 lastNew = 0;
    double period = 0;
    int repeats = 0;
};

#endif
