// View settings remembered between runs, per kind of viewer, in a settings store of the test's own
// (never the user's): a first run shows the form's defaults, a viewer shown after another was hidden
// takes its colour map, scale, range, geometry toggles, processing controls and window size, the viewer
// of received images keeps a set of its own, and "Reset view settings" brings the defaults back.
#include "GVBase.h"
#include "ViewerSettings.h"
#include "cBar.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class TstViewerSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstRunHasTheDefaults();
    void settingsCarryOverPerKind();
    void resetBringsTheDefaultsBack();
    void rememberedPlaceStaysOnScreen_data();
    void rememberedPlaceStaysOnScreen();

private:
    void showAndHide(GVBase &v);
    QTemporaryDir dir;
};

void TstViewerSettings::initTestCase()
{
    QVERIFY(dir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    ViewerSettings::enable();
    QSettings s(QStringLiteral("qVorex"), QStringLiteral("qVorex"));
    QVERIFY2(s.fileName().startsWith(dir.path()), qPrintable(s.fileName()));
}

void TstViewerSettings::showAndHide(GVBase &v)
{
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.hide();
}

void TstViewerSettings::firstRunHasTheDefaults()
{
    GVBase v;
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QCOMPARE(v.findChild<QSpinBox *>("CType")->value(), 0);
    QCOMPARE(v.findChild<QComboBox *>("ScaleType")->currentIndex(), 0);
    QCOMPARE(v.findChild<QComboBox *>("RangeMode")->currentIndex(), 0);
    QVERIFY(v.findChild<QRadioButton *>("FitScreen")->isChecked());
    QVERIFY(!v.findChild<QRadioButton *>("InvV")->isChecked());
    QVERIFY(v.findChild<QRadioButton *>("DispArea")->isChecked());
    QCOMPARE(v.findChild<QLineEdit *>("SmoothRange")->text(), QString("5"));
    v.hide();
    ViewerSettings::reset(&v);
}

void TstViewerSettings::settingsCarryOverPerKind()
{
    {
        GVBase a;
        a.show();
        QVERIFY(QTest::qWaitForWindowExposed(&a));
        a.findChild<QSpinBox *>("CType")->setValue(15);
        a.findChild<QComboBox *>("ScaleType")->setCurrentIndex(2);
        a.findChild<QComboBox *>("RangeMode")->setCurrentIndex(1);
        a.findChild<QDoubleSpinBox *>("RangeLow")->setValue(2.5);
        a.findChild<QRadioButton *>("FitScreen")->setChecked(false);
        a.findChild<QRadioButton *>("InvV")->setChecked(true);
        a.findChild<QRadioButton *>("RectRegion")->setChecked(true);
        a.findChild<QLineEdit *>("SmoothRange")->setText("7");
        a.resize(1200, 760);
        a.hide();
    }
    GVBase b;
    showAndHide(b);
    QCOMPARE(b.findChild<QSpinBox *>("CType")->value(), 15);
    QCOMPARE(b.colorBar()->count, 256);
    QCOMPARE(b.findChild<QComboBox *>("ScaleType")->currentIndex(), 2);
    QCOMPARE(b.findChild<QComboBox *>("RangeMode")->currentIndex(), 1);
    QCOMPARE(b.findChild<QDoubleSpinBox *>("RangeLow")->value(), 2.5);
    QVERIFY(!b.findChild<QRadioButton *>("FitScreen")->isChecked());
    QVERIFY(b.findChild<QRadioButton *>("InvV")->isChecked());
    QVERIFY(b.findChild<QRadioButton *>("RectRegion")->isChecked());
    QVERIFY(!b.findChild<QRadioButton *>("DispArea")->isChecked());
    QCOMPARE(b.findChild<QLineEdit *>("SmoothRange")->text(), QString("7"));
    QCOMPARE(b.size(), QSize(1200, 760));

    // The viewer of received images has its own set: a first run of its kind.
    GVBase received;
    received.showFileSelect(false);
    received.show();
    QVERIFY(QTest::qWaitForWindowExposed(&received));
    QCOMPARE(received.findChild<QSpinBox *>("CType")->value(), 0);
    QVERIFY(received.findChild<QRadioButton *>("FitScreen")->isChecked());
    received.findChild<QSpinBox *>("CType")->setValue(3);
    received.hide();
    GVBase files;
    showAndHide(files);
    QCOMPARE(files.findChild<QSpinBox *>("CType")->value(), 15);
}

void TstViewerSettings::resetBringsTheDefaultsBack()
{
    GVBase v;
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QCOMPARE(v.findChild<QSpinBox *>("CType")->value(), 15);   // from the test before
    auto *reset = v.findChild<QAction *>("ResetViewSettings");
    QVERIFY(reset);
    QVERIFY(v.actions().contains(reset));
    reset->trigger();
    QCOMPARE(v.findChild<QSpinBox *>("CType")->value(), 0);
    QCOMPARE(v.findChild<QComboBox *>("ScaleType")->currentIndex(), 0);
    QVERIFY(v.findChild<QRadioButton *>("FitScreen")->isChecked());
    QVERIFY(!v.findChild<QRadioButton *>("InvV")->isChecked());
    QVERIFY(v.findChild<QRadioButton *>("DispArea")->isChecked());
    QCOMPARE(v.findChild<QLineEdit *>("SmoothRange")->text(), QString("5"));
    QSettings s(QStringLiteral("qVorex"), QStringLiteral("qVorex"));
    QVERIFY(s.childGroups().contains(QStringLiteral("ReceivedImagesViewer")));
    QVERIFY(!s.childGroups().contains(QStringLiteral("FileViewer")));
}

void TstViewerSettings::rememberedPlaceStaysOnScreen_data()
{
    // Where the viewer was when it was last hidden, relative to the room of the screen it opens on.
    QTest::addColumn<QPoint>("offset");
    QTest::newRow("past the right and bottom edges") << QPoint(-100, -100);
    QTest::newRow("left of and above the screen") << QPoint(-5000, -3000);
    QTest::newRow("on a screen that is no longer there") << QPoint(3000, 0);
}

void TstViewerSettings::rememberedPlaceStaysOnScreen()
{
    QFETCH(QPoint, offset);
    QRect room;
    {
        GVBase a;
        a.show();
        QVERIFY(QTest::qWaitForWindowExposed(&a));
        room = a.screen()->availableGeometry();
        // An offset from the bottom right corner when negative in both, else from the top left.
        const QPoint at = offset.x() < 0 && offset.y() < 0 && offset.x() > -1000
                              ? room.bottomRight() + offset
                              : room.topLeft() + offset;
        a.move(at);
        QApplication::processEvents();
        QVERIFY(!room.contains(a.frameGeometry()));
        a.hide();
    }
    GVBase b;
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    const QRect f = b.frameGeometry();
    const QSize min = b.minimumSize() + (f.size() - b.size());
    const QString where = QStringLiteral("%1,%2 %3x%4").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height());
    // Wholly within the room where the smallest window fits it, else from its left (top) edge on.
    if (min.width() <= room.width())
        QVERIFY2(f.left() >= room.left() && f.right() <= room.right(), qPrintable(where));
    else
        QVERIFY2(f.left() == room.left(), qPrintable(where));
    if (min.height() <= room.height())
        QVERIFY2(f.top() >= room.top() && f.bottom() <= room.bottom(), qPrintable(where));
    else
        QVERIFY2(f.top() == room.top(), qPrintable(where));
    b.hide();
}

QTEST_MAIN(TstViewerSettings)
#include "tst_viewersettings.moc"
