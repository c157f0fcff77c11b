// The panel's viewer analyses on its worker: a snap holds busy until the analysis of the image it
// fetched has finished, so that the value a script asks for after busy 0 is that image's.
#include "GVBase.h"
#include "PanelRig.h"
#include "RawImg.h"
#include "DetSession.h"

#include <QApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

namespace {

// A .img file of 32-bit pixels: background 10 and a ring.
QByteArray ringImage(int w, int h, double cx, double cy, double r, const QByteArray &created)
{
    QByteArray header = "{\nHEADER_BYTES=   512;\nSIZE1=" + QByteArray::number(w) + ";\nSIZE2=" + QByteArray::number(h)
        + ";\nData_type=unsigned long int;\nPXD_CREATE_DATETIME=" + created + ";\n}\n";
    header = header.leftJustified(512, ' ');
    QByteArray pixels;
    pixels.reserve(w * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy) - r;
            const quint32 v = quint32(10.0 + 300.0 * std::exp(-0.5 * d * d / 4.0));
            for (int b = 0; b < 4; ++b)
                pixels.append(char((v >> (8 * b)) & 0xff));
        }
    return header + pixels;
}

GVBase *panelViewer()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<GVBase *>(w))
            return v;
    return nullptr;
}

// Level 0 sums every window in full: the run takes far longer than writing the image's file, so that
// busy 0 cannot come from the file alone.
void processRings(GVBase &v)
{
    v.findChild<QSpinBox *>(QStringLiteral("ALevel"))->setValue(0);
    v.findChild<QRadioButton *>(QStringLiteral("SOinSelectedBox"))->setChecked(true);
    v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
}

// The value a viewer that analyses at once gives the image.
double valueOf(const QByteArray &file)
{
    GVBase v;
    v.setAnalysisInlineLimit(std::numeric_limits<int64_t>::max());
    processRings(v);
    RawImg raw;
    raw.append(file);
    v.setImage(&raw);
    return v.currentValue();
}

} // namespace

class TstPanelAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void valueAfterSnapIsItsImages();
};

void TstPanelAnalysis::valueAfterSnapIsItsImages()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    auto rigHolder = std::make_unique<PanelRig>();
    QVERIFY2(rigHolder->start(), "panel did not connect to the test server");
    PanelRig &rig = *rigHolder;
    rig.panel.setBaseName(tmp.filePath(QStringLiteral("snap")));
    GVBase *viewer = panelViewer();
    QVERIFY(viewer);
    viewer->setAnalysisInlineLimit(0);
    processRings(*viewer);

    const QList<QByteArray> images{ringImage(1024, 1024, 500, 480, 300, "first"),
                                   ringImage(1024, 1024, 530, 500, 200, "second")};
    const double first = valueOf(images.at(0)), second = valueOf(images.at(1));
    QVERIFY2(first > 0 && second > 0 && first != second, qPrintable(QStringLiteral("%1 %2").arg(first).arg(second)));

    // An image fetched on request first, analysed: its value is the one a too early busy 0 would give.
    rig.panel.getImage();
    rig.det.sendData(images.at(0));
    QTRY_VERIFY_WITH_TIMEOUT(viewer->imageNumber() == 1 && !viewer->analysing(), 20000);
    QCOMPARE(rig.panel.latestValue(), first);
    rig.sent();

    double atIdle = -1;
    bool analysingAtIdle = true;
    connect(&rig.panel, &aVorex::newBusy, this, [&](bool b) {
        if (!b) {
            atIdle = rig.panel.latestValue();
            analysingAtIdle = viewer->analysing();
        }
    });
    rig.panel.snap(QStringLiteral("100"), true);
    rig.timer()->stop();
    QVERIFY(rig.replyAndWait("C/Snap/100\nC/GetState/1/1/2/0/0/0/0/1/1/2/0\n"));
    QCOMPARE(rig.pollOnce(), 10);
    QCOMPARE(rig.panel.opMode(), ModeFetch);
    // The poll that ends the snap comes right after its image has arrived, while it is being analysed.
    bool analysingAtPoll = false;
    connect(&rig.panel.detSession(), &DetSession::imageArrived, this, [&] {
        QTimer::singleShot(0, this, [&] {
            rig.panel.waitForSaves();
            analysingAtPoll = viewer->analysing();
            rig.pollOnce();
        });
    });
    rig.det.sendData(images.at(1));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.panel.busy, 20000);
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    QVERIFY(analysingAtPoll);
    QVERIFY(!analysingAtIdle);
    QCOMPARE(atIdle, second);
    QCOMPARE(viewer->valueImage(), viewer->imageNumber());
}

QTEST_MAIN(TstPanelAnalysis)
#include "tst_panelanalysis.moc"
