#include "StationDefaults.h"

#include <cmath>

StationDefaults StationDefaults::fromKeys(const std::function<QString(const QString &)> &value, QStringList *problems)
{
    StationDefaults d;
    auto bad = [problems](const QString &key, const QString &v) {
        if (problems)
            problems->append(QStringLiteral("%1: \"%2\" is not a value of this key; the default is kept").arg(key, v));
    };
    auto choice = [&](const char *key, auto &field, std::initializer_list<std::pair<const char *, std::decay_t<decltype(field)>>> options) {
        const QString k = QString::fromLatin1(key);
        const QString v = value(k).trimmed();
        if (v.isEmpty())
            return;
        for (const auto &o : options)
            if (v.compare(QLatin1String(o.first), Qt::CaseInsensitive) == 0) {
                field = o.second;
                return;
            }
        bad(k, v);
    };
    choice("OBJECT_FIT", d.fit, {{"3POINTS", ObjectOptions::Fit::ThreePoints}, {"ROBUST", ObjectOptions::Fit::Robust}});
    choice("THRESHOLD_MODE", d.thresholdMode,
           {{"VALUE", ProcessSettings::ThresholdMode::Value}, {"NOISE", ProcessSettings::ThresholdMode::Noise}});
    choice("SUM_KIND", d.sum, {{"A-D", ObjectOptions::Sum::AMinusD}, {"A-BORDER", ObjectOptions::Sum::AMinusBorder}});
    auto number = [&](const char *key, double &field) {
        const QString k = QString::fromLatin1(key);
        const QString t = value(k).trimmed();
        if (t.isEmpty())
            return;
        bool ok = false;
        const double v = t.toDouble(&ok);
        if (ok && std::isfinite(v))
            field = v;
        else
            bad(k, t);
    };
    number("NOISE_K", d.noiseK);
    number("SATURATION_VALUE", d.saturation);
    return d;
}
