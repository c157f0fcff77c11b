#ifndef QVOREX_IMAGEHISTOGRAM_H
#define QVOREX_IMAGEHISTOGRAM_H

#include <cstddef>
#include <cstdint>
#include <vector>

// How an image's pixel values are spread: counts in bins of equal width over the range of its finite
// values, or, for the logarithmic scale, of equal width in log(value) over its positive finite values
// (zeros of the gaps between modules and masked pixels, set to NaN, have no place on that scale and are
// left out, as the scale's range leaves them out). NaN and infinities are never counted.
//
// A value falls in bin k when edges[k] <= value < edges[k + 1]; the last bin also holds the top edge, so
// every value counted lies in exactly one bin whatever the rounding of the edges. Large images are
// counted on several threads; the counts do not depend on how many.
class ImageHistogram
{
public:
    ImageHistogram() = default;

    // Counts n values into `bins` bins (at least 1).
    static ImageHistogram of(const double *v, size_t n, int bins, bool logarithmic);

    bool logarithmic() const { return log; }
    // bins + 1 edges, ascending; empty when no value was counted.
    const std::vector<double> &edges() const { return edgeValues; }
    const std::vector<int64_t> &counts() const { return binCounts; }
    // Values not counted: NaN, infinities and, on the logarithmic scale, values that are not positive.
    int64_t leftOut() const { return notCounted; }
    bool empty() const { return binCounts.empty(); }
    int64_t largestCount() const;
    // The bin holding v, or -1 outside the edges (and for NaN).
    int binOf(double v) const;

private:
    // The first guess of v's bin from its place between the ends; binOf corrects it against the edges.
    int guess(double v) const;

    bool log = false;
    std::vector<double> edgeValues;
    std::vector<int64_t> binCounts;
    int64_t notCounted = 0;
    double low = 0;          // first edge, as log2 on the logarithmic scale
    double perBin = 0;       // bins per unit of value (per octave on the logarithmic scale)
    bool fineLog = false;    // bins too fine for the quick logarithm of the first guess
};

#endif
