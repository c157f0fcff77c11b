// The viewer window at its smallest, in English and in Japanese: no button or caption cut, every
// read-out wide enough for its widest value, and the read-outs apart from each other.
#include "GVBase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QRadioButton>
#include <QTranslator>
#include <QtTest>

class TestViewerLayout : public QObject
{
    Q_OBJECT

private slots:
    void nothingCutAtMinimumSize_data();
    void nothingCutAtMinimumSize();
};

void TestViewerLayout::nothingCutAtMinimumSize_data()
{
    QTest::addColumn<bool>("japanese");
    QTest::newRow("English") << false;
    QTest::newRow("Japanese") << true;
}

void TestViewerLayout::nothingCutAtMinimumSize()
{
    QFETCH(bool, japanese);
    QTranslator translator;
    if (japanese) {
        QVERIFY(translator.load(QStringLiteral(":qVorex_ja_JP")));
        QApplication::installTranslator(&translator);
    }
    GVBase v;
    v.findChild<QRadioButton *>(QStringLiteral("ShowProcOps"))->setChecked(true);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.resize(1, 1);   // as small as the window lets itself be made
    QApplication::processEvents();
    QCOMPARE(v.size(), v.minimumSize());

    for (const QAbstractButton *b : v.findChildren<QAbstractButton *>()) {
        if (!b->isVisibleTo(&v) || b->text().isEmpty())
            continue;
        QVERIFY2(b->width() >= b->minimumSizeHint().width(),
                 qPrintable(QStringLiteral("%1 \"%2\": %3 of %4 pixels")
                                .arg(b->objectName(), b->text()).arg(b->width()).arg(b->minimumSizeHint().width())));
    }
    for (const QLabel *l : v.findChildren<QLabel *>()) {
        if (!l->isVisibleTo(&v) || l->text().isEmpty() || l->wordWrap())
            continue;
        const int need = l->fontMetrics().horizontalAdvance(l->text());
        QVERIFY2(l->contentsRect().width() >= need,
                 qPrintable(QStringLiteral("%1 \"%2\": %3 of %4 pixels")
                                .arg(l->objectName(), l->text()).arg(l->contentsRect().width()).arg(need)));
    }

    // The widest values the read-outs can show: each fits, and none reaches into its neighbour.
    const char *const names[] = {"MPos", "PInt", "IntegReg", "IntegInt", "IntegAvr",
                                 "MinInRegion", "MaxInRegion", "MeasureLine", "MeasureLength"};
    const char *const widest[] = {"(-4095, -4095)", "-1.23457e+38", "(4095, 4095)-(4095, 4095)",
                                  "-1.23457e+38", "4294967295.0", "-4294967295", "-4294967295",
                                  "(-4095.5, -4095.5)-(-4095.5, -4095.5)", "5791.3"};
    QList<QLabel *> readouts;
    for (int i = 0; i < 9; ++i) {
        auto *l = v.findChild<QLabel *>(QLatin1String(names[i]));
        QVERIFY(l);
        readouts << l;
    }
    // Geometries in the window's coordinates: the read-outs may sit in frames of their own.
    const auto inWindow = [&v](const QWidget *w) { return QRect(w->mapTo(&v, QPoint(0, 0)), w->size()); };
    const QList<QRect> before = [&] {
        QList<QRect> g;
        for (QLabel *l : readouts)
            g << inWindow(l);
        return g;
    }();
    for (int i = 0; i < 9; ++i)
        readouts[i]->setText(QLatin1String(widest[i]));
    QApplication::processEvents();
    for (int i = 0; i < 9; ++i) {
        QLabel *l = readouts[i];
        QVERIFY2(l->contentsRect().width() >= l->fontMetrics().horizontalAdvance(l->text()), names[i]);
        // The columns stay where they were: nothing moves as the numbers grow.
        QCOMPARE(inWindow(l), before[i]);
        for (int j = i + 1; j < 9; ++j)
            QVERIFY2(!inWindow(l).intersects(inWindow(readouts[j])), names[i]);
    }
    if (japanese)
        QApplication::removeTranslator(&translator);
}

QTEST_MAIN(TestViewerLayout)
#include "tst_viewerlayout.moc"
