#ifndef VOREXIMG_IMGINFO_H
#define VOREXIMG_IMGINFO_H

#include <QString>

#include <cstdint>
#include <vector>

class RawImg;

// The description of one image that "vorex-img info" prints: its header items, its geometry and
// the minimum, maximum and mean of its pixels.
class ImgInfo
{
public:
    // The text for a whole image (ImgExport::check passed), ended by a line feed. `scratch` holds the
    // pixel values; a caller describing many files passes the same vector each time.
    static QString describe(const RawImg &img, std::vector<double> &scratch);
};

#endif
