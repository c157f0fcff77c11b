#ifndef QVOREX_PROCESSSETTINGS_H
#define QVOREX_PROCESSSETTINGS_H

#include "ObjectOptions.h"

// The values of every processing control, taken as one copy when a run starts, so that the chain
// and the object search see one consistent set whoever runs them (the viewer, the image tool).
// The defaults are the viewer form's.
struct ProcessSettings
{
    enum class ThresholdMode {
        Value,   // "value": Th as typed
        Noise,   // "k x noise": Th = median(E) + k x 1.4826 x MAD(E)
    };
    enum class Object { Ring, Spot };

    int level = 3;                    // A. Level
    int smoothRange = 5;              // Sms. (B)
    int backGRange = 10;              // Area Min. (C)
    int smoothRange2 = 5;             // Sms. 2 (D)
    double subtractFactor = 1;        // a
    bool subtractFromSmoothed = true; // E = B - a x D
    ThresholdMode thresholdMode = ThresholdMode::Value;
    double threshold = 2;             // Th in "value" mode
    double noiseK = 5;                // k in "k x noise" mode
    Object object = Object::Ring;
    bool inSelectedBox = false;       // "near by Last Object" otherwise
    double thickness = 20;            // Object Thick.
    ObjectOptions options;            // fit and sum
};

#endif
