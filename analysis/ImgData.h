#ifndef QVOREX_IMGDATA_H
#define QVOREX_IMGDATA_H

#include "ImgPlane.h"
#include "Point3.h"

#include <QList>
#include <QObject>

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

    // Takes a new image into A and clears every derived plane and result that belongs to one image.
    void setImage(const std::vector<double> &values, int w, int h);

    void boxMean(const ImgPlane &src, ImgPlane &dst, int n);
    void boxMin(const ImgPlane &src, ImgPlane &dst, int n);
    void subtract(double a);
    void threshold(double th);
    void makeGroups();

signals:
    void newGroupNum(int num);
};

#endif
