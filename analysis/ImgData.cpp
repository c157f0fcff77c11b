#include "ImgData.h"

// Thin stand-in until the pipeline exists.
void ImgPlane::resize(int w, int h)
{
    width = w;
    height = h;
    count = w * h;
    values.assign(size_t(count), 0.0);
}

ImgData::ImgData(QObject *parent) : QObject(parent)
{
    planes = {&orig, &smoothed, &areaMin, &smoothed2, &subtracted, &mask, &labels, &sumUpArea};
}
void ImgData::setImage(const std::vector<double> &, int, int) {}
void ImgData::boxMean(const ImgPlane &, ImgPlane &, int) {}
void ImgData::boxMin(const ImgPlane &, ImgPlane &, int) {}
void ImgData::subtract(double) {}
void ImgData::threshold(double) {}
void ImgData::makeGroups() {}
