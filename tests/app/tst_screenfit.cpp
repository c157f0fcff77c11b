// Both windows on a 1366 x 768 screen, in English and in Japanese: their smallest sizes fit the room
// such a screen leaves (less a title bar, borders and a task bar), and at that size every control of
// the viewer (its processing panel shown) and of the panel with "More" open lies inside the window,
// reached by scrolling where a panel scrolls. The first viewer goes beside the main window.
#include "Body.h"
#include "Catalogues.h"
#include "GVBase.h"
#include "WindowPlace.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// What a 1366 x 768 screen leaves a window's inside.
const QSize Room(1366 - 16, 768 - 60);

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The controls a user reaches for: buttons, fields, lists and the captions and values shown.
QList<QWidget *> controlsOf(QWidget *top)
{
    QList<QWidget *> out;
    for (QWidget *w : top->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(top) || w->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const bool label = qobject_cast<QLabel *>(w) && !qobject_cast<QLabel *>(w)->text().isEmpty();
        if (label || qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
            || qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QComboBox *>(w))
            // Parts of a spin box or a combo box come with it.
            if (!qobject_cast<QAbstractSpinBox *>(w->parentWidget()) && !qobject_cast<QComboBox *>(w->parentWidget()))
                out << w;
    }
    return out;
}

// Every control inside the window, scrolled to where a scroll area holds it, and not cut by the
// scroll area's own edges.
void checkEveryControlInside(QWidget *window)
{
    for (QWidget *c : controlsOf(window)) {
        QScrollArea *scroll = nullptr;
        for (QWidget *p = c->parentWidget(); p && p != window; p = p->parentWidget())
            if ((scroll = qobject_cast<QScrollArea *>(p)))
                break;
        QRect shown = window->rect();
        if (scroll) {
            // The whole control, not only a field's cursor as ensureWidgetVisible would.
            const QRect inContent(c->mapTo(scroll->widget(), QPoint(0, 0)), c->size());
            scroll->ensureVisible(inContent.center().x(), inContent.center().y(), inContent.width() / 2 + 1,
                                  inContent.height() / 2 + 1);
            QApplication::processEvents();
            const QWidget *vp = scroll->viewport();
            shown = shown.intersected(QRect(vp->mapTo(window, QPoint(0, 0)), vp->size()));
        }
        const QRect r(c->mapTo(window, QPoint(0, 0)), c->size());
        QVERIFY2(shown.contains(r), qPrintable(QStringLiteral("%1 (%2) at %3,%4 %5x%6 outside %7,%8 %9x%10")
                                                    .arg(c->objectName(), QLatin1String(c->metaObject()->className()))
                                                    .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())
                                                    .arg(shown.x()).arg(shown.y()).arg(shown.width())
                                                    .arg(shown.height())));
        QVERIFY2(c->width() > 0 && c->height() > 0, qPrintable(c->objectName()));
    }
}

} // namespace

class TstScreenFit : public QObject
{
    Q_OBJECT

private slots:
    void viewerFits_data();
    void viewerFits();
    void mainWindowFits_data();
    void mainWindowFits();
    void viewerPlacement_data();
    void viewerPlacement();

private:
    void languages();
};

void TstScreenFit::languages()
{
    QTest::addColumn<bool>("japanese");
    QTest::newRow("English") << false;
    QTest::newRow("Japanese") << true;
}

void TstScreenFit::viewerFits_data()
{
    languages();
}

void TstScreenFit::viewerFits()
{
    QFETCH(bool, japanese);
    Catalogues catalogues;
    if (japanese)
        catalogues.installJapanese(*qApp);
    GVBase v;
    v.findChild<QRadioButton *>(QStringLiteral("ShowProcOps"))->setChecked(true);
    v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    QApplication::processEvents();
    const QSize min = v.minimumSize().expandedTo(v.minimumSizeHint());
    QVERIFY2(min.width() <= Room.width() && min.height() <= Room.height(),
             qPrintable(QStringLiteral("%1 x %2").arg(min.width()).arg(min.height())));

    v.resize(Room);
    QApplication::processEvents();
    QCOMPARE(v.size(), Room);
    checkEveryControlInside(&v);
    // The image keeps the room the controls leave: the main view takes most of the window.
    auto *mview = v.findChild<QWidget *>(QStringLiteral("MView"));
    QVERIFY2(mview->width() >= Room.width() / 3 && mview->height() >= Room.height() / 3,
             qPrintable(QStringLiteral("%1 x %2").arg(mview->width()).arg(mview->height())));
    // The colour bar stays.
    QVERIFY(v.findChild<QWidget *>(QStringLiteral("CBar"))->height() >= 40);

    // Without its processing panel the viewer is narrower still.
    v.findChild<QRadioButton *>(QStringLiteral("ShowProcOps"))->setChecked(false);
    QApplication::processEvents();
    QVERIFY(v.minimumSizeHint().width() < min.width());
}

