/*
 * Turns data values into colours and draws the bar that shows the mapping. The range zmin to zmax
 * is laid over the table places bottomIndex to topIndex, bent by the scale, and the resulting
 * index picks a colour from one of two cached tables, plain or reversed. Limits arrive through the
 * automatic or the typed setters, depending on autoScale, and pass through rangeUpdate, which
 * orders and announces them. Dragging a mark changes only bottomIndex and topIndex. newScale tells
 * listeners that colours may have changed; the logarithmic terms are a cache filled from const
 * methods, so prepareScale comes before mapping on several threads.
 */
#include "cBar.h"

#include "ColorMaps.h"
#include "ScaleTicks.h"

#include <QMouseEvent>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Whole pixel rows from mapped doubles, truncated toward zero; a stretched bar can map far outside the
// widget, so keep the conversion defined.
int rowOf(double v)
{
    // The negated test also catches NaN, which becomes row 0, while minus infinity and very low
    // values become -1000000000.
    if (!(v > -1e9))
        return v != v ? 0 : -1000000000;
    if (v > 1e9)
        return 1000000000;
    return int(v);
}

// Appends 256 entries, each channel starting at its first number and changing by its step. A step
// of 1 needs a start of 0 and a step of -1 a start of 255 to stay within 0 to 255: red 255, -1
// with green 0, 1 runs from (255, 0, 0) to (0, 255, 0).
void appendRun(std::vector<QColor> &c, int r0, int dr, int g0, int dg, int b0, int db)
{
    for (int i = 0; i < 256; ++i)
        c.emplace_back(r0 + dr * i, g0 + dg * i, b0 + db * i);
}

} // namespace

cBar::cBar(QWidget *parent) : QFrame(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("cBar"));
    resize(400, 300);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Raised);
    setWindowTitle(QStringLiteral("Frame"));
    // Gives the bar a table from the start, as the lookups read entry 0 even for an empty range.
    makeColors(0);
}

// ColorMaps gets the first try; if it builds the table, type becomes -1 and the switch adds
// nothing. Table lengths differ (768 entries for type 1, 512 for type 3, 256 for type 9, 384 for
// type 12), so callers must take the length from the result.
std::vector<QColor> cBar::tableOf(int type)
{
    std::vector<QColor> colors;
    if (ColorMaps::buildExtra(type, colors))
        type = -1;
    switch (type) {
    case -1:
        break;
    case 1:
        appendRun(colors, 0, 0, 0, 1, 0, 0);
        appendRun(colors, 0, 0, 255, 0, 0, 1);
        appendRun(colors, 0, 1, 255, 0, 255, 0);
        break;
    case 2:
        appendRun(colors, 0, 0, 0, 0, 0, 1);
        appendRun(colors, 0, 1, 0, 0, 255, 0);
        appendRun(colors, 255, 0, 0, 1, 255, 0);
        break;
    case 3:
        appendRun(colors, 255, -1, 0, 1, 0, 0);
        appendRun(colors, 0, 0, 255, -1, 0, 1);
        break;
    case 4:
        appendRun(colors, 255, -1, 0, 0, 0, 1);
        appendRun(colors, 0, 0, 0, 1, 255, -1);
        break;
    case 5:
        appendRun(colors, 0, 1, 255, -1, 0, 0);
        appendRun(colors, 255, -1, 0, 0, 0, 1);
        break;
    case 6:
        appendRun(colors, 0, 0, 255, -1, 0, 1);
        appendRun(colors, 0, 1, 0, 0, 255, -1);
        break;
    case 7:
        appendRun(colors, 0, 1, 0, 0, 255, -1);
        appendRun(colors, 255, -1, 0, 1, 0, 0);
        break;
    case 8:
        appendRun(colors, 0, 0, 0, 1, 255, -1);
        appendRun(colors, 0, 1, 255, -1, 0, 0);
        break;
    case 9:
        appendRun(colors, 255, -1, 0, 1, 0, 1);
        break;
    case 10:
        appendRun(colors, 0, 1, 255, -1, 0, 1);
        break;
    case 11:
        appendRun(colors, 0, 1, 0, 1, 255, -1);
        break;
    case 12:
        // dark red to orange, orange to yellow-green, yellow-green to blue
        for (int k = 0; k < 128; ++k)
            colors.emplace_back(128 + k, k, 0);
        // Carries on from (255, 127, 0): n = 255 gives (255, 128, 0) and n = 128 gives (128, 255,
        // 0).
        for (int n = 255; n >= 128; --n)
            colors.emplace_back(n, 383 - n, 0);
        for (int n = 128; n >= 1; --n)
            colors.emplace_back(n, n + 127, 256 - n);
        break;
    // 768 entries from black through red and yellow to white; each run starts with the colour the
    // one before ended on.
    default:
        appendRun(colors, 0, 1, 0, 0, 0, 0);
        appendRun(colors, 255, 0, 0, 1, 0, 0);
        appendRun(colors, 255, 0, 255, 0, 0, 1);
        break;
    }
    return colors;
}

