/*
 * Stores the settings in arrays indexed by Field: one of texts, and one of numbers with two more
 * for their limits. isText and entries choose the array and the rule for a value. Setters correct
 * and compare before storing and emit changed last, so a listener that writes the same value back
 * causes no further signal.
 */
#include "DetSettings.h"

#include <algorithm>

DetSettings::DetSettings(QObject *parent)
    : QObject(parent)
{
    // The panel form's defaults.
    texts[ExpTime] = QStringLiteral("100");
    texts[ExpInterval] = QStringLiteral("0");
    texts[BaseName] = QStringLiteral("testImage");
    texts[Ext] = QStringLiteral("0000");
    mins[NumFrame] = 1;
    maxs[NumFrame] = 99999;
    values[NumFrame] = 1;
    mins[MonitorEvery] = 1;
    maxs[MonitorEvery] = 100;
    values[MonitorEvery] = 1;
    // The minimum stays 0 from the zero-initialized array.
    maxs[SaveMonitor] = 1;
}

int DetSettings::entries(Field f)
{
    switch (f) {
    case StorageMode: return 2; // HDD, MEM
    case AcqMode: return 6;
    case ImageMode: return 4;
    case OutMode: return 2;     // Integer, Float
    case BinMode: return 3;     // 1x1, 2x2, 4x4
    default: return 0;
    }
}

bool DetSettings::isText(Field f)
{
    switch (f) {
    case ExpTime:
    case ExpInterval:
    case TempImgPath:
    case ThLower:
    case ThUpper:
    case ThReference:
    case BaseName:
    case Ext:
        return true;
    default:
        return false;
    }
}

QString DetSettings::text(Field f) const
{
    return isText(f) ? texts[f] : QString::number(values[f]);
}

int DetSettings::value(Field f) const
{
    return isText(f) ? texts[f].toInt() : values[f];
}

void DetSettings::setText(Field f, const QString &v)
{
    if (!isText(f)) {
        // Text that is no number reads as 0, which selects the first entry or is clamped: NumFrame
        // becomes 1.
        setValue(f, v.toInt());
        return;
    }
    if (texts[f] == v)
        return;
    texts[f] = v;
    emit changed(f);
}

// AcqMode keeps 5 but turns 6 into -1. The inner std::max keeps std::clamp defined when the
// maximum is below the minimum.
void DetSettings::setValue(Field f, int v)
{
    if (isText(f)) {
        setText(f, QString::number(v));
        return;
    }
    // A selection outside its entries selects nothing; a number is kept within its range.
    if (entries(f) > 0)
        v = v >= 0 && v < entries(f) ? v : -1;
    else
        v = std::clamp(v, mins[f], std::max(mins[f], maxs[f]));
    if (values[f] == v)
        return;
    values[f] = v;
    emit changed(f);
}

void DetSettings::setFromText(Field f, const QString &v)
{
    if (isText(f))
        setText(f, v);
    else
        setValue(f, v.toInt());
}

void DetSettings::setRange(Field f, int min, int max)
{
    mins[f] = min;
    maxs[f] = max;
    // Storing the value again clamps it: 500 under a new maximum of 100 becomes 100 and is
    // signalled.
    setValue(f, values[f]);
}

int DetSettings::maximum(Field f) const
{
    return maxs[f];
}
