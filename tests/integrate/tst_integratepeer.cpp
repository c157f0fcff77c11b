// Our patterns against the reference integrator's on fake calibration images that it makes itself:
// two calibrants, off-centre and off-detector beams, tilts about both in-plane axes, with and without
// mask, dark, flat and polarization, in every unit, with and without a radial range.
#include "Corrections.h"
#include "Geometry.h"
#include "IntegrationPlan.h"
#include "Integrator1D.h"
#include "RawImg.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// Compares whole patterns with those of an independent integrator. initTestCase runs a Python
// script that fills a temporary directory with images, geometry files, corrections, expected
// patterns and a cases.json list. The data function turns that list into rows, and
// matchesReference rebuilds each case through the normal loading, planning and integrating steps.
// Both members must therefore be filled before the rows are made, and the directory has to outlive
// the last row. Without Python or the reference package the whole test is skipped.
class tst_IntegratePeer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void matchesReference_data();
    void matchesReference();

private:
    QTemporaryDir m_dir;
    QJsonArray m_cases;
};

void tst_IntegratePeer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QProcess py;
    // Merging the channels puts the script's error output into the messages below.
    py.setProcessChannelMode(QProcess::MergedChannels);
    py.start(QStringLiteral(PYTHON3_PATH), {QStringLiteral(MAKE_PATTERNS_PY), m_dir.path(), QStringLiteral("256")});
    if (!py.waitForStarted(10000))
        QSKIP("no python3 to run the reference integrator");
    // Up to four minutes for the script to finish; running over is a failure, not a skip.
    QVERIFY(py.waitForFinished(240000));
    // Exit code 77 is the script's sign that the reference is not installed. Any other non-zero
    // code is a real failure and must not pass as a skip.
    if (py.exitCode() == 77)
        QSKIP(qPrintable(QStringLiteral("reference integrator missing: ") + QString::fromLocal8Bit(py.readAll())));
    QVERIFY2(py.exitCode() == 0, py.readAll().constData());
    QFile list(m_dir.filePath(QStringLiteral("cases.json")));
    QVERIFY(list.open(QIODevice::ReadOnly));
    m_cases = QJsonDocument::fromJson(list.readAll()).array();
    // A list that cannot be parsed gives an empty array, which would otherwise leave nothing to
    // compare and look like success.
    QVERIFY(m_cases.size() >= 64);
}

void tst_IntegratePeer::matchesReference_data()
{
    QTest::addColumn<int>("index");
    // The cases are only known once the reference has made them (initTestCase runs first).
    for (int i = 0; i < m_cases.size(); ++i)
        QTest::newRow(qPrintable(m_cases.at(i).toObject().value(QStringLiteral("name")).toString())) << i;
}

