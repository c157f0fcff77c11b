#ifndef QVOREX_IMGDATA_H
#define QVOREX_IMGDATA_H

#include "BorderSum.h"
#include "BoxChain.h"
#include "BoxFilter.h"
#include "CandidateSet.h"
#include "GroupLabeller.h"
#include "ImgPlane.h"
#include "ObjectOptions.h"
#include "Point3.h"
#include "RingFit.h"
#include "SearchRect.h"
#include "SpotFit.h"

#include <QList>
#include <QObject>

#include <cstdint>
#include <vector>

// A viewer's analysis state: the image (A) and the planes derived from it, the groups of pixels at or
// above the threshold, and the ring and spot found among them.
class ImgData : public QObject
{
    Q_OBJECT

public:
    explicit ImgData(QObject *parent = nullptr);

    ImgPlane orig;                        // A
    QList<ImgPlane *> planes;             // orig, smoothed, areaMin, smoothed2, subtracted, mask, labels, sumUpArea
    int32_t width = 0;
    int32_t height = 0;
    int32_t level = 3;                    // acceleration level 0..3
    bool subtractFromSmoothed = true;     // E from B (true) or from A (false)
    ImgPlane smoothed;                    // B
    ImgPlane areaMin;                     // C
    ImgPlane smoothed2;                   // D
    ImgPlane subtracted;                  // E
    ImgPlane mask;                        // F
    ImgPlane labels;                      // group numbers
    ImgPlane sumUpArea;                   // G
    std::vector<std::vector<Point3>> groups;
    std::vector<Point3> groupTable;

    // Object search results.
    std::vector<Point3> ringPoints;
    std::vector<Point3> spotPoints;
    ObjectFit ring{0, 0, 0, 1};
    double ringSum = 0;
    ObjectFit spot{0, 0, 0, 1};
    double spotSum = 0;
    // Whether the last search found its object: false when it had no candidate or its fit failed,
    // and its position and integral then mean nothing. A new image, before any search, has no ring
    // to report but has not failed either.
    bool ringFound = true;
    bool spotFound = true;
    // How the searches fit and integrate; set before a search.
    ObjectOptions options;
    // During a run with a detector mask: one value per pixel, non-zero where the pixel is left out of
    // the border of Sum(A-Border). Null otherwise.
    const float *excluded = nullptr;

    // Takes a new image into A and clears every derived plane and result that belongs to one image;
    // the derived planes come out at the image size and filled with 0.
    void setImage(const std::vector<double> &values, int w, int h);
    // The same for an image that arrives at full rate: A and `values` swap buffers (so the caller gets
    // the previous image's values back, to convert the next image into), and the derived planes are
    // dropped instead of written: they read 0 everywhere (as a plane of 0 x 0) until a run computes
    // them or settle() writes their zeros. Nothing image-sized is written here.
    void takeImage(std::vector<double> &values, int w, int h);
    // What the caller knows of A's values (their largest finite magnitude and whether they are whole),
    // so that the first box mean of an image need not read A for it. The fast level checks them on its
    // way; a new image forgets them.
    void setOrigFacts(const BoxFilter::Facts &facts);
    // Gives every derived plane that a new image dropped the image size, filled with 0, so that it can
    // be indexed directly; planes that a run has computed since are left alone.
    void settle();
    // Whether one of the derived planes still reads 0 because the image is new and no step has
    // computed it.
    bool dropped(const ImgPlane &p) const
    {
        return &p != &orig && width > 0 && height > 0 && !p.complete(width, height);
    }

    void boxMean(const ImgPlane &src, ImgPlane &dst, int n);
    void boxMin(const ImgPlane &src, ImgPlane &dst, int n);
    void subtract(double a);
    void threshold(double th);
    // B, C, D and E (and F when `th` is given) as the steps above give them, in one pass over the image
    // where the fast level can (see BoxChain); `ms` gets each step's share of the time. False: nothing
    // was done, take the steps one by one.
    bool boxSteps(int smooth, int areaMin, int smooth2, double a, const double *th, double ms[5]);
    void makeGroups();

