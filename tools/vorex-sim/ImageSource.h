#ifndef IMAGESOURCE_H
#define IMAGESOURCE_H

#include "SimImage.h"

#include <QtGlobal>

// How the detector was set up when a frame was exposed.
struct FrameMode
{
    double exposureMs = 100.0;    // this frame's exposure
    double prevExposureMs = -1.0; // the exposure of the frame before it; negative: there was none
    int imgMode = 0;              // 0 16-bit, 1 31-bit, 2 differential, 3 two 16-bit counters
    int outMode = 0;              // 0 integer, 1 float

    bool operator==(const FrameMode &o) const
    {
        return exposureMs == o.exposureMs && prevExposureMs == o.prevExposureMs && imgMode == o.imgMode
               && outMode == o.outMode;
    }
    bool operator!=(const FrameMode &o) const { return !(*this == o); }
};

// Where the simulated detector's frames come from: synthesised or replayed from files.
// frame() may run on a worker thread; frameName() is called from the command side meanwhile and
// must only read what never changes.
class ImageSource
{
public:
    virtual ~ImageSource() = default;
    // The image of the index-th exposure since the server started. Invalid when it cannot be had.
    virtual SimImage frame(quint64 index) = 0;
    // The same exposure made as the mode says; sources that cannot follow modes ignore them.
    virtual SimImage frame(quint64 index, const FrameMode &mode)
    {
        Q_UNUSED(mode)
        return frame(index);
    }
    // The file name the index-th image reports.
    virtual QString frameName(quint64 index) const = 0;
};

#endif
