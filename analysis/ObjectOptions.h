#ifndef QVOREX_OBJECTOPTIONS_H
#define QVOREX_OBJECTOPTIONS_H

// How an object search fits what it found and what its integral subtracts. The defaults are the
// viewer's original behaviour: a circle through three characteristic pixels (the two mutually
// farthest pixels for a spot) and the sum of A - D.
struct ObjectOptions
{
    enum class Fit {
        ThreePoints,   // "3 points"
        Robust,        // "Robust": consensus of circles and a robust refinement; a spot's centroid
    };
    enum class Sum {
        AMinusD,       // "Sum(A-D)"
        AMinusBorder,  // "Sum(A-Border)": A minus the median of A just around the band or disk
    };
    Fit fit = Fit::ThreePoints;
    Sum sum = Sum::AMinusD;
};

#endif