// The top index is count, not count - 1, so that each entry gets an equal share of the range. With
// 768 entries over 0 to 1, the value 0.5 gives index 384, and 1 gives 768, which the lookup clamps
// to 767. The cached tables are rebuilt before newScale goes out, since a listener may map values
// straight away.
void cBar::makeColors(int type)
{
    colors = tableOf(type);
    count = int(colors.size());
    bottomMark = 0;
    topMark = count;
    bottomIndex = 0;
    topIndex = count;
    refreshTable();
    update();
    emit newScale();
}

void cBar::refreshTable()
{
    count = int(colors.size());
    rgbTable.resize(colors.size());
    for (size_t i = 0; i < colors.size(); ++i)
        rgbTable[i] = colors[i].rgb();
    // Reversed once here, so that inverting costs nothing per value; both tables have the same
    // length and any valid index fits either.
    rgbTableInv.assign(rgbTable.rbegin(), rgbTable.rend());
    ++tableGeneration;
}

namespace cBarDetail {

// Built on first use and shared by all bars. Entry m stands for mantissas from 1 + m / 4096 up to
// the next step, so fastLog2 rounds down slightly: 6 is 1.5 times 2 to the power 2, entry 2048
// holds about 0.585, and the result is about 2.585.
const double *log2Mantissa()
{
    static const std::vector<double> table = [] {
        std::vector<double> t(4096);
        for (int m = 0; m < 4096; ++m)
            t[size_t(m)] = std::log2(1.0 + m / 4096.0);
        return t;
    }();
    return table.data();
}

} // namespace cBarDetail

// For a range of -5 to 100 this gives 2 if the smallest positive value is 2, and 0.1 if none is
// known. A result of 0 means that the range holds nothing a logarithm can show, and the callers
// test for it.
double cBar::logLow() const
{
    if (zmin > 0)
        return zmin;
    // A floor at or above zmax would leave an empty or reversed range, so it is passed over.
    if (positiveFloor > 0 && positiveFloor < zmax)
        return positiveFloor;
    // Nothing known of the values: three decades below the top.
    return zmax > 0 ? zmax / 1000 : 0;
}

void cBar::setSmallestPositive(double v)
{
    // NaN, infinities and values not above 0 all become 0, "not known"; this also keeps NaN out of
    // the comparisons here and in updateLogTerms.
    v = std::isfinite(v) && v > 0 ? v : 0;
    if (v == positiveFloor)
        return;
    positiveFloor = v;
    if (scale == Logarithmic) {
        update();
        emit newScale();
    }
}

// Recomputes the logarithmic terms when one of their five inputs has changed. The key counts only
// while logUsable is set, so the zeros it starts with never pass for a valid result. It writes
// mutable members although it is const, which is why prepareScale should run before several
// threads map values.
void cBar::updateLogTerms() const
{
    if (logUsable && logKey[0] == zmin && logKey[1] == zmax && logKey[2] == bottomIndex && logKey[3] == topIndex
        && logKey[4] == positiveFloor)
        return;
    const double lo = logLow(), hi = zmax;
    logUsable = std::isfinite(lo) && std::isfinite(hi) && lo > 0 && hi > lo;
    if (logUsable) {
        // The same approximation at both ends, so that the low limit lands on the first colour and the
        // high one on the last.
        logLow2 = fastLog2(lo);
        const double span = fastLog2(hi) - logLow2;
        // Two different limits can share an exponent and the leading 12 mantissa bits, such as 1
        // and 1.0001; the span is then 0, and every value takes the first colour instead of
        // dividing by it.
        logUsable = span > 0;
        // Table places per octave. A range of 1 to 1024 over places 0 to 768 spans 10 octaves, so
        // the factor is 76.8, and the value 32, 5 octaves up, lands on 384.
        logScaleFactor = logUsable ? (topIndex - bottomIndex) / span : 0;
    }
    logKey[0] = zmin;
    logKey[1] = zmax;
    logKey[2] = bottomIndex;
    logKey[3] = topIndex;
    logKey[4] = positiveFloor;
}