void TstScreenFit::mainWindowFits_data()
{
    languages();
}

void TstScreenFit::mainWindowFits()
{
    QFETCH(bool, japanese);
    Catalogues catalogues;
    if (japanese)
        catalogues.installJapanese(*qApp);
    QTemporaryDir dir;
    const quint16 port = closedPort();
    QFile cfg(dir.filePath(QStringLiteral("qVorex.cfg")));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    cfg.write(QStringLiteral("VOREX_IP 127.0.0.1\nVOREX_C_PORT %1\nVOREX_D_PORT %1\nCORVA_IP 127.0.0.1\nCORVA_PORT %1\n"
                             "KEY_FILE_NAME %2\n")
                  .arg(port)
                  .arg(dir.filePath(QStringLiteral("none")))
                  .toLocal8Bit());
    cfg.close();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(".*none\\.key.*")));
    Body body(cfg.fileName());
    QVERIFY(QTest::qWaitForWindowExposed(&body));
    body.findChild<QGroupBox *>(QStringLiteral("More"))->setChecked(true);
    QApplication::processEvents();
    QVERIFY(body.findChild<QWidget *>(QStringLiteral("MoreBox"))->isVisible());
    const QSize min = body.minimumSize().expandedTo(body.minimumSizeHint());
    QVERIFY2(min.width() <= Room.width() && min.height() <= Room.height(),
             qPrintable(QStringLiteral("%1 x %2").arg(min.width()).arg(min.height())));
    body.resize(QSize(min.width(), Room.height()));
    QApplication::processEvents();
    checkEveryControlInside(&body);
}

void TstScreenFit::viewerPlacement_data()
{
    QTest::addColumn<QRect>("room");
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("min");      // the viewer's smallest frame
    QTest::addColumn<bool>("apart");     // the two windows can stand side by side
    QTest::addColumn<bool>("clear");     // some place of the viewer leaves the start buttons free
    QTest::addColumn<QRect>("expectedMain");
    const QSize panel(760, 1000), viewer(1050, 700);
    const QRect full(0, 0, 1920, 1050), small(0, 0, 1366, 738);
    QTest::newRow("1920, main at the left")
        << full << QRect(QPoint(0, 0), panel) << viewer << true << true << QRect(QPoint(0, 0), panel);
    QTest::newRow("1920, main at the right")
        << full << QRect(QPoint(1160, 10), panel) << viewer << true << true << QRect(QPoint(1160, 10), panel);
    QTest::newRow("1920, main centred")
        << full << QRect(QPoint(580, 25), panel) << viewer << true << true << QRect(QPoint(0, 25), panel);
    QTest::newRow("2560, main a little left of the centre") << QRect(0, 0, 2560, 1410) << QRect(QPoint(700, 200), panel)
                                                            << viewer << true << true << QRect(QPoint(700, 200), panel);
    QTest::newRow("1366, main at the left")
        << small << QRect(0, 0, 760, 738) << viewer << false << false << QRect(0, 0, 760, 738);
    QTest::newRow("1366, main centred")
        << small << QRect(303, 0, 760, 738) << viewer << false << false << QRect(0, 0, 760, 738);
    QTest::newRow("1366, small viewer, main centred")
        << small << QRect(303, 0, 760, 738) << QSize(700, 400) << false << true << QRect(0, 0, 760, 738);
}

void TstScreenFit::viewerPlacement()
{
    QFETCH(QRect, room);
    QFETCH(QRect, main);
    QFETCH(QSize, min);
    QFETCH(bool, apart);
    QFETCH(bool, clear);
    const QSize want(1320, 926);
    // The start buttons, a third of the way down the panel and across it.
    const QRect buttons(main.left() + 12, main.top() + 280, main.width() - 24, 30);
    const WindowPair at = placeViewer(room, main, want, min, buttons);
    QTEST(at.main, "expectedMain");
    QVERIFY(room.contains(at.viewer));
    QVERIFY(at.viewer.width() >= min.width() && at.viewer.height() >= min.height());
    QVERIFY(at.viewer.width() <= want.width() && at.viewer.height() <= want.height());
    const QRect startButtons = buttons.translated(at.main.topLeft() - main.topLeft());
    if (clear)
        QVERIFY(!at.viewer.intersects(startButtons));
    if (apart) {
        QVERIFY(!at.viewer.intersects(at.main));
    } else {
        // The least overlap: no more of the main window's width covered than the viewer's smallest
        // size must.
        const QRect overlap = at.viewer.intersected(at.main);
        const int spare = room.width() - at.main.width();
        QVERIFY2(overlap.width() <= std::max(0, min.width() - spare) || overlap.height() < min.height(),
                 qPrintable(QStringLiteral("%1 x %2").arg(overlap.width()).arg(overlap.height())));
    }
}

QTEST_MAIN(TstScreenFit)
#include "tst_screenfit.moc"
