#ifndef QVOREX_ANALYSISSETTINGS_H
#define QVOREX_ANALYSISSETTINGS_H

#include "BoxFilter.h"
#include "Point3.h"
#include "SearchRect.h"

#include <cstdint>

// The processing controls' values for one analysis run, taken when the run starts: a run never reads
// the controls themselves, so that it can run while they change.
struct AnalysisSettings
{
    int level = 3;
    bool subtractFromSmoothed = true;
    int smoothRange = 5;
    int backGRange = 10;
    int smoothRange2 = 5;
    double subtractFactor = 1;
    double threshold = 2;
    bool findRing = true;            // a ring, else a spot
    bool inSelectedBox = false;
    double thickness = 20;
    SearchRect box;                  // the statistics region; empty: the whole image
    ObjectFit last{0, 0, 0, 1};      // the previous object of the type searched
    double lastThickness = -1;       // its thickness; <= 0: none to follow
    BoxFilter::Facts origFacts;      // what the intake knows of A
};

// What a run leaves besides the analysis state: the object it followed next time, and the
// milliseconds of each step (B, C, D, E, F, groups and object) and of the whole run.
struct AnalysisOutcome
{
    uint64_t image = 0;              // the number of the image analysed
    bool completed = false;          // false: given up (the worker is going away)
    bool findRing = true;
    ObjectFit last{0, 0, 0, 1};
    double lastThickness = -1;
    int64_t stepMs[6] = {0, 0, 0, 0, 0, 0};
    int64_t totalMs = 0;
};

#endif