// Works on table places rather than data values, for painting. With 256 entries, place 64 is a
// quarter of the way up, its root is a half, and the result is entry 128.
int cBar::scaledIndex(double x) const
{
    const double w = x > 0 ? x : 0.0;
    const double i = std::sqrt(w * (1.0 / count)) * count;
    if (!(i >= 0))
        return 0;
    if (i >= count)
        return count - 1;
    return int(i);
}

// The other scales work straight from the range and stretch and have nothing to prepare. Once the
// terms are usable and their inputs stay the same, updateLogTerms only reads them.
void cBar::prepareScale() const
{
    if (scale == Logarithmic)
        updateLogTerms();
}

QColor cBar::colorOf(double v) const
{
    return QColor(rgbOf(v));
}

void cBar::mapValues(const double *v, int n, QRgb *out) const
{
    const QRgb *t = invert ? rgbTableInv.data() : rgbTable.data();
    if (n <= 0)
        return;
    // An empty range would divide by zero below; like rgbOf, it gives the first entry of the
    // chosen table.
    if (zmax == zmin) {
        std::fill(out, out + n, t[0]);
        return;
    }
    if (scale == Logarithmic) {
        updateLogTerms();
        for (int k = 0; k < n; ++k)
            out[k] = t[logIndexOf(v[k])];
        return;
    }
    // The index expression of indexOf (sqrtIndexOf for the square root), evaluated in the same order so
    // that every value lands on the colour colorOf gives. Clamping x into 0 .. last before truncating
    // gives the same index as truncating and then clamping; a NaN or an infinity becomes 0 as there.
    // Indices go through a small block buffer; the arithmetic runs two values at a time.
    const bool root = scale == SquareRoot;
    const double z0 = zmin, range = zmax - zmin;
    const double span = topIndex - bottomIndex;
    const double b = bottomIndex;
    const double last = count - 1;
    const double entries = count;
    // The same factor and offset as in sqrtIndexOf. Change both together, or the values left over
    // for the scalar loop would land on other colours than their neighbours.
    const double rootK = (topIndex - bottomIndex) / (zmax - zmin) / count, rootB = bottomIndex / count;
    constexpr int Block = 512;
    alignas(16) int idx[Block];
    for (int start = 0; start < n; start += Block) {
        const int m = std::min(Block, n - start);
        const double *src = v + start;
        int i = 0;
#ifdef __SSE2__
        const __m128d vz0 = _mm_set1_pd(z0), vspan = _mm_set1_pd(span), vrange = _mm_set1_pd(range);
        const __m128d vb = _mm_set1_pd(b), vzero = _mm_setzero_pd(), vlast = _mm_set1_pd(last);
        const __m128d vk = _mm_set1_pd(rootK), vrb = _mm_set1_pd(rootB);
        if (root) {
            const __m128 fzero = _mm_setzero_ps(), flast = _mm_set1_ps(float(last)), fcount = _mm_set1_ps(float(entries));
            // Takes four values at a time and leaves up to three to the scalar loop: 1030 values
            // make blocks of 512, 512 and 6, the last one split into 4 and 2.
            for (; i + 4 <= m; i += 4) {
                const __m128d v0 = _mm_loadu_pd(src + i), v1 = _mm_loadu_pd(src + i + 2);
                // x > 0 ? x : 0 (a NaN x gives 0, as max takes its second operand then).
                const __m128d w0 = _mm_max_pd(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(v0, vz0), vk), vrb), vzero);
                const __m128d w1 = _mm_max_pd(_mm_add_pd(_mm_mul_pd(_mm_sub_pd(v1, vz0), vk), vrb), vzero);
                // Narrows the two pairs to single precision and joins them, so that one square
                // root serves four values.
                const __m128 w = _mm_movelh_ps(_mm_cvtpd_ps(w0), _mm_cvtpd_ps(w1));
                const __m128 f = _mm_mul_ps(_mm_sqrt_ps(w), fcount);
                // v - v is NaN exactly for NaN and infinities, and stays so in single precision.
                const __m128 d = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(v0, v0)), _mm_cvtpd_ps(_mm_sub_pd(v1, v1)));
                // Clamps to the table, then clears the lanes that were not finite. Without the
                // mask, plus infinity would be clamped to the last entry instead of giving index
                // 0.
                const __m128 c = _mm_and_ps(_mm_min_ps(_mm_max_ps(f, fzero), flast), _mm_cmpord_ps(d, d));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(idx + i), _mm_cvttps_epi32(c));
            }
        } else {
            for (; i + 2 <= m; i += 2) {
                const __m128d val = _mm_loadu_pd(src + i);
                const __m128d x = _mm_add_pd(_mm_div_pd(_mm_mul_pd(_mm_sub_pd(val, vz0), vspan), vrange), vb);
                // max(x, 0) takes the second operand when x is NaN; v - v is NaN exactly for NaN and
                // infinities, whose lanes the ordered compare clears to 0.
                const __m128d diff = _mm_sub_pd(val, val);
                const __m128d c = _mm_and_pd(_mm_min_pd(_mm_max_pd(x, vzero), vlast), _mm_cmpord_pd(diff, diff));
                // Stores just the two indices made here; a full 16-byte store at i = 510 would run
                // past the end of the buffer.
                _mm_storel_epi64(reinterpret_cast<__m128i *>(idx + i), _mm_cvttpd_epi32(c));
            }
        }
