#include "ProcessRun.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

ProcessRun::Outcome ProcessRun::run(ImgData &data, const ProcessSettings &s, const SearchRect &box,
                                    ObjectTrack &ring, ObjectTrack &spot, const float *excluded)
{
    Outcome out;
    const size_t n = size_t(std::max(data.width, 0)) * size_t(std::max(data.height, 0));
    if (n == 0 || !data.orig.complete(data.width, data.height))
        excluded = nullptr;
    if (excluded) {
        maskFill.fill(data.orig.values.data(), data.width, data.height, excluded);
        // The filled values need not be whole numbers: what was known of A no longer holds.
        data.setOrigFacts(BoxFilter::Facts());
    }
    data.subtractFromSmoothed = s.subtractFromSmoothed;
    data.level = s.level;
    data.options = s.options;
    QElapsedTimer clock;
    clock.start();
    int64_t t[7];
    t[0] = clock.elapsed();
    // The box steps in one pass where they can; F too when nothing comes between E and F (a threshold
    // from E's noise, the detector mask). Each step's time is then its share of the pass.
    const bool thresholdKnown = s.thresholdMode == ProcessSettings::ThresholdMode::Value && !excluded;
    double shares[5] = {0, 0, 0, 0, 0};
    const bool together = data.boxSteps(s.smoothRange, s.backGRange, s.smoothRange2, s.subtractFactor,
                                        thresholdKnown ? &s.threshold : nullptr, shares);
    if (together) {
        // The pass's elapsed time split in the steps' shares.
        const int64_t end = clock.elapsed();
        const int steps = thresholdKnown ? 5 : 4;
        double total = 0, sum = 0;
        for (int i = 0; i < steps; ++i)
            total += shares[i];
        for (int i = 0; i < steps; ++i) {
            sum += shares[i];
            t[i + 1] = i + 1 == steps || total <= 0 ? end : t[0] + int64_t(std::llround(double(end - t[0]) * sum / total));
        }
    } else {
        data.boxMean(data.orig, data.smoothed, s.smoothRange);
        t[1] = clock.elapsed();
        data.boxMin(data.smoothed, data.areaMin, s.backGRange);
        t[2] = clock.elapsed();
        data.boxMean(data.areaMin, data.smoothed2, s.smoothRange2);
        t[3] = clock.elapsed();
        data.subtract(s.subtractFactor);
        t[4] = clock.elapsed();
    }
    double *e = data.subtracted.values.data();
    const bool masking = excluded && data.subtracted.complete(data.width, data.height)
                         && data.smoothed2.complete(data.width, data.height);
    if (masking)
        for (size_t i = 0; i < n; ++i)
            if (excluded[i] != 0)
                e[i] = std::nan("");   // left out of the noise estimate
    out.threshold = s.thresholdMode == ProcessSettings::ThresholdMode::Noise ? noise.of(data.subtracted, s.noiseK)
                                                                             : s.threshold;
    if (masking) {
        // Below the threshold, and no excess where the ring fit scores E; A - D is 0 there, so the
        // sums and the spot's centroid take nothing from these pixels.
        const double below = out.threshold > 0 ? 0 : out.threshold - 1;
        double *a = data.orig.values.data();
        const double *d = data.smoothed2.values.data();
        for (size_t i = 0; i < n; ++i)
            if (excluded[i] != 0) {
                e[i] = below;
                a[i] = d[i];
            }
    }
    data.excluded = masking ? excluded : nullptr;
    if (!(together && thresholdKnown)) {
        data.threshold(out.threshold);
        t[5] = clock.elapsed();
    }
    data.makeGroups();
    const bool findRing = s.object == ProcessSettings::Object::Ring;
    ObjectTrack &track = findRing ? ring : spot;
    data.searchObject(findRing, s.inSelectedBox, box.x, box.y, box.w, box.h, s.thickness, track.last,
                      track.thickness);
    t[6] = clock.elapsed();
    data.excluded = nullptr;
    for (int i = 0; i < 6; ++i)
        out.ms[i] = t[i + 1] - t[i];
    out.ms[6] = t[6] - t[0];
    out.found = findRing ? data.ringFound : data.spotFound;
    out.object = findRing ? data.ring : data.spot;
    out.sum = findRing ? data.ringSum : data.spotSum;
    return out;
}
