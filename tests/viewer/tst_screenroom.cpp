// Where a viewer's frame goes on its screen, without widgets: a frame kept within the room of a
// 1366 x 768, 1920 x 1080 or 2560 x 1440 screen (with a task bar at the bottom or a panel at the top),
// and the room made and given back when the processing panel at the window's right appears and goes.
#include "ScreenRoom.h"

#include <QtTest>

#include <algorithm>

namespace {

QString text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool fits(const QSize &min, const QRect &room)
{
    return min.width() <= room.width() && min.height() <= room.height();
}

// The screens a station has: the room a task bar or a top panel leaves.
void addScreens(const std::function<void(const char *, const QRect &)> &add)
{
    add("1366x768, task bar", QRect(0, 0, 1366, 738));
    add("1920x1080, top panel", QRect(0, 27, 1920, 1053));
    add("2560x1440", QRect(0, 0, 2560, 1440));
    add("second screen 1920x1080 right of the first", QRect(1920, 0, 1920, 1080));
}

} // namespace

class TstScreenRoom : public QObject
{
    Q_OBJECT

private slots:
    void keptWithin_data();
    void keptWithin();
    void panelShownAndHidden_data();
    void panelShownAndHidden();
};

void TstScreenRoom::keptWithin_data()
{
    QTest::addColumn<QRect>("room");
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QSize>("min");
    addScreens([](const char *screen, const QRect &room) {
        const QPoint o = room.topLeft();
        const QSize min(1092, 664);
        const auto row = [&](const char *what, const QRect &frame, const QSize &m) {
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(screen), QLatin1String(what))))
                << room << frame << m;
        };
        row("inside", QRect(o + QPoint(10, 10), min), min);
        row("past the right edge", QRect(o + QPoint(room.width() - 300, 40), QSize(1200, 700)), min);
        row("past the bottom edge", QRect(o + QPoint(0, room.height() - 100), QSize(1100, 700)), min);
        row("left of and above the room", QRect(o - QPoint(500, 200), QSize(1150, 700)), min);
        row("wholly off the room", QRect(o + QPoint(4000, 3000), QSize(1150, 700)), min);
        row("larger than the room, remembered from a larger screen", QRect(o + QPoint(200, 100), QSize(2500, 1400)),
            min);
        row("minimum larger than the room", QRect(o + QPoint(300, 50), QSize(1400, 800)), QSize(1400, 800));
        row("minimum wider than the room, remembered wider still", QRect(o + QPoint(300, 50), QSize(3000, 800)),
            QSize(2600, 700));
    });
}

void TstScreenRoom::keptWithin()
{
    QFETCH(QRect, room);
    QFETCH(QRect, frame);
    QFETCH(QSize, min);
    const QRect r = ScreenRoom::within(room, frame, min);
    const QString why = text(frame) + QStringLiteral(" -> ") + text(r);
    QVERIFY2(r.width() >= min.width() && r.height() >= min.height(), qPrintable(why));
    if (fits(min, room)) {
        QVERIFY2(room.contains(r), qPrintable(why));
        // No smaller than the frame where the room allows it.
        QCOMPARE(r.size(), frame.size().boundedTo(room.size()).expandedTo(min));
    } else {
        // The title bar and the left edge stay in sight; a side too long for the room anyway keeps its
        // length.
        if (min.width() > room.width()) {
            QCOMPARE(r.left(), room.left());
            QCOMPARE(r.width(), std::max(frame.width(), min.width()));
        }
        if (min.height() > room.height()) {
            QCOMPARE(r.top(), room.top());
            QCOMPARE(r.height(), std::max(frame.height(), min.height()));
        }
    }
    if (room.contains(frame))
        QCOMPARE(r, frame);
    // Moved no further than needed: an edge that stayed inside does not move.
    if (room.contains(QPoint(frame.left(), room.top())) && frame.left() + r.width() <= room.right() + 1)
        QCOMPARE(r.left(), frame.left());
    if (room.contains(QPoint(room.left(), frame.top())) && frame.top() + r.height() <= room.bottom() + 1)
        QCOMPARE(r.top(), frame.top());
}

