#ifndef QVOREX_SCALETICKS_H
#define QVOREX_SCALETICKS_H

#include <vector>

// Numbered ticks for the colour bar on the scale in use: round values (1, 2 or 5 times a power of ten
// apart) between the two ends of a linear bar, and the decades (with 2 and 5 between them when there
// are few) of a logarithmic one. `place` runs from 0 at the bar's low end to 1 at its high end.
struct ScaleTick
{
    double value;
    double place;
};

std::vector<ScaleTick> scaleTicks(double low, double high, bool logarithmic, int most);

#endif