#endif
        // Finishes what the vector loops left over, or the whole block where SSE2 is not
        // available. For a range of 0 to 100 over 768 unstretched entries, the value 25 gives 25 *
        // 768 / 100 = 192.
        for (; i < m; ++i) {
            const double val = src[i];
            if (root) {
                idx[i] = sqrtIndexOf(val);
                continue;
            }
            const double x = (val - z0) * span / range + b;
            const double c0 = x >= 0 ? x : 0.0;
            idx[i] = val - val == 0 ? int(c0 < last ? c0 : last) : 0;
        }
        QRgb *dst = out + start;
        for (i = 0; i < m; ++i)
            dst[i] = t[idx[i]];
    }
}

// Row 0 then stands for topIndex and row height() for bottomIndex. coord does not follow a resize
// or a new stretch by itself, so run this before reading rows from it.
void cBar::updateMapping()
{
    coord.setScreenRange(0, 0, width(), height());
    coord.setDataRange(0, bottomIndex, 1, topIndex);
}

// Every setter of a limit ends here. Reversed limits are swapped, so that zmin is not above zmax
// afterwards, and newZZ passes them on as text, the maximum first, with six significant digits:
// 1234567 becomes 1.23457e+06.
void cBar::rangeUpdate()
{
    // The numbers along the bar stand for the range.
    update();
    if (zmax < zmin) {
        std::swap(zmax, zmin);
        emit newScale();
    }
    emit newZZ(QString::number(zmax, 'g', 6), QString::number(zmin, 'g', 6));
}

// Leaves the limits as they are; the flag decides which setters are obeyed from now on.
void cBar::setAutoScale(bool f)
{
    autoScale = f;
    emit newScale();
}

// Ignored unless limits are automatic. An unchanged limit returns early, which spares listeners a
// needless newScale.
void cBar::newAutoZmax(double max)
{
    if (!autoScale || max == zmax)
        return;
    zmax = max;
    rangeUpdate();
    emit newScale();
}

void cBar::newAutoZmin(double min)
{
    if (!autoScale || min == zmin)
        return;
    zmin = min;
    rangeUpdate();
    emit newScale();
}

void cBar::newInputZmax(double max)
{
    // A typed limit is refused here, but rangeUpdate still sends newZZ, so that listeners receive
    // the limits in force again.
    if (autoScale) {
        rangeUpdate();
        return;
    }
    if (max == zmax)
        return;
    zmax = max;
    rangeUpdate();
    emit newScale();
}

void cBar::newInputZmin(double min)
{
    if (autoScale) {
        rangeUpdate();
        return;
    }
    if (min == zmin)
        return;
    zmin = min;
    rangeUpdate();
    emit newScale();
}

