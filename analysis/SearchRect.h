#ifndef QVOREX_SEARCHRECT_H
#define QVOREX_SEARCHRECT_H

// The box an object search takes its candidate groups from, in image pixels (the viewer's regionRect).
struct SearchRect
{
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
};

#endif
