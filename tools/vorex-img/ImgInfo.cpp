/*
 * Builds the text for one already loaded image: header lines from ImgExport first, then geometry,
 * then pixel statistics. The extremes come from pixelValuesInto, which also fills the caller's
 * vector. One pass over that vector then gives the mean and the NaN count.
 */
#include "ImgInfo.h"

#include "ImgExport.h"
#include "RawImg.h"

#include <QStringList>

#include <cmath>

QString ImgInfo::describe(const RawImg &img, std::vector<double> &scratch)
{
    double min = 0, max = 0;
    img.pixelValuesInto(scratch, min, max);
    // NaN pixels (possible in float images) are counted apart; the mean is that of the others.
    double sum = 0;
    int64_t numbers = 0;
    for (const double v : scratch) {
        if (!std::isnan(v)) {
            sum += v;
            ++numbers;
        }
    }
    // Whatever the loop did not count as a number is a NaN, so no second counter is needed.
    const int64_t nans = int64_t(scratch.size()) - numbers;
    // Ten significant digits show every 32-bit integer exactly, nine every float.
    const int digits = img.integerPixels() ? 10 : 9;
    const auto number = [](double v, int d) {
        return std::isnan(v) ? QStringLiteral("nan") : QString::number(v, 'g', d);
    };

    QStringList lines = ImgExport::headerLines(img);
    lines << QStringLiteral("width=%1").arg(img.width) << QStringLiteral("height=%1").arg(img.height)
          << QStringLiteral("pixel_type=%1").arg(img.dataType)
          << QStringLiteral("header_length=%1").arg(img.headerBytes);
    // Without a single number the extremes say nothing, so they read nan; the same test on the
    // mean avoids dividing by zero.
    if (numbers > 0)
        lines << QStringLiteral("min=%1").arg(number(min, digits)) << QStringLiteral("max=%1").arg(number(max, digits));
    else
        lines << QStringLiteral("min=nan") << QStringLiteral("max=nan");
    lines << QStringLiteral("mean=%1").arg(numbers > 0 ? number(sum / double(numbers), 10) : QStringLiteral("nan"));
    if (nans > 0)
        lines << QStringLiteral("nan_pixels=%1").arg(nans);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}
