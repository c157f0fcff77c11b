/*
 * Drives a colour-bar control from outside: child widgets are found by object name, then worked
 * through slots, spin box, list or simulated mouse and keys. Results are read back in three places
 * that must agree: the bar returned by bar(), the texts of the two limit labels, and a spy
 * counting newScale. Each test that needs a control builds a new one, so no state passes between
 * tests.
 */
#include "cBar.h"
#include "cBarCtrl.h"
#include "DisplayRange.h"
#include "LimitLabel.h"

#include <QLineEdit>

#include <QGridLayout>
#include <QLabel>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QComboBox>
#include <QSpinBox>
#include <QtTest>

class TestCBarCtrl : public QObject
{
    Q_OBJECT

private slots:
    void typedLimits();
    void form();
    void memberOrder();
    void colourTypeSpin();
    // QtTest pairs this with limitsPassThrough by the _data suffix and runs that test once per
    // row.
    void limitsPassThrough_data();
    void limitsPassThrough();
    void autoScaleAndInvert();
};

void TestCBarCtrl::form()
{
    cBarCtrl c;
    QCOMPARE(c.size(), QSize(227, 561));
    auto *grid = qobject_cast<QGridLayout *>(c.layout());
    QVERIFY(grid);
    QCOMPARE(grid->horizontalSpacing(), 1);
    QCOMPARE(grid->verticalSpacing(), 3);
    QCOMPARE(grid->contentsMargins(), QMargins(1, 1, 1, 1));

    auto *maxZ = c.findChild<QLabel *>("MaxZ");
    auto *minZ = c.findChild<QLabel *>("MinZ");
    auto *type = c.findChild<QSpinBox *>("CType");
    auto *bar = c.findChild<cBar *>("CBar");
    // QVERIFY leaves the function on failure, so the pointers are not dereferenced below if a name
    // lookup returned null.
    QVERIFY(maxZ && minZ && type && bar);
    QCOMPARE(bar, c.bar());
    QCOMPARE(maxZ->text(), QStringLiteral("0"));
    QCOMPARE(minZ->text(), QStringLiteral("0"));
    // Tested as a bit mask, so a vertical alignment flag may be set as well.
    QVERIFY(maxZ->alignment() & Qt::AlignRight);
    QVERIFY(type->alignment() & Qt::AlignRight);
    QCOMPARE(type->minimum(), 0);
    QCOMPARE(type->maximum(), 17);
    QCOMPARE(bar->frameShape(), QFrame::StyledPanel);
    QCOMPARE(bar->frameShadow(), QFrame::Raised);

    // Top to bottom: Max. row, the bar, Min. row, Color Type row.
    int row, col, rs, cs;
    grid->getItemPosition(grid->indexOf(maxZ), &row, &col, &rs, &cs);
    QCOMPARE(row, 0);
    grid->getItemPosition(grid->indexOf(bar), &row, &col, &rs, &cs);
    QCOMPARE(row, 1);
    grid->getItemPosition(grid->indexOf(minZ), &row, &col, &rs, &cs);
    QCOMPARE(row, 2);
    grid->getItemPosition(grid->indexOf(type), &row, &col, &rs, &cs);
    QCOMPARE(row, 3);
    // The captions are searched by text in a list of all labels; the two value labels are in it
    // too and do no harm.
    QStringList captions;
    for (const QLabel *l : c.findChildren<QLabel *>())
        captions << l->text();
    for (const char *t : {"Max.", "Min.", "Color Type"})
        QVERIFY2(captions.contains(QLatin1String(t)), t);
}

