#include "PictureRenderer.h"

#include "DisplaySource.h"
#include "ImgPlane.h"
#include "Parallel.h"
#include "Point3.h"
#include "ViewGeometry.h"
#include "cBar.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

void renderRows(uchar *bits, qsizetype bpl, int y0, int y1, const DisplaySource &src, const ImgPlane *mask,
                const cBar &bar)
{
    const int w = src.width;
    // Scratch space for one row, local to the call so that two threads running this function never
    // share it.
    std::vector<double> buf(static_cast<size_t>(w));
    const QRgb blue = qRgb(0, 0, 255);
    for (int y = y0; y < y1; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(bits + qsizetype(y) * bpl);
        bar.mapValues(src.row(y, buf.data()), w, line);
        if (!mask)
            continue;
        // The direct index below uses the picture's width as the mask's stride, so it is reserved
        // for rows that rowReadable accepts; other rows are looked up pixel by pixel.
        if (DisplaySource::rowReadable(mask, w, y)) {
            const double *m = mask->values.data() + size_t(y) * size_t(w);
            for (int x = 0; x < w; ++x)
                if (m[x] > 0)
                    line[x] = blue;
        } else {
            for (int x = 0; x < w; ++x)
                if (DisplaySource::planeAt(mask, x, y) > 0)
                    line[x] = blue;
        }
    }
}

} // namespace

void PictureRenderer::render(QImage &pic, const DisplaySource &src, const ImgPlane *mask, const cBar &bar)
{
    const int w = src.width > 0 ? src.width : 0;
    const int h = src.height > 0 ? src.height : 0;
    if (pic.width() != w || pic.height() != h || pic.format() != QImage::Format_RGB32)
        pic = QImage(w, h, QImage::Format_RGB32);
    if (w == 0 || h == 0 || pic.isNull())
        return;
    // A mask without a pixel (the derived planes of an image not processed yet) marks nothing.
    if (mask && (mask->width <= 0 || mask->height <= 0))
        mask = nullptr;
    // The scale's bin table is built once here, before any worker reads it.
    bar.prepareScale();
    // bits() detaches once here; the workers then write disjoint rows of the same buffer.
    uchar *bits = pic.bits();
    const qsizetype bpl = pic.bytesPerLine();
    const qint64 pixels = qint64(w) * h;
    if (pixels < (1 << 18) || h < 2) {
        renderRows(bits, bpl, 0, h, src, mask, bar);
        return;
    }
    // Bands of rows on the pool, none smaller than about 2^17 pixels.
    const int parts = int(std::min<qint64>(Parallel::threads(), std::max<qint64>(1, pixels >> 17)));
    Parallel::ranges(h, parts, [&](int y0, int y1, int) { renderRows(bits, bpl, y0, y1, src, mask, bar); });
}

void PictureRenderer::drawObject(QImage &pic, const ObjectFit &obj, const std::vector<Point3> &points)
{
    if (pic.isNull())
        return;
    QPainter p(&pic);
    p.setBrush(Qt::NoBrush);
    const QColor blue(0, 0, 255), cyan(0, 255, 255);
    const double radii[3] = {obj.r - 1, obj.r, obj.r + 1};
    const QColor colours[3] = {blue, cyan, blue};
    for (int k = 0; k < 3; ++k) {
        const double rho = radii[k];
        // Width 0 is Qt's cosmetic pen, one pixel wide under any transform.
        p.setPen(QPen(colours[k], 0));
        p.drawEllipse(QRectF(obj.x - rho, obj.y - rho, 2 * rho, 2 * rho));
    }
    // Marks: a black disc, a white one inside it, a black one inside that.
    p.setPen(Qt::NoPen);
    const struct
    {
        double off;
        int size;
        QColor colour;
    } passes[3] = {{3, 7, Qt::black}, {2, 5, Qt::white}, {1, 3, Qt::black}};
    // The passes form the outer loop, so where marks overlap, a white disc covers a neighbour's
    // large black one. For pt.x = 20 the discs start at 17, 18 and 19 with sizes 7, 5 and 3, all
    // centred on pixel 20.
    for (const auto &pass : passes) {
        p.setBrush(pass.colour);
        for (const Point3 &pt : points)
            p.drawEllipse(QRect(truncToInt(pt.x - pass.off), truncToInt(pt.y - pass.off), pass.size, pass.size));
    }
}

void PictureRenderer::greyOutside(QImage &pic, const ImgPlane &area)
{
    if (pic.isNull())
        return;
    const QRgb grey = qRgb(128, 128, 128);
    if (area.width <= 0 || area.height <= 0) {
        // Nothing summed (an image not processed yet): every pixel lies outside.
        pic.fill(grey);
        return;
    }
    const int w = pic.width();
    for (int y = 0; y < pic.height(); ++y) {
        // The line is written as 32-bit pixels, so pic needs a 32-bit format such as the one
        // render gives it.
        QRgb *line = reinterpret_cast<QRgb *>(pic.scanLine(y));
        if (DisplaySource::rowReadable(&area, w, y)) {
            const double *g = area.values.data() + size_t(y) * size_t(w);
            // Testing for not greater than 0, rather than for <= 0, greys NaN values as well.
            for (int x = 0; x < w; ++x)
                if (!(g[x] > 0))
                    line[x] = grey;
        } else {
            for (int x = 0; x < w; ++x)
                if (!(DisplaySource::planeAt(&area, x, y) > 0))
                    line[x] = grey;
        }
    }
}
