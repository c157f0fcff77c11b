#ifndef QVOREX_NOISETHRESHOLD_H
#define QVOREX_NOISETHRESHOLD_H

#include "ImgPlane.h"

#include <vector>

// The threshold "k x noise": median(E) + k x 1.4826 x MAD(E), the median absolute deviation scaled
// to the standard deviation of normal noise. Robust against the rings and spots themselves, which
// cover a minority of the pixels, and against a background estimate that lies under the true one.
class NoiseThreshold
{
public:
    // Th for the plane E (its finite values; 0 when there is none). Large planes are read on an even
    // grid of about a million pixels, which gives the same result on every run.
    double of(const ImgPlane &e, double k);

    static constexpr double MadToSigma = 1.4826;
    static constexpr size_t MaxSamples = size_t(1) << 20;

private:
    std::vector<double> work;
};

#endif
