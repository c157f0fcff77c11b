// The logarithmic scale against a peer viewer's log view on a calibrant image (rings that fade outward
// over a falling background, zero-valued gaps between modules): with the range taken from the positive
// pixels, the rings stand out of the background by at least 0.9 of the steps of the colour table that
// the peer gives them with the same range and table.
#include "DisplayRange.h"
#include "GVBase.h"
#include "cBar.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtTest>

#include <algorithm>
#include <vector>

namespace {

double median(std::vector<int> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

} // namespace

class TstLogScale : public QObject
{
    Q_OBJECT

private slots:
    void ringContrastAgainstPeer();
};

void TstLogScale::ringContrastAgainstPeer()
{
    const QString python = QStringLiteral("/usr/bin/python3");
    if (!QFile::exists(python))
        QSKIP("no /usr/bin/python3");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    GVBase v;
    cBar *bar = v.colorBar();
    // The colour table for the peer, one "r g b" line per entry.
    const QString table = dir.filePath(QStringLiteral("colours.txt"));
    {
        QFile f(table);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Text));
        QTextStream out(&f);
        for (const QColor &c : bar->colors)
            out << c.red() << ' ' << c.green() << ' ' << c.blue() << '\n';
    }
    QProcess helper;
    helper.start(python, {QStringLiteral(QVOREX_CALIBRANT_HELPER), dir.path(), table});
    QVERIFY(helper.waitForFinished(180000));
    if (helper.exitCode() == 77)
        QSKIP(qPrintable(QStringLiteral("pyFAI or silx missing: %1").arg(QString::fromLocal8Bit(helper.readAllStandardError()))));
    QVERIFY2(helper.exitCode() == 0, helper.readAllStandardError().constData());
    const QStringList words = QString::fromLatin1(helper.readAllStandardOutput()).split(QLatin1Char(' '));
    QCOMPARE(words.size(), 4);
    const double lo = words[0].toDouble(), hi = words[1].toDouble(), peerContrast = words[2].toDouble();
    QVERIFY(words[3].toInt() >= 5);

    auto *scale = v.findChild<QComboBox *>(QStringLiteral("ScaleType"));
    auto *mode = v.findChild<QComboBox *>(QStringLiteral("RangeMode"));
    v.findChild<QDoubleSpinBox *>(QStringLiteral("RangeLow"))->setValue(1.0);
    v.findChild<QDoubleSpinBox *>(QStringLiteral("RangeHigh"))->setValue(99.0);
    mode->setCurrentIndex(DisplayRange::Percentile);
    scale->setCurrentIndex(cBar::Logarithmic);
    v.loadImgs({dir.filePath(QStringLiteral("calibrant.img"))});
    QVERIFY(v.imageShown());
    // The percentiles count the positive pixels only: the gaps' zeros are not the low end.
    QCOMPARE(bar->zmin, lo);
    QCOMPARE(bar->zmax, hi);

    const int w = v.picture().width(), h = v.picture().height();
    QFile labelsFile(dir.filePath(QStringLiteral("labels.raw")));
    QVERIFY(labelsFile.open(QIODevice::ReadOnly));
    const QByteArray labelBytes = labelsFile.readAll();
    QCOMPARE(labelBytes.size(), w * h * 2);
    QHash<QRgb, int> indexOf;
    for (int i = int(bar->colors.size()) - 1; i >= 0; --i)
        indexOf.insert(bar->colors[size_t(i)].rgb(), i);
    int rings = 0;
    std::vector<double> ringContrast;
    for (int k = 1; k < 64; ++k) {
        std::vector<int> core, back;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const size_t at = 2 * size_t(y * w + x);
                const int label = int(qint16(quint8(labelBytes[int(at)]) | (quint8(labelBytes[int(at + 1)]) << 8)));
                if (label == k)
                    core.push_back(indexOf.value(v.picture().pixel(x, y) | 0xff000000u, 0));
                else if (label == -k)
                    back.push_back(indexOf.value(v.picture().pixel(x, y) | 0xff000000u, 0));
            }
        if (core.empty() || back.empty())
            continue;
        ++rings;
        ringContrast.push_back(median(core) - median(back));
    }
    QVERIFY(rings >= 5);
    const double ours = [&] {
        std::vector<double> c(ringContrast);
        std::sort(c.begin(), c.end());
        const size_t n = c.size();
        return n % 2 ? c[n / 2] : 0.5 * (c[n / 2 - 1] + c[n / 2]);
    }();
    qInfo("ring-over-background contrast in table steps: %.1f here, %.1f in the peer's log view", ours, peerContrast);
    QVERIFY2(ours >= 0.9 * peerContrast, qPrintable(QStringLiteral("%1 against %2").arg(ours).arg(peerContrast)));
}

QTEST_MAIN(TstLogScale)
#include "tst_logscale.moc"