// Both limits are assigned before rangeUpdate compares them. Going from 10..20 to 1..5 one limit
// at a time, a maximum of 5 would be swapped to give 5..10, and the minimum 1 would then leave
// 1..10.
void cBar::setRange(double min, double max)
{
    if (autoScale) {
        rangeUpdate();
        return;
    }
    if (min == zmin && max == zmax)
        return;
    zmin = min;
    zmax = max;
    rangeUpdate();
    emit newScale();
}

void cBar::setScale(int s)
{
    // An unknown number falls back to Linear, so that the lookups need to tell only three cases
    // apart.
    s = s == SquareRoot || s == Logarithmic ? s : Linear;
    if (s == scale)
        return;
    scale = s;
    update();
    emit newScale();
}

int cBar::maxCBarTypes() const
{
    return ColorMaps::Count;
}

// Sets only the flag: no repaint and no newScale come from here.
void cBar::setInvertCBar(bool f)
{
    invert = f;
}

void cBar::newCBarType(int t)
{
    makeColors(t);
}

void cBar::paintEvent(QPaintEvent *)
{
    const int w = width();
    const int h = height();
    updateMapping();
    QPainter p(this);

    // Linear, and Logarithmic whose rows are even in the logarithm of the value: the table as it is.
    if (scale != SquareRoot) {
        // One row more than an entry's height, and at least one, so that truncating the positions
        // leaves no gaps between neighbours. With many entries to a row, the one drawn last is
        // seen.
        const int n = std::max(1, rowOf(coord.toScreenLengthY(1) + 1));
        const double below = coord.toScreenY(bottomMark);
        p.fillRect(0, rowOf(below), w, rowOf(h - below), belowColor);
        for (int i = 0; i < count; ++i) {
            const QColor &c = invert ? colors[size_t(count - 1 - i)] : colors[size_t(i)];
            p.fillRect(0, rowOf(coord.toScreenY(i)), w, n, c);
        }
        // Painted after the colours so that it covers those lying above the top mark.
        p.fillRect(0, 0, w, rowOf(coord.toScreenY(topMark)), aboveColor);
    } else {
        // The bar's rows stay linear in value, so its colours show what the scale does: each row in the
        // colour its linear table place gets through the scale; beyond the marks as in Linear.
        const std::vector<QRgb> &t = invert ? rgbTableInv : rgbTable;
        for (int r = 0; r < h; ++r) {
            // Takes the place at the middle of the row rather than at its edge.
            const double x = coord.toDataY(r + 0.5);
            QColor c;
            if (x < bottomMark)
                c = belowColor;
            else if (x >= topMark)
                c = aboveColor;
            else
                c = QColor(t[size_t(scaledIndex(x))]);
            p.fillRect(0, r, w, 1, c);
        }
    }

    p.setPen(markColor);
    const int maxRow = std::max(0, h - 1);
    // A stretch can put a mark outside the bar, and unstretched the bottom mark falls on row h,
    // one below the last; clamping keeps both lines visible.
    const int t = std::clamp(rowOf(coord.toScreenY(topMark)), 0, maxRow);
    const int u = std::clamp(rowOf(coord.toScreenY(bottomMark)), 0, maxRow);
    p.drawLine(0, t, w, t);
    p.drawLine(0, u, w, u);
    // A bar too narrow for numbers beside its colours goes without them.
    if (showTicks && w >= 80)
        paintTicks(p, t, u);
}

// The reverse of the lookup: from a table index back to a value. On the square-root scale the
// index is squared first, so over 0 to 100 mark 384 of 768 is a half, then a quarter, and stands
// for 25. On the logarithmic scale a mark halfway between 1 and 1000 stands for about 31.6. Where
// the scale has no usable span, zmin is returned.
double cBar::markValue(int mark) const
{
    const double span = topIndex - bottomIndex;
    if (!(span != 0) || count <= 0)
        return zmin;
    if (scale == Logarithmic) {
        const double lo = logLow();
        if (!(lo > 0) || !(zmax > lo))
            return zmin;
        return lo * std::pow(zmax / lo, (mark - bottomIndex) / span);
    }
    double x = mark;
    if (scale == SquareRoot) {
        const double f = double(mark) / count;
        x = f * f * count;
    }
    return zmin + (x - bottomIndex) / span * (zmax - zmin);
}