void tst_IntegratePeer::matchesReference()
{
    QFETCH(int, index);
    const QJsonObject c = m_cases.at(index).toObject();
    // File names in a case are relative to the temporary directory.
    const auto path = [this, &c](const char *key) { return m_dir.filePath(c.value(QLatin1String(key)).toString()); };

    PoniFile poni;
    QString error;
    QVERIFY2(poni.read(path("poni"), &error), qPrintable(error));
    IntegrationOptions o;
    o.bins = c.value(QStringLiteral("npt")).toInt();
    QVERIFY(RadialUnit::fromName(c.value(QStringLiteral("unit")).toString(), &o.unit));
    QVERIFY(IntegrationOptions::splitFromName(c.value(QStringLiteral("split")).toString(), &o.split));
    o.solidAngle = c.value(QStringLiteral("solid_angle")).toBool();
    // The optional settings are present only in cases that use them; a missing key leaves the
    // option at its default.
    if (c.contains(QStringLiteral("polarization"))) {
        o.polarization = true;
        o.polarizationFactor = c.value(QStringLiteral("polarization")).toDouble();
    }
    if (c.contains(QStringLiteral("range"))) {
        o.hasRange = true;
        o.rangeLow = c.value(QStringLiteral("range")).toArray().at(0).toDouble();
        o.rangeHigh = c.value(QStringLiteral("range")).toArray().at(1).toDouble();
    }
    Corrections corr;
    const struct
    {
        const char *key;
        Corrections::Kind kind;
    } files[] = {{"mask", Corrections::Mask}, {"dark", Corrections::Dark}, {"flat", Corrections::Flat}};
    for (const auto &f : files)
        if (c.contains(QLatin1String(f.key)))
            QVERIFY2(corr.load(f.kind, path(f.key), &error), qPrintable(error));

    RawImg img;
    img.loadFile(path("image"));
    std::vector<double> values;
    double lo, hi;
    img.pixelValuesInto(values, lo, hi);
    // integrate() gets a bare pointer without a length, so the number of values has to be checked
    // against the image size first.
    QCOMPARE(qint64(values.size()), qint64(img.width) * img.height);
    const auto plan = IntegrationPlan::build(Geometry(poni), img.width, img.height, o, corr, &error);
    QVERIFY2(plan, qPrintable(error));
    Integrator1D integrator;
    const Pattern ours = integrator.integrate(*plan, values.data());

    QFile expectedFile(m_dir.filePath(c.value(QStringLiteral("name")).toString() + QStringLiteral(".txt")));
    QVERIFY(expectedFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = expectedFile.readAll().trimmed().split('\n');
    // The expected file has one line per bin and no header, so line i belongs to bin i.
    QCOMPARE(lines.size(), ours.size());

    const bool bbox = o.split == IntegrationOptions::Split::BBox;
    // Position errors are measured against the whole span, because a relative tolerance would be
    // far too strict for bins near zero.
    const double span = ours.radial.back() - ours.radial.front();
    int compared = 0, sameCount = 0;
    for (int i = 0; i < ours.size(); ++i) {
        const QList<QByteArray> cols = lines.at(i).split(' ');
        QCOMPARE(cols.size(), 4);
        const double x = cols[0].toDouble(), I = cols[1].toDouble(), n = cols[3].toDouble();
        // Bin positions: the same to single precision (the reference keeps its ends in single precision).
        QVERIFY2(std::fabs(ours.radial[size_t(i)] - x) <= 1e-6 * span,
                 qPrintable(QStringLiteral("bin %1 at %2, reference %3").arg(i).arg(ours.radial[size_t(i)], 0, 'g', 12).arg(x, 0, 'g', 12)));
        // Intensities are comparable only if both sides used the same pixels. Unsplit bins with
        // differing counts are passed over here and limited by the check at the end; with bounding
        // boxes only the reference's empty bins are passed over.
        if (bbox ? n <= 0 : ours.count[size_t(i)] != n)
            continue;
        ++sameCount;
        if (n <= 0)
            continue;
        ++compared;
        // The tiny floor avoids 0 / 0: where the reference is 0, our value must be 0 as well.
        const double rel = std::fabs(ours.intensity[size_t(i)] - I) / std::max(std::fabs(I), 1e-300);
        QVERIFY2(rel <= 1e-4, qPrintable(QStringLiteral("bin %1 (%2 pixels): I %3, reference %4")
                                             .arg(i).arg(n).arg(ours.intensity[size_t(i)], 0, 'g', 10).arg(I, 0, 'g', 10)));
    }
    // Makes sure that the skipping above has not left too few bins for the result to mean
    // anything.
    QVERIFY(compared > ours.size() / 2);
    if (!bbox)  // pixels on a bin edge may fall on either side: the counts agree in nearly every bin
        QVERIFY2(sameCount >= 0.95 * ours.size(),
                 qPrintable(QStringLiteral("pixel counts equal in %1 of %2 bins").arg(sameCount).arg(ours.size())));
}

QTEST_GUILESS_MAIN(tst_IntegratePeer)
#include "tst_integratepeer.moc"
