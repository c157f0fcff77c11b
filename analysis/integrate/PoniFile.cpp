/*
 * Reads a detector geometry from "Key: value" text and writes it back in the same form. read()
 * loads the file and hands its text to parse(), which collects the lines in a map, checks version
 * and detector, then takes the pixel sizes, position, rotations and wavelength. Both work on a
 * temporary object and copy it over at the end, so a failure leaves the geometry as it was.
 * Detector settings outside the supported set are refused rather than ignored.
 */
#include "PoniFile.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>

#include <cmath>

namespace {

// A number from the file, in the C locale whatever the user's locale is.
bool toNumber(const QString &text, double *value)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

// An absent detector line gives an empty name and counts as plain, so files without one are
// accepted.
bool isPlainDetector(const QString &name)
{
    // The generic detector, as the calibration programs spell it.
    const QString n = name.trimmed().toLower();
    return n.isEmpty() || n == QLatin1String("detector");
}

} // namespace

bool PoniFile::read(const QString &filePath, QString *error)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open %1: %2").arg(filePath, file.errorString());
        return false;
    }
    // A geometry file is a few hundred bytes; anything far larger is not one.
    const QByteArray text = file.read(1 << 20);
    PoniFile parsed;
    if (!parsed.parse(text, error))
        return false;
    // The path must be set after parse(), which replaces the whole object and would wipe it.
    parsed.path = filePath;
    *this = parsed;
    return true;
}

