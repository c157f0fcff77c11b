/*
 * Fills 256-entry colour tables by type number, from a formula for the greys or from a fixed byte
 * table, and supplies labels and icons. No state is shared: the caller owns the vector, which
 * buildExtra fills and swatch can then draw.
 */
#include "ColorMaps.h"

#include "ColorMapTables.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPixmap>

namespace ColorMaps {

bool buildExtra(int type, std::vector<QColor> &colors)
{
    // Still null only on paths that return early, so a new case must set it or return before the
    // shared copy loop.
    const unsigned char(*table)[3] = nullptr;
    switch (type) {
    case 13:
        colors.clear();
        for (int i = 0; i < 256; ++i)
            colors.emplace_back(i, i, i);
        return true;
    case 14:
        colors.clear();
        for (int i = 0; i < 256; ++i)
            colors.emplace_back(255 - i, 255 - i, 255 - i);
        return true;
    case 15:
        table = ColorMapTables::viridis;
        break;
    case 16:
        table = ColorMapTables::magma;
        break;
    case 17:
        table = ColorMapTables::cividis;
        break;
    default:
        return false;
    }
    colors.clear();
    for (int i = 0; i < 256; ++i)
        colors.emplace_back(table[i][0], table[i][1], table[i][2]);
    return true;
}

QString name(int type)
{
    // Indexed by type, so the order must follow the type numbers. The macro only marks the text;
    // translate() below looks it up under the same context.
    static const char *const names[Count] = {
        QT_TRANSLATE_NOOP("ColorMaps", "black, red, yellow, white"),
        QT_TRANSLATE_NOOP("ColorMaps", "black, green, cyan, white"),
        QT_TRANSLATE_NOOP("ColorMaps", "black, blue, magenta, white"),
        QT_TRANSLATE_NOOP("ColorMaps", "red, green, blue"),
        QT_TRANSLATE_NOOP("ColorMaps", "red, blue, green"),
        QT_TRANSLATE_NOOP("ColorMaps", "green, red, blue"),
        QT_TRANSLATE_NOOP("ColorMaps", "green, blue, red"),
        QT_TRANSLATE_NOOP("ColorMaps", "blue, red, green"),
        QT_TRANSLATE_NOOP("ColorMaps", "blue, green, red"),
        QT_TRANSLATE_NOOP("ColorMaps", "red to cyan"),
        QT_TRANSLATE_NOOP("ColorMaps", "green to magenta"),
        QT_TRANSLATE_NOOP("ColorMaps", "blue to yellow"),
        QT_TRANSLATE_NOOP("ColorMaps", "dark red, orange, blue"),
        QT_TRANSLATE_NOOP("ColorMaps", "grey"),
        QT_TRANSLATE_NOOP("ColorMaps", "inverted grey"),
        QT_TRANSLATE_NOOP("ColorMaps", "viridis"),
        QT_TRANSLATE_NOOP("ColorMaps", "magma"),
        QT_TRANSLATE_NOOP("ColorMaps", "cividis"),
    };
    if (type < 0 || type >= Count)
        return QString();
    // The number goes in first, so a percent sign in a translation is not taken for a placeholder.
    return QStringLiteral("%1: %2").arg(type).arg(QCoreApplication::translate("ColorMaps", names[type]));
}

QIcon swatch(const std::vector<QColor> &colors, int width, int height)
{
    QPixmap pm(width, height);
    pm.fill(Qt::black);
    if (!colors.empty()) {
        QPainter p(&pm);
        const int n = int(colors.size());
        // Scales columns to entries: with 256 colours and width 64, column 1 takes entry 4 and
        // column 63 entry 252.
        for (int x = 0; x < width; ++x)
            p.fillRect(x, 0, 1, height, colors[size_t(std::min(n - 1, x * n / width))]);
    }
    return QIcon(pm);
}

} // namespace ColorMaps
