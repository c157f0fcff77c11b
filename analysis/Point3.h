#ifndef QVOREX_POINT3_H
#define QVOREX_POINT3_H

// Three doubles: a pixel (x, y) with a value z, or a group-table row.
struct Point3
{
    double x = 0;
    double y = 0;
    double z = 0;
};

// A found ring or spot: centre column and row, a value and the radius, in image pixels.
struct ObjectFit
{
    double x = 0;
    double y = 0;
    double z = 0;
    double r = 0;
};

#endif
