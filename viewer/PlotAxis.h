#ifndef QVOREX_PLOTAXIS_H
#define QVOREX_PLOTAXIS_H

#include <QString>

#include <vector>

// The numbered ticks along one axis of a profile or of the value view: round values (the colour bar's
// rule, 1, 2 or 5 times a power of ten apart) inside the axis's data range, far enough apart on the
// screen for their numbers, each with the view pixel it falls on and its text.
struct AxisTick
{
    double value;
    double pixel;
    QString text;
};

class PlotAxis
{
public:
    // Data d0 .. d1 maps linearly onto screen s0 .. s1 (either may run backwards, as a mirrored or
    // upward axis does); neighbouring ticks lie at least `spacing` pixels apart. With wholeNumbers only
    // whole values are kept (file numbers). Ticks come in ascending value.
    static std::vector<AxisTick> ticks(double d0, double d1, double s0, double s1, double spacing,
                                       bool wholeNumbers = false);
};

#endif
