#include "Calibrant.h"

#include "RadialUnit.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

enum class Lattice { Primitive, FaceCentred, Diamond };

struct Standard
{
    const char *name;
    double a;  // cubic lattice constant, Å
    Lattice lattice;
};

// Cubic standards: lattice constants of the certified reference powders.
const Standard kStandards[] = {
    {"LaB6", 4.156826, Lattice::Primitive},
    {"CeO2", 5.411651, Lattice::FaceCentred},
    {"Si", 5.431179, Lattice::Diamond},
    {"Au", 4.0782, Lattice::FaceCentred},
    {"Al", 4.0495, Lattice::FaceCentred},
};

bool allowed(Lattice lattice, int h, int k, int l)
{
    const bool allOdd = (h % 2) && (k % 2) && (l % 2);
    const bool allEven = !(h % 2) && !(k % 2) && !(l % 2);
    switch (lattice) {
    case Lattice::FaceCentred:
        return allOdd || allEven;
    case Lattice::Diamond:
        return allOdd || (allEven && (h + k + l) % 4 == 0);
    case Lattice::Primitive:
        break;
    }
    return true;
}

} // namespace

QStringList Calibrant::names()
{
    QStringList n;
    for (const Standard &s : kStandards)
        n << QLatin1String(s.name);
    return n;
}

bool Calibrant::byName(const QString &wanted, Calibrant *out)
{
    for (const Standard &s : kStandards) {
        if (wanted.compare(QLatin1String(s.name), Qt::CaseInsensitive) != 0)
            continue;
        // Every distinct h² + k² + l² of an allowed reflection down to 0.5 Å.
        const int top = int(std::ceil(s.a / 0.5));
        std::set<int> sums;
        for (int h = 0; h <= top; ++h)
            for (int k = 0; k <= h; ++k)
                for (int l = 0; l <= k; ++l) {
                    const int n = h * h + k * k + l * l;
                    if (n > 0 && s.a / std::sqrt(double(n)) >= 0.5 && allowed(s.lattice, h, k, l))
                        sums.insert(n);
                }
        out->name = QLatin1String(s.name);
        out->dSpacings.clear();
        for (int n : sums)
            out->dSpacings.push_back(s.a / std::sqrt(double(n)));
        return true;
    }
    return false;
}

bool Calibrant::read(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text) || f.size() > (1 << 20)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return false;
    }
    std::vector<double> d;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).section(QLatin1Char('#'), 0, 0).trimmed();
        if (line.isEmpty())
            continue;
        bool ok = false;
        const double v = line.section(QRegularExpression(QStringLiteral("[\\s,;]+")), 0, 0).toDouble(&ok);
        if (ok && v > 0 && std::isfinite(v))
            d.push_back(v);
    }
    if (d.empty()) {
        *error = QStringLiteral("%1 holds no d-spacings").arg(path);
        return false;
    }
    std::sort(d.begin(), d.end(), std::greater<double>());
    name = path;
    dSpacings = d;
    return true;
}

bool Calibrant::load(const QString &nameOrPath, QString *error)
{
    return byName(nameOrPath, this) || read(nameOrPath, error);
}

double Calibrant::position(double d, int unitKind, double wavelength, double distance)
{
    if (!(d > 0) || !(wavelength > 0))
        return std::nan("");
    // Bragg: lambda = 2 d sin(theta)
    const double s = wavelength * 1e10 / (2 * d);
    if (s >= 1)
        return std::nan("");
    const double tth = 2 * std::asin(s);
    switch (unitKind) {
    case RadialUnit::QNm:
        return 2 * M_PI / d * 10;   // q = 2 pi / d, Å^-1 -> nm^-1
    case RadialUnit::QA:
        return 2 * M_PI / d;
    case RadialUnit::RMm:
        return tth < M_PI / 2 ? distance * std::tan(tth) * 1000 : std::nan("");
    default:
        break;
    }
    return tth * 180 / M_PI;
}