    // Object search. The box and the near searches collect the candidate pixels and store the fit in
    // `ring` / `spot`; the integrations fill G and `ringSum` / `spotSum`.
    void searchRing(const SearchRect &rect);
    void searchRingNear(const ObjectFit &last, double t);
    ObjectFit fitRing(const std::vector<Point3> &cands);
    void integrateRing(double t, const ObjectFit &ring);
    void searchSpot(const SearchRect &rect);
    void searchSpotNear(const ObjectFit &last, double t);
    ObjectFit fitSpot(const std::vector<Point3> &cands);
    void integrateSpot(double t, const ObjectFit &spot);

    // The search of one processing run for a ring (ring true) or a spot: in the box (rx, ry, rw, rh) or
    // the whole image when the box is empty, or near `last` when that is followed (not inSelectedBox and
    // lastThickness > 0); then `last` and `lastThickness` take the new object and `thickness`, and the
    // object is integrated over `thickness`.
    void searchObject(bool ring, bool inSelectedBox, double rx, double ry, double rw, double rh,
                      double thickness, ObjectFit &last, double &lastThickness);

    // The candidate pixels of the last search on the current groups, in the order the fit saw them
    // (a copy made when asked for: the search itself reads the groups' lists in place).
    const std::vector<Point3> &candidates() const;

    // Bytes held for the groups between runs: their pixel lists (those in use and those kept for
    // reuse), the candidate list and the labelling's own buffers.
    size_t retainedGroupBytes() const;

signals:
    void newGroupNum(int num);

private:
    void newImage(int w, int h);
    const ImgPlane &input(const ImgPlane &p);
    void recycleGroups();
    void makeGroupTable();
    void handOutLists(int count);
    void collectInRect(const SearchRect &rect);
    // "Robust" fits only the candidate pixels that pass the box or band test themselves.
    template <typename Keep>
    void keepCandidates(Keep keep);
    // The candidates that pass keep(p) as a list of their own.
    template <typename Keep>
    void takeCandidates(Keep keep);
    void fitRingOnCandidates(const CandidateSet *more = nullptr);
    void fitSpotOnCandidates();
    ObjectFit fitRingOn(const CandidateSet &c);
    ObjectFit fitSpotOn(const CandidateSet &c);
    // The groups with a pixel p for which test(p) holds into candSet, in group order. Only pixels of
    // rows [y0, y1), and in row y of the columns columns(y, lo, hi, s0, s1) gives ([lo, hi) without
    // [s0, s1)), can pass.
    template <typename Test, typename Columns>
    void collectGroups(Test test, int y0, int y1, Columns columns);
    void rowsWithin(double cy, double outer2, int &y0, int &y1) const;
    void columnsOfBand(int y, double cx, double cy, double outer2, double inner2, int &lo, int &hi, int &s0,
                       int &s1) const;
    double integrate(double outer2, double inner2, bool band, double cx, double cy);
    int threads() const;   // every core at level 3, one otherwise
    BoxFilter::Facts *factsOf(const ImgPlane &p);

    BoxFilter box;
    BoxChain boxChain;
    // Facts of A, B, C and D as the intake and the box steps left them: a mean lies within its
    // window's values and a minimum is one of them, so each step's result has its source's facts.
    BoxFilter::Facts facts[4];
    GroupLabeller labeller;
    std::vector<double> rowSums;
    std::vector<double> rowBuffers;      // one image row per part
    std::vector<std::vector<Point3>> spareGroups;   // pixel lists kept for reuse by the next labelling
    std::vector<uint32_t> sizeSlots;     // per small group size: its count, then its next place in groupTable
    std::vector<uint32_t> largeGroups;   // indices of the groups too large to count by size
    CandidateSet candSet;                // the last search's candidates
    std::vector<Point3> cands;           // candidates picked one by one ("Robust"), which candSet then reads
    CandidateSet boxGroups;              // a "Robust" box search's groups, of which the candidates are the part inside
    mutable std::vector<Point3> shownCands;   // what candidates() gave
    mutable bool candsShown = false;
    std::vector<uint8_t> groupHit;       // per group: it takes part in the search
    bool labelsFromGroups = false;       // `labels` and `groups` come from the same labelling
    size_t labelledGroups = 0;           // how many groups it found
    uint64_t groupedPixels = 0;          // pixels in groups
    RingFit ringFitter;
    SpotFit spotFitter;
    BorderSum borderSum;
};

#endif
