#include "ChCoord.h"
#include "MouseC.h"

#include <QMouseEvent>
#include <QtTest>

#include <cmath>

class TestChCoord : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void mapping_data();
    void mapping();
    void lengthY_data();
    void lengthY();
    void mouseRounding_data();
    void mouseRounding();
    void mouseRecords();
};

void TestChCoord::construction()
{
    ChCoord c;
    QCOMPARE(c.labelRows, 10);
    QCOMPARE(c.screenX0(), 0.0);
    QCOMPARE(c.dataY1(), 0.0);
    // No signals or slots of its own.
    QCOMPARE(c.metaObject()->methodCount(), QObject::staticMetaObject.methodCount());
    MouseC m;
    QCOMPARE(m.metaObject()->methodCount(), QObject::staticMetaObject.methodCount());
    QVERIFY(!m.pressed);
    QCOMPARE(m.x + m.y + m.pressX + m.pressY + m.releaseX + m.releaseY + m.button + m.modifiers, 0);
}

// Screen range (sx0, sy0, sx1, sy1), data range (dx0, dy0, dx1, dy1), a data point and where it lands.
void TestChCoord::mapping_data()
{
    QTest::addColumn<QRectF>("screen");   // x0, y0 in x/y; x1, y1 in width/height slots (as corners)
    QTest::addColumn<QRectF>("data");
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<QPointF>("expected");

    // QRectF is used only as a holder of four doubles: (x0, y0, x1, y1).
    // Plain: view 0..100 x 0..50 showing data 0..10 x 0..5; data y0 lands on screen y1.
    QTest::newRow("plain") << QRectF(0, 0, 100, 50) << QRectF(0, 0, 10, 5) << QPointF(2, 1) << QPointF(20, 40);
    // The main view's usage: screen (tx, ty + th, tx + tw, ty), data rows grow downward.
    QTest::newRow("view rows down") << QRectF(10, 60, 110, 10) << QRectF(4, 2, 14, 7) << QPointF(9, 3)
                                    << QPointF(60, 20);
    // Mirrored x: data runs from 14 at screen 10 to 4 at screen 110.
    QTest::newRow("mirrored x") << QRectF(10, 60, 110, 10) << QRectF(14, 2, 4, 7) << QPointF(13, 2)
                                << QPointF(20, 10);
    // Mirrored y: data y from 7 to 2, so row 7 at screen 10 and row 2 at screen 60.
    QTest::newRow("mirrored y") << QRectF(10, 60, 110, 10) << QRectF(4, 7, 14, 2) << QPointF(4, 6)
                                << QPointF(10, 20);
    // A plot with the y axis pointing up: values 0..100 over rows 200..0.
    QTest::newRow("plot up") << QRectF(0, 0, 300, 200) << QRectF(-1, 0, 2, 100) << QPointF(0.5, 25)
                             << QPointF(150, 150);
    // Fractional ranges stay unrounded.
    QTest::newRow("fractional") << QRectF(0.5, 0, 3.5, 3) << QRectF(0, 0, 3, 3) << QPointF(1.25, 0.5)
                                << QPointF(1.75, 2.5);
    // Beyond the rectangles: a linear map, not clamped.
    QTest::newRow("outside") << QRectF(0, 0, 100, 100) << QRectF(0, 0, 10, 10) << QPointF(-0.5, 12)
                             << QPointF(-5, -20);
}

void TestChCoord::mapping()
{
    QFETCH(QRectF, screen);
    QFETCH(QRectF, data);
    QFETCH(QPointF, point);
    QFETCH(QPointF, expected);
    ChCoord c;
    c.setScreenRange(screen.x(), screen.y(), screen.width(), screen.height());
    c.setDataRange(data.x(), data.y(), data.width(), data.height());
    QCOMPARE(c.toScreenX(point.x()), expected.x());
    QCOMPARE(c.toScreenY(point.y()), expected.y());
    QCOMPARE(c.toDataX(expected.x()), point.x());
    QCOMPARE(c.toDataY(expected.y()), point.y());
    // Nothing is normalised: the corners come back as given.
    QCOMPARE(c.screenX0(), screen.x());
    QCOMPARE(c.screenY1(), screen.height());
    QCOMPARE(c.dataX0(), data.x());
    QCOMPARE(c.dataY1(), data.height());
}

