#ifndef IMAGESOURCE_H
#define IMAGESOURCE_H

#include "SimImage.h"

#include <QtGlobal>

// Where the simulated detector's frames come from: synthesised or replayed from files.
class ImageSource
{
public:
    virtual ~ImageSource() = default;
    // The image of the index-th exposure since the server started. Invalid when it cannot be had.
    virtual SimImage frame(quint64 index) = 0;
};

#endif
