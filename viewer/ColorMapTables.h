#ifndef QVOREX_COLORMAPTABLES_H
#define QVOREX_COLORMAPTABLES_H

// Perceptually uniform colour maps (even steps of lightness, readable in grey and by most colour-blind
// viewers), 256 entries each from dark to light.
namespace ColorMapTables {

extern const unsigned char viridis[256][3];
extern const unsigned char magma[256][3];
extern const unsigned char cividis[256][3];

} // namespace ColorMapTables

#endif