void TstScreenRoom::panelShownAndHidden_data()
{
    QTest::addColumn<QRect>("room");
    QTest::addColumn<QRect>("frame");     // the viewer before the panel appears
    QTest::addColumn<int>("panel");       // the panel's width
    QTest::addColumn<QSize>("minShown");  // the viewer's minimum with the panel
    QTest::addColumn<QSize>("minHidden"); // and without
    QTest::addColumn<int>("reach");       // the left edge of another window to the right, if any
    addScreens([](const char *screen, const QRect &room) {
        const QPoint o = room.topLeft();
        const QSize minShown(1092, 664), minHidden(836, 664);
        const int panel = 256;
        const auto row = [&](const char *what, const QRect &frame, int reach = ScreenRoom::NoReach) {
            QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(screen), QLatin1String(what))))
                << room << frame << panel << minShown << minHidden << reach;
        };
        row("at the left, room to its right", QRect(o + QPoint(0, 0), QSize(900, 700)));
        row("beside a main window, up to the right edge",
            QRect(o + QPoint(room.width() - 1145, 0), QSize(1145, 926).boundedTo(room.size())));
        row("beside a main window, narrower than the minimum with the panel",
            QRect(o + QPoint(room.width() - 900, 20), QSize(900, 700)));
        row("near the right edge", QRect(o + QPoint(room.width() - 1000, 10), QSize(990, 700)));
        row("as wide as the room", QRect(o, QSize(room.width(), 700)));
        row("in the middle", QRect(o + QPoint(room.width() / 2 - 450, 30), QSize(900, 680)));
        row("left of another window, with room for the panel", QRect(o, QSize(900, 700)), o.x() + 900 + panel + 40);
        row("left of another window, room for less than the panel", QRect(o, QSize(1000, 700)), o.x() + 1120);
        row("left of another window, narrower than the minimum with the panel",
            QRect(o + QPoint(200, 0), QSize(880, 700)), o.x() + 1100);
    });
}

void TstScreenRoom::panelShownAndHidden()
{
    QFETCH(QRect, room);
    QFETCH(QRect, frame);
    QFETCH(int, panel);
    QFETCH(QSize, minShown);
    QFETCH(QSize, minHidden);
    QFETCH(int, reach);
    QVERIFY(room.contains(frame));

    const QRect shown = ScreenRoom::panelToggled(room, frame, panel, true, minShown, QRect(), QRect(), reach);
    const QString why = text(frame) + QStringLiteral(" -> ") + text(shown);
    QVERIFY2(room.contains(shown), qPrintable(why));
    QVERIFY2(shown.width() >= minShown.width(), qPrintable(why));
    QCOMPARE(shown.height(), frame.height());
    // The image keeps its width where the free room to the right allows, else the window reaches the
    // free room's right edge (the other window's, or the room's), or stays as wide as it was when it is
    // wide enough already; moved left, it stops at the other window's edge where the room allows.
    const int edge = std::min(reach, room.right() + 1);
    const int toRight = edge - frame.left();
    if (frame.width() + panel <= toRight)
        QCOMPARE(shown, QRect(frame.topLeft(), QSize(frame.width() + panel, frame.height())));
    else if (minShown.width() <= std::max(toRight, frame.width()))
        QCOMPARE(shown.left(), frame.left());
    else
        QCOMPARE(shown.right(), std::max(edge - 1, room.left() + shown.width() - 1));
    if (minShown.width() <= edge - room.left())
        QVERIFY2(shown.right() < edge, qPrintable(why));
    QVERIFY2(shown.width() <= frame.width() + panel || shown.width() == minShown.width(), qPrintable(why));

    // Hidden again at once: back where it was.
    QCOMPARE(ScreenRoom::panelToggled(room, shown, panel, false, minHidden, frame, shown), frame);

    // Moved by hand in between: it gives the panel's width back at its right edge.
    const QRect moved = ScreenRoom::within(room, shown.translated(-40, 25), minShown);
    const QRect hidden = ScreenRoom::panelToggled(room, moved, panel, false, minHidden, frame, shown);
    QVERIFY(room.contains(hidden));
    QCOMPARE(hidden.topLeft(), moved.topLeft());
    QCOMPARE(hidden.width(), std::max(moved.width() - panel, minHidden.width()));
}

QTEST_GUILESS_MAIN(TstScreenRoom)
#include "tst_screenroom.moc"
