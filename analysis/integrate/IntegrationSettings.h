#ifndef QVOREX_INTEGRATIONSETTINGS_H
#define QVOREX_INTEGRATIONSETTINGS_H

#include "IntegrationOptions.h"

#include <QString>
#include <QStringList>

#include <functional>

// The integration's configuration keys and what every viewer starts with:
//   PONI_FILE       geometry file (none: no pattern until one is loaded)
//   MASK_FILE, DARK_FILE, FLAT_FILE   correction images (.img, .npy or TIFF)
//   SOLID_ANGLE     1 (default) or 0
//   POLARIZATION    factor -1 ... 1; absent: no polarization correction
//   PATTERN_BINS    number of bins (1000)
//   PATTERN_UNIT    2th_deg (default), q_nm^-1, q_A^-1 or r_mm
//   PATTERN_SPLIT   bbox (default) or none
//   SAVE_PATTERNS   1: NAME.xy beside every saved image; 0 (default)
//   CALIBRANT       rings drawn over the pattern: a calibrant's name or a file of d-spacings
struct IntegrationSettings
{
    QString poniFile;
    QString maskFile;
    QString darkFile;
    QString flatFile;
    IntegrationOptions options;
    bool savePatterns = false;
    QString calibrant;

    // Reads the keys through `value(key, default)`; values that make no sense keep the default and
    // are listed in `problems`.
    static IntegrationSettings fromConfig(const std::function<QString(const QString &, const QString &)> &value,
                                          QStringList *problems);

    // What viewers made from now on start with (set once at start-up from the configuration).
    static void setDefaults(const IntegrationSettings &settings);
    static IntegrationSettings defaults();
};

#endif
