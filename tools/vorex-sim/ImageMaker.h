#ifndef IMAGEMAKER_H
#define IMAGEMAKER_H

#include "ImageSource.h"

#include <array>
#include <vector>

// Synthesises frames that look like the station's: a smooth background, two diffraction rings
// whose radii drift slowly from frame to frame, a bright spot, and Poisson noise.
// A frame depends only on the seed and its index, so runs are reproducible; it is made on every core,
// with the same pixels as in one pass.
class ImageMaker : public ImageSource
{
public:
    struct Params
    {
        int width = 1024;
        int height = 1024;
        PixelType type = PixelType::UShort;
        quint64 seed = 1;
        // The pixel type follows the image and out modes; otherwise it is always type.
        bool typeFromModes = false;
    };

    // Counts of a frame at this exposure time: the mean counts of the default exposure scale with
    // the exposure time, like photons arriving at a steady rate per pixel.
    static constexpr double referenceExposureMs = 100.0;

    explicit ImageMaker(const Params &params);

    // The frame at the reference exposure in the default modes.
    SimImage frame(quint64 index) override;
    SimImage frame(quint64 index, const FrameMode &mode) override;
    QString frameName(quint64 index) const override;
    // Whole counts with Poisson noise; stream picks an independent draw of the same exposure.
    std::vector<float> counts(quint64 index, double exposureMs, quint64 stream = 0) const;
    // The pixel type a mode delivers.
    PixelType typeFor(const FrameMode &mode) const;

    // Expected counts without noise, for the same frame (what the noise scatters around).
    std::vector<float> meanCounts(quint64 index) const;

    double centerX() const { return cx; }
    double centerY() const { return cy; }
    // Radius in pixels of ring 0 or 1 in the given frame.
    double ringRadius(quint64 index, int ring) const;
    double spotX() const { return sx; }
    double spotY() const { return sy; }

private:
    void meanRows(quint64 index, float *lam, int y0, int y1) const;
    void meanInto(std::vector<float> &lam, quint64 index) const;
    void countsInto(std::vector<float> &counts, quint64 index, double exposureMs, quint64 stream = 0) const;

    Params p;
    double cx = 0, cy = 0, sx = 0, sy = 0, scale = 0;
    std::vector<float> background; // smooth part, counts
    std::vector<float> radius;     // distance from the beam centre, pixels
    std::vector<float> texture;    // azimuthal intensity variation of the rings
    std::vector<float> gaussLut;   // exp(-u^2/2) for u in [-cut, cut]
    std::vector<float> normals;    // standard normal deviates for the noise
    std::vector<float> scratch[2]; // frame(): counts, kept for the next frame
    static constexpr float lutCut = 4.0f;
    static constexpr int lutSteps = 1024;
};

#endif
