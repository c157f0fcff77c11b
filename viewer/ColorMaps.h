#ifndef QVOREX_COLORMAPS_H
#define QVOREX_COLORMAPS_H

#include <QColor>
#include <QIcon>
#include <QString>

#include <vector>

// The colour maps beyond the bar's original thirteen: 13 grey, 14 inverted grey, and the perceptually
// uniform 15 viridis, 16 magma and 17 cividis (256 entries each, dark to light but for inverted grey).
// Also the name and swatch of every type, for the list the user picks from.
namespace ColorMaps {

constexpr int FirstExtra = 13;
constexpr int Count = 18;

// Builds the table of an extra type into colors; false (colors untouched) for any other type.
bool buildExtra(int type, std::vector<QColor> &colors);

// "0: black, red, yellow, white", ... "17: cividis", translated.
QString name(int type);

// A strip of the table from its first entry (left) to its last.
QIcon swatch(const std::vector<QColor> &colors, int width = 64, int height = 14);

} // namespace ColorMaps

#endif
