#ifndef QVOREX_STATIONDEFAULTS_H
#define QVOREX_STATIONDEFAULTS_H

#include "ObjectOptions.h"
#include "ProcessSettings.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <limits>

// What a station's configuration file makes the viewers' defaults for the analysis choices, each
// from a key of its own:
//   OBJECT_FIT      3POINTS | ROBUST       the fit ("3 points")
//   THRESHOLD_MODE  VALUE | NOISE          the threshold ("value")
//   NOISE_K         a number               k of "k x noise" (5)
//   SUM_KIND        A-D | A-BORDER         the integral ("Sum(A-D)")
//   SATURATION_VALUE a number              pixels at or above it are saturated (the type's maximum)
// Values are taken in any case; a value that is not one of these leaves the default and is reported.
struct StationDefaults
{
    ObjectOptions::Fit fit = ObjectOptions::Fit::ThreePoints;
    ObjectOptions::Sum sum = ObjectOptions::Sum::AMinusD;
    ProcessSettings::ThresholdMode thresholdMode = ProcessSettings::ThresholdMode::Value;
    double noiseK = 5;
    double saturation = std::numeric_limits<double>::quiet_NaN();   // NaN: the pixel type's maximum

    // value(KEY) gives the file's value, or an empty text when it has none.
    static StationDefaults fromKeys(const std::function<QString(const QString &)> &value, QStringList *problems);
};

#endif
