#ifndef QVOREX_PROCESSRUN_H
#define QVOREX_PROCESSRUN_H

#include "ImgData.h"
#include "MaskFill.h"
#include "NoiseThreshold.h"
#include "ProcessSettings.h"
#include "SearchRect.h"

#include <cstdint>

// The object followed from image to image by "near by Last Object": the last one found and the
// thickness it was searched with (-1: start again from the box or the whole image).
struct ObjectTrack
{
    ObjectFit last{0, 0, 0, 1};
    double thickness = -1;
};

// One processing run on an image already taken into an ImgData: the chain B to F, the groups, and the
// search for the chosen object in the box (the whole image when the box is empty) or near the
// tracked object, with its integral.
class ProcessRun
{
public:
    struct Outcome
    {
        int64_t ms[7] = {0, 0, 0, 0, 0, 0, 0};   // B, C, D, E, F, groups + search, whole run
        double threshold = 0;                    // Th used
        bool found = false;
        ObjectFit object;
        double sum = 0;
    };

    // `excluded`: null, or one value per pixel of the image, non-zero where the pixel takes no part
    // (a detector mask): such pixels are never foreground, candidates or group members, add nothing
    // to the sums, and do not pull the smoothing and background of their neighbours. A is changed
    // there (to its neighbours' values, then to D).
    Outcome run(ImgData &data, const ProcessSettings &s, const SearchRect &box, ObjectTrack &ring,
                ObjectTrack &spot, const float *excluded = nullptr);

private:
    NoiseThreshold noise;
    MaskFill maskFill;
};

#endif