void TestCBarCtrl::memberOrder()
{
    const QMetaObject &mo = cBarCtrl::staticMetaObject;
    QStringList sigs;
    // Starting at methodOffset() skips what QObject and QWidget declare. The whole list is
    // compared, so adding, renaming or reordering a signal or slot fails here. bar() and
    // rangeMode() are absent because they are not exposed to the meta-object system.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        sigs << QString::fromLatin1(mo.method(i).methodSignature());
    const QStringList expected{"newScale()",           "setAutoScale(bool)",   "newAutoZmax(double)",
                               "newAutoZmin(double)",  "newInputZmax(double)", "newInputZmin(double)",
                               "maxCBarTypes()",       "setInvertCBar(bool)",  "newCBarType(int)",
                               "setRange(double,double)"};
    QCOMPARE(sigs, expected);
}

void TestCBarCtrl::colourTypeSpin()
{
    cBarCtrl c;
    QSignalSpy scaleSpy(&c, &cBarCtrl::newScale);
    auto *type = c.findChild<QSpinBox *>("CType");
    type->setValue(3);
    QCOMPARE(c.bar()->count, 512);
    QCOMPARE(scaleSpy.count(), 1);
    type->setValue(13);
    QCOMPARE(c.bar()->count, 256);
    QCOMPARE(c.bar()->colors.back(), QColor(255, 255, 255));
    c.newCBarType(12);
    QCOMPARE(c.bar()->count, 384);
    // Two changes through the spin box and one direct slot call, with one newScale for each.
    QCOMPARE(scaleSpy.count(), 3);
    // 18 types are the numbers 0 to 17, matching the spin box range checked in form().
    QCOMPARE(c.maxCBarTypes(), 18);

    // The list with swatches follows the number and chooses as the number does.
    auto *list = c.findChild<QComboBox *>("ColorMap");
    QVERIFY(list);
    QCOMPARE(list->count(), 18);
    type->setValue(15);
    QCOMPARE(list->currentIndex(), 15);
    QVERIFY(list->currentText().contains("viridis"));
    QVERIFY(!list->itemIcon(15).isNull());
    list->setCurrentIndex(16);
    QCOMPARE(type->value(), 16);
    QCOMPARE(c.bar()->colors.front(), QColor(0, 0, 4));
    // From 3 to 5: one signal for type 15 set by number, one for 16 chosen in the list. Spin box
    // and list update each other, and that must not signal a second time.
    QCOMPARE(scaleSpy.count(), 5);
}

void TestCBarCtrl::limitsPassThrough_data()
{
    QTest::addColumn<bool>("autoScale");
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("zmax");
    QTest::addColumn<double>("zmin");
    QTest::addColumn<int>("scales");
    // A fresh bar spans 0 to 1, so each row expects the limit it does not touch at that default:
    // zmin 0 here, zmax 1 for the minimum.
    QTest::newRow("input max") << false << QByteArray("newInputZmax") << 4711.5 << "MaxZ" << "4711.5" << 4711.5
                               << 0.0 << 1;
    QTest::newRow("input min") << false << QByteArray("newInputZmin") << -0.125 << "MinZ" << "-0.125" << 1.0
                               << -0.125 << 1;
    // Only the label text is cut to six significant digits; the bar keeps 1234567.
    QTest::newRow("input max, six digits") << false << QByteArray("newInputZmax") << 1234567.0 << "MaxZ"
                                           << "1.23457e+06" << 1234567.0 << 0.0 << 1;
    // The label shows what was handed in even where the bar ignores it.
    QTest::newRow("auto max without autoScale") << false << QByteArray("newAutoZmax") << 9.0 << "MaxZ" << "9"
                                                << 1.0 << 0.0 << 0;
    QTest::newRow("auto min with autoScale") << true << QByteArray("newAutoZmin") << -2.0 << "MinZ" << "-2" << 1.0
                                             << -2.0 << 1;
}