bool PoniFile::parse(const QByteArray &text, QString *error)
{
    // "Key: value" lines, keys in any case; '#' starts a comment line.
    QMap<QString, QString> items;
    const QList<QByteArray> lines = text.split('\n');
    for (const QByteArray &raw : lines) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // The first colon splits the line, so the value may hold more of them: the JSON after
        // "Detector_config:" stays in one piece.
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0)
            continue;
        // insert() replaces an earlier value, so when a key occurs more than once the last line
        // wins.
        items.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }

    PoniFile p;
    // A file without a version line is taken as version 1.
    const QString versionText = items.value(QStringLiteral("poni_version"), QStringLiteral("1"));
    double versionNumber = 0;
    if (!toNumber(versionText, &versionNumber) || (versionNumber != 1 && versionNumber != 2 && versionNumber != 2.1)) {
        *error = QStringLiteral("PONI version \"%1\" is not supported (1 and 2 are)").arg(versionText);
        return false;
    }
    // 2.1 is cut to 2, so both are handled by the same branch below.
    p.version = int(versionNumber);

    const QString detector = items.value(QStringLiteral("detector"));
    if (!isPlainDetector(detector)) {
        *error = QStringLiteral("the detector \"%1\" is not supported: only a plain detector described by its "
                                "pixel sizes (Detector) is")
                     .arg(detector);
        return false;
    }
    const QString spline = items.value(QStringLiteral("splinefile"));
    if (!spline.isEmpty() && spline.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
        *error = QStringLiteral("a distortion spline (%1) is not supported").arg(spline);
        return false;
    }

    // Version 1 gives the pixel sizes on lines of their own; version 2 puts them into the JSON
    // object of Detector_config.
    if (p.version == 1) {
        if (!toNumber(items.value(QStringLiteral("pixelsize1")), &p.pixel1)
            || !toNumber(items.value(QStringLiteral("pixelsize2")), &p.pixel2)) {
            *error = QStringLiteral("PixelSize1 and PixelSize2 are missing or not numbers");
            return false;
        }
    } else {
        QJsonParseError jsonError;
        const QJsonDocument doc =
            QJsonDocument::fromJson(items.value(QStringLiteral("detector_config")).toUtf8(), &jsonError);
        // A missing Detector_config line ends up here as well, since empty text does not parse to
        // an object.
        if (!doc.isObject()) {
            *error = QStringLiteral("Detector_config is missing or not a JSON object");
            return false;
        }
        const QJsonObject config = doc.object();
        for (auto it = config.begin(); it != config.end(); ++it) {
            const QString key = it.key();
            if (key == QLatin1String("pixel1") || key == QLatin1String("pixel2") || key == QLatin1String("max_shape"))
                continue;
            // The default of -1 makes any value that is not a JSON number fail, so a quoted "3" is
            // refused.
            if (key == QLatin1String("orientation") && it.value().toDouble(-1) == 3)
                continue;  // the usual orientation, the one these coordinates assume
            if (key == QLatin1String("splineFile") && it.value().isNull())
                continue;
            *error = QStringLiteral("Detector_config item \"%1\" is not supported").arg(key);
            return false;
        }
        if (!config.value(QStringLiteral("pixel1")).isDouble() || !config.value(QStringLiteral("pixel2")).isDouble()) {
            *error = QStringLiteral("Detector_config lacks pixel1 or pixel2");
            return false;
        }
        p.pixel1 = config.value(QStringLiteral("pixel1")).toDouble();
        p.pixel2 = config.value(QStringLiteral("pixel2")).toDouble();
        // The shape is optional: a missing or null entry becomes an empty array, and the shape
        // members keep their initial values.
        const QJsonArray shape = config.value(QStringLiteral("max_shape")).toArray();
        if (shape.size() == 2) {
            p.maxShape1 = shape.at(0).toInt(0);
            p.maxShape2 = shape.at(1).toInt(0);
        }
    }

    // Both spellings of the key are accepted; "distance" wins when the file has both.
    const QString distanceText = items.contains(QStringLiteral("distance")) ? items.value(QStringLiteral("distance"))
                                                                           : items.value(QStringLiteral("dist"));
    struct Field
    {
        const char *name;
        QString text;
        double *value;
    };
    // Each entry ties a key's text to the member it fills, so one loop converts them all.
    // Rotations left out count as 0, while distance, Poni1 and Poni2 have no default and make the
    // loop fail when absent.
    const Field fields[] = {
        {"Distance", distanceText, &p.distance},
        {"Poni1", items.value(QStringLiteral("poni1")), &p.poni1},
        {"Poni2", items.value(QStringLiteral("poni2")), &p.poni2},
        {"Rot1", items.value(QStringLiteral("rot1"), QStringLiteral("0")), &p.rot1},
        {"Rot2", items.value(QStringLiteral("rot2"), QStringLiteral("0")), &p.rot2},
        {"Rot3", items.value(QStringLiteral("rot3"), QStringLiteral("0")), &p.rot3},
    };
    for (const Field &f : fields) {
        if (!toNumber(f.text, f.value)) {
            *error = QStringLiteral("%1 is missing or not a number").arg(QLatin1String(f.name));
            return false;
        }
    }
    // The wavelength may be left out; it then keeps its initial value.
    const QString wl = items.value(QStringLiteral("wavelength"));
    if (!wl.isEmpty() && (!toNumber(wl, &p.wavelength) || p.wavelength < 0)) {
        *error = QStringLiteral("Wavelength \"%1\" is not a positive number").arg(wl);
        return false;
    }
    // The conversions above check only that there is a number, not its sign, so distance and pixel
    // sizes are checked here, for both versions alike.
    if (!(p.distance > 0)) {
        *error = QStringLiteral("Distance must be above 0");
        return false;
    }
    if (!(p.pixel1 > 0) || !(p.pixel2 > 0)) {
        *error = QStringLiteral("pixel sizes must be above 0");
        return false;
    }
    *this = p;
    return true;
}

// Writes version 2 whatever version was read, in a form parse() accepts. Seventeen significant
// digits bring back exactly the same double when the text is read again. The path is not part of
// the text.
QByteArray PoniFile::toText() const
{
    const auto num = [](double v) { return QByteArray::number(v, 'g', 17); };
    QByteArray t;
    t += "# Nota: C-Order, 1 refers to the Y axis, 2 to the X axis\n";
    t += "poni_version: 2\n";
    t += "Detector: Detector\n";
    t += "Detector_config: {\"pixel1\": " + num(pixel1) + ", \"pixel2\": " + num(pixel2);
    // The shape is written only when both sides are known, as parse() does without it.
    if (maxShape1 > 0 && maxShape2 > 0)
        t += ", \"max_shape\": [" + QByteArray::number(maxShape1) + ", " + QByteArray::number(maxShape2) + "]";
    t += "}\n";
    t += "Distance: " + num(distance) + "\n";
    t += "Poni1: " + num(poni1) + "\n";
    t += "Poni2: " + num(poni2) + "\n";
    t += "Rot1: " + num(rot1) + "\n";
    t += "Rot2: " + num(rot2) + "\n";
    t += "Rot3: " + num(rot3) + "\n";
    // An unknown wavelength is left out instead of being written as 0.
    if (wavelength > 0)
        t += "Wavelength: " + num(wavelength) + "\n";
    return t;
}
