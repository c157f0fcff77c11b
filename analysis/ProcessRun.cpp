#include "ProcessRun.h"

#include <QElapsedTimer>

ProcessRun::Outcome ProcessRun::run(ImgData &data, const ProcessSettings &s, const SearchRect &box,
                                    ObjectTrack &ring, ObjectTrack &spot)
{
    Outcome out;
    data.subtractFromSmoothed = s.subtractFromSmoothed;
    data.level = s.level;
    data.options = s.options;
    QElapsedTimer clock;
    clock.start();
    int64_t t[7];
    t[0] = clock.elapsed();
    data.boxMean(data.orig, data.smoothed, s.smoothRange);
    t[1] = clock.elapsed();
    data.boxMin(data.smoothed, data.areaMin, s.backGRange);
    t[2] = clock.elapsed();
    data.boxMean(data.areaMin, data.smoothed2, s.smoothRange2);
    t[3] = clock.elapsed();
    data.subtract(s.subtractFactor);
    t[4] = clock.elapsed();
    out.threshold = s.thresholdMode == ProcessSettings::ThresholdMode::Noise ? noise.of(data.subtracted, s.noiseK)
                                                                             : s.threshold;
    data.threshold(out.threshold);
    t[5] = clock.elapsed();
    data.makeGroups();
    const bool findRing = s.object == ProcessSettings::Object::Ring;
    ObjectTrack &track = findRing ? ring : spot;
    data.searchObject(findRing, s.inSelectedBox, box.x, box.y, box.w, box.h, s.thickness, track.last,
                      track.thickness);
    t[6] = clock.elapsed();
    for (int i = 0; i < 6; ++i)
        out.ms[i] = t[i + 1] - t[i];
    out.ms[6] = t[6] - t[0];
    out.found = findRing ? data.ringFound : data.spotFound;
    out.object = findRing ? data.ring : data.spot;
    out.sum = findRing ? data.ringSum : data.spotSum;
    return out;
}