void cBar::paintTicks(QPainter &p, int topRow, int bottomRow)
{
    const int w = width(), h = height();
    QFont f = p.font();
    // The lower bound also covers a font sized in pixels, for which pointSizeF gives -1.
    f.setPointSizeF(std::max(6.0, f.pointSizeF() * 0.8));
    p.setFont(f);
    const QFontMetrics fm(f);
    // Allows two text heights per tick, so that the numbers do not crowd: a bar of 300 rows with
    // text 15 high gets a limit of 10.
    const int most = std::max(3, h / (fm.height() * 2));
    const bool log = scale == Logarithmic;
    const std::vector<ScaleTick> ticks = scaleTicks(log ? logLow() : zmin, zmax, log, most);
    // Numbers on a light plate at the right edge, so that they read on any colour.
    auto label = [&](int row, const QString &text, const QColor &ink) {
        const int tw = fm.horizontalAdvance(text) + 4, th = fm.height();
        // Centred on its tick, but pushed inwards at the ends of the bar so that the first and
        // last numbers are not cut off.
        const QRect r(w - tw - 5, std::clamp(row - th / 2, 0, std::max(0, h - th)), tw, th);
        p.fillRect(r, QColor(255, 255, 255, 190));
        p.setPen(ink);
        p.drawText(r, Qt::AlignCenter, text);
    };
    const QStringList texts = scaleTickLabels(ticks);
    for (size_t i = 0; i < ticks.size(); ++i) {
        // place counts upwards from the bottom while rows count downwards: 0.25 on a bar of 300
        // rows is row 225.
        const int row = rowOf((1.0 - ticks[i].place) * h);
        p.setPen(Qt::black);
        p.drawLine(w - 4, row, w, row);
        label(row, texts[int(i)], Qt::black);
    }
    // While a mark is dragged, the value it stands for.
    if (mouse.pressed && (dragMark == 0 || dragMark == 1)) {
        const int mark = dragMark == 0 ? topMark : bottomMark;
        label(dragMark == 0 ? topRow : bottomRow, QString::number(markValue(mark), 'g', 6), QColor(0, 90, 0));
    }
}

void cBar::mousePressEvent(QMouseEvent *e)
{
    mouse.recordPress(e);
    // The bar may have been resized since the mapping was last set, and the marks must be compared
    // at their present rows.
    updateMapping();
    const int t = rowOf(coord.toScreenY(topMark));
    const int u = rowOf(coord.toScreenY(bottomMark));
    if (std::abs(double(mouse.pressY) - t) < 10)
        dragMark = 0;
    // Tested second, so the bottom mark wins where both lie within 10 rows of the pointer.
    if (std::abs(double(mouse.pressY) - u) < 10)
        dragMark = 1;
    update();
}

void cBar::mouseMoveEvent(QMouseEvent *e)
{
    mouse.recordMove(e);
    // The position was recorded just above, so the mark follows the current event; moving without
    // a pressed button changes nothing.
    if (mouse.pressed)
        dragTo(mouse.y);
    update();
}

void cBar::mouseReleaseEvent(QMouseEvent *e)
{
    mouse.recordRelease(e);
    update();
}

// Stretches the table so that the dragged mark falls on the given row while the other keeps its
// own; the marks' table indices stay the same.
void cBar::dragTo(int row)
{
    updateMapping();
    int t = rowOf(coord.toScreenY(topMark));
    int u = rowOf(coord.toScreenY(bottomMark));
    if (dragMark == 0)
        t = row;
    else if (dragMark == 1)
        u = row;
    // Both marks on one row would divide by zero below, so such a move is ignored.
    if (t == u)
        return;
    // Table places per row, negative because rows grow downwards; the next two lines extend it to
    // both edges of the bar. With 768 entries on 300 rows, dragging the top mark to row 100 gives
    // 768 / (100 - 300) = -3.84, hence topIndex 1152 and bottomIndex 0, and values in the upper
    // third of the range take the last colour.
    const double s = double(topMark - bottomMark) / (double(t) - double(u));
    topIndex = bottomMark - u * s;
    bottomIndex = bottomMark + (height() - u) * s;
    updateMapping();
    emit newScale();
}