void TestCBarCtrl::limitsPassThrough()
{
    QFETCH(bool, autoScale);
    QFETCH(QByteArray, slot);
    QFETCH(double, value);
    QFETCH(QString, label);
    QFETCH(QString, text);
    QFETCH(double, zmax);
    QFETCH(double, zmin);
    QFETCH(int, scales);
    cBarCtrl c;
    // Set on the field before the spy exists, so the spy counts only what the invoked slot causes.
    c.bar()->autoScale = autoScale;
    QSignalSpy scaleSpy(&c, &cBarCtrl::newScale);
    // Returns false when no slot has this name and argument type, so a misspelt row fails here.
    // The object lives in this thread, so the slot has finished before the checks below.
    QVERIFY(QMetaObject::invokeMethod(&c, slot.constData(), Q_ARG(double, value)));
    QCOMPARE(c.findChild<QLabel *>(label)->text(), text);
    QCOMPARE(c.bar()->zmax, zmax);
    QCOMPARE(c.bar()->zmin, zmin);
    QCOMPARE(scaleSpy.count(), scales);
}

void TestCBarCtrl::autoScaleAndInvert()
{
    cBarCtrl c;
    QSignalSpy scaleSpy(&c, &cBarCtrl::newScale);
    c.setAutoScale(true);
    QVERIFY(c.bar()->autoScale);
    QCOMPARE(scaleSpy.count(), 1);
    c.setInvertCBar(true);
    QVERIFY(c.bar()->invert);
    QCOMPARE(c.bar()->colorOf(-1), QColor(255, 255, 255));
    // Still 1 from setAutoScale: inverting changes the colours but emits no newScale.
    QCOMPARE(scaleSpy.count(), 1);
}

// Max. and Min. take typed values: the range is set and held for the images that follow; text that is
// no number is refused and Esc leaves the range alone.
void TestCBarCtrl::typedLimits()
{
    cBarCtrl c;
    c.setRange(10, 90);
    c.show();
    // The simulated clicks and keys that follow need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&c));
    auto *maxZ = c.findChild<LimitLabel *>("MaxZ");
    auto *minZ = c.findChild<LimitLabel *>("MinZ");
    QVERIFY(maxZ && minZ);
    QSignalSpy scaleSpy(&c, &cBarCtrl::newScale);

    QTest::mouseDClick(maxZ, Qt::LeftButton);
    QVERIFY(maxZ->editing());
    // Editing starts from the current limit, not from an empty field.
    QCOMPARE(maxZ->field()->text(), QString("90"));
    QTest::keyClicks(maxZ->field(), "abc");
    QTest::keyClick(maxZ->field(), Qt::Key_Return);
    QVERIFY(maxZ->editing());   // refused, still open
    QCOMPARE(c.bar()->zmax, 90.0);
    maxZ->field()->setText("1e3");
    QTest::keyClick(maxZ->field(), Qt::Key_Return);
    QVERIFY(!maxZ->editing());
    QCOMPARE(c.bar()->zmax, 1000.0);
    QCOMPARE(c.bar()->zmin, 10.0);
    QCOMPARE(maxZ->text(), QString("1000"));
    QCOMPARE(c.rangeMode(), int(DisplayRange::Hold));
    // Only the accepted 1e3 counts; the refused text emitted nothing.
    QCOMPARE(scaleSpy.count(), 1);

    // A minimum above the maximum: the two change places, as for any range.
    minZ->edit();
    minZ->field()->setText("2000");
    QTest::keyClick(minZ->field(), Qt::Key_Return);
    // Typing 2000 as minimum against a maximum of 1000 gives the range 1000 to 2000, so both
    // labels have to be rewritten, not just the edited one.
    QCOMPARE(c.bar()->zmin, 1000.0);
    QCOMPARE(c.bar()->zmax, 2000.0);
    QCOMPARE(minZ->text(), QString("1000"));
    QCOMPARE(maxZ->text(), QString("2000"));

    minZ->edit();
    minZ->field()->setText("5");
    QTest::keyClick(minZ->field(), Qt::Key_Escape);
    QVERIFY(!minZ->editing());
    QCOMPARE(c.bar()->zmin, 1000.0);
}

QTEST_MAIN(TestCBarCtrl)
#include "tst_cbarctrl.moc"
