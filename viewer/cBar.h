#ifndef QVOREX_CBAR_H
#define QVOREX_CBAR_H

#include "ChCoord.h"
#include "MouseC.h"

#include <QColor>
#include <QFrame>
#include <QRgb>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

class QMouseEvent;
class QPainter;
class QPaintEvent;

// The colour bar: a table of colours of one of 18 types, the display range (zmin, zmax) mapped onto it,
// and two marks the user drags to stretch the table between them. The viewer renders every pixel through
// it (colorOf, or mapValues for whole scan lines); the profile plots use a hidden one as a palette.
//
// The scale decides how a value's place in the range becomes a place in the table. Linear maps it
// straight; Square root maps the linear place w (0 at the bottom mark, 1 at the top one) to sqrt(w).
// Logarithmic maps log(v) over [low, zmax], low being zmin when it is above 0 and otherwise the
// smallest positive value of the image (setSmallestPositive; zmax / 1000 when none is known), so that
// the low limit takes the first colour and the high one the last; the logarithm comes from the value's
// binary exponent and a table of its leading mantissa bits (1/4096 of an octave), so no logarithm is
// computed per pixel. Values at or below the low end take the first colour; NaN and infinities always
// take the first colour.
class cBar : public QFrame
{
    Q_OBJECT

public:
    explicit cBar(QWidget *parent = nullptr);

    enum Scale { Linear = 0, SquareRoot = 1, Logarithmic = 2 };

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

    // Empties the table and builds the one of the given type (anything outside 1..17 gives type 0);
    // undoes any stretch, repaints and emits newScale.
    void makeColors(int type);
    // The table of a type, as makeColors builds it.
    static std::vector<QColor> tableOf(int type);

    QColor colorOf(double v) const;
    // The same colour as colorOf, as a 32-bit value, without building a QColor.
    inline QRgb rgbOf(double v) const;
    // Writes rgbOf of each of the n values: one scan line at a time for rendering.
    void mapValues(const double *v, int n, QRgb *out) const;

    // Rebuilds the cached 32-bit tables from colors; makeColors does it, anyone editing colors by hand
    // must call it too.
    void refreshTable();

    // Brings what the scale derives from the range and stretch up to date. mapValues reads it when it is
    // current (and brings it up to date itself otherwise), so a caller that maps many lines, possibly on
    // several threads, calls this once first.
    void prepareScale() const;

    // The smallest positive value of the image shown, the low end of the logarithmic scale when zmin is
    // not above 0 (0: not known). Emits newScale when the logarithmic scale is in use and it changes.
    void setSmallestPositive(double v);
    double smallestPositive() const { return positiveFloor; }
    // The low end of the logarithmic scale as it stands.
    double logLow() const;
    // The data value a mark (a table index) stands for on the scale in use.
    double markValue(int mark) const;
    // Numbered ticks along the right edge of a bar at least 80 pixels wide, and the value of a mark
    // while it is dragged.
    bool showTicks = true;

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
    void paintTicks(QPainter &p, int topRow, int bottomRow);
    void dragTo(int row);
    // Table index for a value, clamped into 0 .. count - 1; invert is applied by the table choice.
    inline int indexOf(double v) const;
    // Table index under the square-root scale, clamped into 0 .. count - 1.
    inline int sqrtIndexOf(double v) const;
    // The table index the square-root scale gives to the linear table place x (fractional, 0 .. count).
    int scaledIndex(double x) const;
    // Table index under the logarithmic scale, clamped into 0 .. count - 1.
    inline int logIndexOf(double v) const;
    static inline double fastLog2(double v);
    void updateLogTerms() const;

    double positiveFloor = 0;
    // log2 of the low end, and the table places per octave, as of the last change of range or stretch.
    mutable double logLow2 = 0;
    mutable double logScaleFactor = 0;
    mutable bool logUsable = false;
    mutable double logKey[5] = {0, 0, 0, 0, 0};   // zmin, zmax, bottomIndex, topIndex, floor they were made for

    std::vector<QRgb> rgbTable;     // colors as 32-bit values
    std::vector<QRgb> rgbTableInv;  // the same, read from the other end
    uint64_t tableGeneration = 0;   // counts rebuilds of rgbTable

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

inline int cBar::sqrtIndexOf(double v) const
{
    if (!(v - v == 0))
        return 0;
    // The same expression, in the same order, as the two-lane loop of mapValues: the place w in the
    // table (0 .. 1) by one multiplication and one addition, no division per value.
    const double k = (topIndex - bottomIndex) / (zmax - zmin) / count, b = bottomIndex / count;
    // The root is taken in single precision, four at a time there (an index out of a few hundred needs
    // no more).
    const double x = (v - zmin) * k + b;
    const double w = x > 0 ? x : 0.0;
    const float i = std::sqrt(float(w)) * float(count);
    if (!(i >= 0))
        return 0;
    if (i >= float(count - 1))
        return count - 1;
    return int(i);
}

namespace cBarDetail {
// log2(1 + m / 4096) for the 4096 values of a double's leading 12 mantissa bits.
const double *log2Mantissa();
} // namespace cBarDetail

inline double cBar::fastLog2(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int e = int((bits >> 52) & 0x7ff) - 1023;
    return double(e) + cBarDetail::log2Mantissa()[(bits >> 40) & 0xfff];
}

inline int cBar::logIndexOf(double v) const
{
    // Below or at the low end (and NaN, 0, negatives) the first colour; infinities too.
    if (!(v - v == 0) || !logUsable || !(v > 0))
        return 0;
    const double x = (fastLog2(v) - logLow2) * logScaleFactor + bottomIndex;
    if (!(x >= 0))
        return 0;
    if (x >= count)
        return count - 1;
    return int(x);
}

inline QRgb cBar::rgbOf(double v) const
{
    const std::vector<QRgb> &t = invert ? rgbTableInv : rgbTable;
    if (zmax == zmin)
        return t[0];
    if (scale == Logarithmic) {
        updateLogTerms();
        return t[size_t(logIndexOf(v))];
    }
    if (scale == SquareRoot)
        return t[size_t(sqrtIndexOf(v))];
    return t[size_t(indexOf(v))];
}

#endif
