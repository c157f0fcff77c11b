#ifndef QVOREX_SCALETICKS_H
#define QVOREX_SCALETICKS_H

#include <QStringList>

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

// The numbers written at the ticks, all in one notation so that they read as one scale: plain
// numbers ("8000", "10000", "12000") while every value lies between 1e-4 and 1e6, powers of ten
// ("1e+06", "5e+06") otherwise; as few digits as tell the values apart exactly.
QStringList scaleTickLabels(const std::vector<ScaleTick> &ticks);

#endif