void TestChCoord::lengthY_data()
{
    QTest::addColumn<QRectF>("screen");
    QTest::addColumn<QRectF>("data");
    QTest::addColumn<double>("d");
    QTest::addColumn<double>("expected");
    // A colour bar of 300 rows showing 768 table entries: one entry is 300/768 rows... with sign of y1 - y0.
    QTest::newRow("bar") << QRectF(0, 0, 40, 300) << QRectF(0, 0, 1, 768) << 1.0 << 300.0 / 768.0;
    QTest::newRow("reversed data") << QRectF(0, 0, 40, 300) << QRectF(0, 768, 1, 0) << 2.0 << -600.0 / 768.0;
    QTest::newRow("screen upside") << QRectF(0, 300, 40, 0) << QRectF(0, 0, 1, 3) << 1.5 << -150.0;
}

void TestChCoord::lengthY()
{
    QFETCH(QRectF, screen);
    QFETCH(QRectF, data);
    QFETCH(double, d);
    QFETCH(double, expected);
    ChCoord c;
    c.setScreenRange(screen.x(), screen.y(), screen.width(), screen.height());
    c.setDataRange(data.x(), data.y(), data.width(), data.height());
    QCOMPARE(c.toScreenLengthY(d), expected);
}

void TestChCoord::mouseRounding_data()
{
    QTest::addColumn<double>("v");
    QTest::addColumn<int>("expected");
    QTest::newRow("whole") << 7.0 << 7;
    QTest::newRow("half up") << 2.5 << 3;
    QTest::newRow("below half") << 2.49 << 2;
    QTest::newRow("negative half goes up") << -0.5 << 0;
    QTest::newRow("negative") << -1.5 << -1;
    QTest::newRow("negative below half") << -1.51 << -2;
    QTest::newRow("huge") << 1e30 << 1000000000;
    QTest::newRow("nan") << std::nan("") << -1000000000;
}

void TestChCoord::mouseRounding()
{
    QFETCH(double, v);
    QFETCH(int, expected);
    QCOMPARE(MouseC::roundPos(v), expected);
}

void TestChCoord::mouseRecords()
{
    MouseC m;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10.5, 3.4), Qt::RightButton, Qt::RightButton,
                      Qt::ShiftModifier);
    m.recordPress(&press);
    QCOMPARE(m.pressX, 11);
    QCOMPARE(m.pressY, 3);
    QVERIFY(m.pressed);
    QCOMPARE(m.button, 2);
    QCOMPARE(m.modifiers, int(Qt::ShiftModifier));
    QCOMPARE(m.x, 0);

    QMouseEvent move(QEvent::MouseMove, QPointF(20.49, 30.5), Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    m.recordMove(&move);
    QCOMPARE(m.x, 20);
    QCOMPARE(m.y, 31);
    QCOMPARE(m.button, 0);
    QCOMPARE(m.modifiers, 0);
    QVERIFY(m.pressed);
    QCOMPARE(m.pressX, 11);

    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(-3.5, 4), Qt::LeftButton, Qt::NoButton,
                        Qt::ControlModifier);
    m.recordRelease(&release);
    QCOMPARE(m.releaseX, -3);
    QCOMPARE(m.releaseY, 4);
    QVERIFY(!m.pressed);
    QCOMPARE(m.button, 1);
    QCOMPARE(m.modifiers, int(Qt::ControlModifier));
    QCOMPARE(m.x, 20);
}

QTEST_MAIN(TestChCoord)
#include "tst_chcoord.moc"
