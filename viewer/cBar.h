#ifndef QVOREX_CBAR_H
#define QVOREX_CBAR_H

#include "ChCoord.h"
#include "MouseC.h"

#include <QColor>
#include <QFrame>
#include <QRgb>
#include <QString>

#include <vector>

class QMouseEvent;
class QPaintEvent;

// The colour bar: a table of colours of one of 13 types, the display range (zmin, zmax) mapped onto it,
// and two marks the user drags to stretch the table between them. The viewer renders every pixel through
// it (colorOf, or mapValues for whole scan lines); the profile plots use a hidden one as a palette.
//
// The scale decides how a value's place in the range becomes a place in the table. Linear maps it
// straight; Square root and Logarithmic map the linear place w (0 at the bottom mark, 1 at the top one)
// to sqrt(w) or log(1 + k w) / log(1 + k), k being the table's value span in counts but at least 1000
// (so at least three decades show for small ranges). Those two go through a table of ScaleBins places:
// a value takes the colour of the start of its bin, so no logarithm is taken per pixel. Values at or
// below the low end take the first colour; NaN and infinities always take the first colour.
class cBar : public QFrame
{
    Q_OBJECT

public:
    explicit cBar(QWidget *parent = nullptr);

    enum Scale { Linear = 0, SquareRoot = 1, Logarithmic = 2 };
    static constexpr int ScaleBins = 65536;

    std::vector<QColor> colors;     // index 0 at the bottom of the bar
    int count = 0;                  // entries in colors
    double zmin = 0;                // value mapped to bottomIndex
    double zmax = 1.0;              // value mapped to topIndex
    double topIndex = 0;            // table index (fractional) at the top edge of the bar
    double bottomIndex = 0;         // ... and at the bottom edge
    int topMark = 0;                // table index of the top range mark
    int bottomMark = 0;             // ... and of the bottom one
    bool autoScale = false;         // limits come from newAutoZmax/newAutoZmin, typed ones are ignored
    bool invert = false;            // read the table from the other end
    int dragMark = 2;               // 0 top, 1 bottom, 2 none grabbed yet
    QColor aboveColor{255, 255, 255};
    QColor belowColor{0, 0, 0};
    QColor markColor{150, 255, 150};
    int scale = Linear;             // Scale
    MouseC mouse;                   // filled from the bar's own mouse events
    ChCoord coord;                  // bar geometry: screen rows against table indices

    // Empties the table and builds the one of the given type (anything outside 1..12 gives type 0);
    // undoes any stretch, repaints and emits newScale.
    void makeColors(int type);

    QColor colorOf(double v) const;
    // The same colour as colorOf, as a 32-bit value, without building a QColor.
    inline QRgb rgbOf(double v) const;
    // Writes rgbOf of each of the n values: one scan line at a time for rendering.
    void mapValues(const double *v, int n, QRgb *out) const;

    // Rebuilds the cached 32-bit tables from colors; makeColors does it, anyone editing colors by hand
    // must call it too.
    void refreshTable();

    // Brings the scale's bin table up to date with the range, stretch, colours and scale. mapValues
    // reads it when it is current (and computes each bin's colour itself otherwise), so a caller that
    // maps many lines, possibly on several threads, calls this once first.
    void prepareScale() const;

    // Sets the mapping from the current size and stretch, as painting and dragging use it.
    void updateMapping();

signals:
    void newZZ(QString max, QString min);
    void newScale();

public slots:
    void setAutoScale(bool f);
    void newAutoZmax(double max);
    void newAutoZmin(double min);
    void newInputZmax(double max);
    void newInputZmin(double min);
    Q_INVOKABLE int maxCBarTypes() const;
    void setInvertCBar(bool f);
    void newCBarType(int t);
    // A new image's range, both limits at once: setting them one after the other would swap them
    // against the previous image's limits whenever the new range lies wholly above or below it.
    void setRange(double min, double max);
    void setScale(int s);

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void rangeUpdate();
    void dragTo(int row);
    // Table index for a value, clamped into 0 .. count - 1; invert is applied by the table choice.
    inline int indexOf(double v) const;
    // For Square root and Logarithmic: the bin of a value, clamped into 0 .. ScaleBins - 1.
    inline int binOf(double v) const;
    // The colour of a bin, computed from the scale's function (what the bin table holds).
    QRgb binColour(int bin) const;
    // The table index the scale gives to the linear table place x (fractional, 0 .. count).
    int scaledIndex(double x) const;
    double logSpan() const;
    bool binTableCurrent() const;

    std::vector<QRgb> rgbTable;     // colors as 32-bit values
    std::vector<QRgb> rgbTableInv;  // the same, read from the other end
    uint64_t tableGeneration = 0;   // counts rebuilds of rgbTable

    // The bin table and what it was built for.
    struct BinKey
    {
        int scale = Linear;
        double logSpan = 0;
        bool invert = false;
        uint64_t generation = 0;
        bool operator==(const BinKey &o) const
        {
            return scale == o.scale && logSpan == o.logSpan && invert == o.invert && generation == o.generation;
        }
    };
    BinKey currentKey() const;
    mutable std::vector<QRgb> binTable;
    mutable BinKey binKey;
    mutable bool binValid = false;
};

inline int cBar::indexOf(double v) const
{
    if (!(v - v == 0))
        return 0;
    const double x = (v - zmin) * (topIndex - bottomIndex) / (zmax - zmin) + bottomIndex;
    // Clamp before converting so that NaN and values beyond int stay defined: a NaN counts as below
    // the range (index 0), like any x < 0.
    if (!(x >= 0))
        return 0;
    if (x >= count)
        return count - 1;
    return int(x);
}

inline int cBar::binOf(double v) const
{
    if (!(v - v == 0))
        return 0;
    const double k = double(ScaleBins) / count;
    const double x = (v - zmin) * ((topIndex - bottomIndex) * k) / (zmax - zmin) + bottomIndex * k;
    if (!(x >= 0))
        return 0;
    if (x >= ScaleBins - 1)
        return ScaleBins - 1;
    return int(x);
}

inline QRgb cBar::rgbOf(double v) const
{
    const std::vector<QRgb> &t = invert ? rgbTableInv : rgbTable;
    if (zmax == zmin)
        return t[0];
    if (scale != Linear)
        return binColour(binOf(v));
    return t[size_t(indexOf(v))];
}

#endif
