// The viewer driven by wheel, middle button and keyboard: the wheel zooms about the pointer, a middle
// drag pans within the image, keys step through the file list, undo and make zoom steps and save the
// picture, and the buttons answer their Alt shortcuts; drag zoom and "Un Zoom" keep their own steps.
#include "GVBase.h"
#include "GView.h"
#include "ImgFixture.h"
#include "MouseInput.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

#include <cmath>

namespace {

// Opens real viewer windows on small generated images, feeds them synthetic wheel, mouse, key and
// drop events, and reads the outcome back from the viewer's zoom state, labels, file list and
// saved files. Most tests follow one path: image() writes a file into the shared temporary folder,
// open() builds and activates a viewer on it, and child widgets are then found by object name.
// Conversions between view and image points go through the mapping of the last paint, so a test
// that changes the zoom or a mirror toggle calls grab() before it converts again. The viewer
// member holds one window at a time, and a new test replaces it.
constexpr int ImgW = 40;
constexpr int ImgH = 30;

QString labelText(const GVBase &v, const char *name)
{
    // A label that cannot be found gives an empty string, so a renamed widget shows up as a failed
    // comparison with the expected text and not as a crash.
    const auto *l = v.findChild<QLabel *>(QLatin1String(name));
    return l ? l->text() : QString();
}

void wheel(QWidget *w, QPoint pos, int delta)
{
    // The angle delta alone is filled in and the pixel delta stays null, as with a plain mouse
    // wheel; 120 is one notch. sendEvent delivers at once, so the zoom state can be read as soon
    // as this returns.
    QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// The image point under a view point by the last paint's mapping.
QPointF dataAt(const GVBase &v, QPoint p)
{
    return QPointF(v.mainCoord().toDataX(p.x()), v.mainCoord().toDataY(p.y()));
}

QPoint viewAt(const GVBase &v, QPointF d)
{
    // Rounding to a whole view pixel means the image point under the result can be up to half a
    // view pixel away from d. Tests that need the exact point read it back with dataAt() on the
    // rounded position.
    return QPoint(int(std::lround(v.mainCoord().toScreenX(d.x()))), int(std::lround(v.mainCoord().toScreenY(d.y()))));
}

} // namespace

class TstViewerInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wheelZoomsAboutPointer_data();
    void wheelZoomsAboutPointer();
    void middleDragPans_data();
    void middleDragPans();
    void keysStepThroughFiles();
    void keysZoomAndUnzoom();
    void keysReachTheViewerWhereverTheFocusRests_data();
    void keysReachTheViewerWhereverTheFocusRests();
    void ctrlSSavesThePicture();
    void failedSaveIsShown_data();
    void failedSaveIsShown();
    void altShortcutsPressButtons();
    void closedWhileAFieldIsEdited();
    void droppedFilesAndFolders();

private:
    QString image(const QString &name);
    GVBase *open(const QStringList &files, QSize size = QSize(1100, 800));

    // Shared by all tests, so each uses file names of its own. It is declared before the viewer
    // and therefore outlives it: members are destroyed in reverse order.
    QTemporaryDir dir;
    // Owns the window that open() hands out as a raw pointer; that pointer dangles once the next
    // open() or a reset() replaces the viewer.
    std::unique_ptr<GVBase> viewer;
};

void TstViewerInput::initTestCase()
{
    QVERIFY(dir.isValid());
}

QString TstViewerInput::image(const QString &name)
{
    const QString path = dir.filePath(name);
    std::vector<uint32_t> px;
    // Values run row by row as 10 + x + 100 * y, so with 40 columns no two pixels are equal: x =
    // 3, y = 2 gives 213. A failed write returns an empty path.
    for (int y = 0; y < ImgH; ++y)
        for (int x = 0; x < ImgW; ++x)
            px.push_back(uint32_t(10 + x + 100 * y));
    return writeImg(path, ImgW, ImgH, px) ? path : QString();
}

GVBase *TstViewerInput::open(const QStringList &files, QSize size)
{
    viewer = std::make_unique<GVBase>();
    // The files are loaded before the window is shown, so the first paint already has a picture to
    // map.
    viewer->loadImgs(files);
    viewer->resize(size);
    viewer->show();
    viewer->activateWindow();
    // Focus and shortcuts need an active window. When activation times out the caller gets null,
    // which is why each test checks the pointer before using it.
    if (!QTest::qWaitForWindowActive(viewer.get()))
        return nullptr;
    // Renders the view at once without waiting for a paint event, so that mainCoord() holds a
    // mapping for the picture when the caller converts its first point.
    viewer->findChild<GView *>(QStringLiteral("MView"))->grab();
    return viewer.get();
}

void TstViewerInput::wheelZoomsAboutPointer_data()
{
    QTest::addColumn<bool>("fit");
    QTest::addColumn<bool>("invH");
    QTest::addColumn<bool>("invV");
    QTest::newRow("Fit Screen") << true << false << false;
    QTest::newRow("aspect kept") << false << false << false;
    QTest::newRow("mirrored both ways") << true << true << true;
    QTest::newRow("aspect kept, Inv. V") << false << false << true;
}

void TstViewerInput::wheelZoomsAboutPointer()
{
    QFETCH(bool, fit);
    QFETCH(bool, invH);
    QFETCH(bool, invV);
    GVBase *v = open({image(QStringLiteral("wheel.img"))});
    QVERIFY(v);
    // The toggles change the mapping, so they are set before the grab() below; points computed
    // from the earlier paint would belong to the other layout.
    v->findChild<QRadioButton *>(QStringLiteral("FitScreen"))->setChecked(fit);
    v->findChild<QRadioButton *>(QStringLiteral("InvH"))->setChecked(invH);
    v->findChild<QRadioButton *>(QStringLiteral("InvV"))->setChecked(invV);
    auto *mv = v->findChild<GView *>(QStringLiteral("MView"));
    mv->grab();
    // A point well off the centre (20, 15): a zoom about the middle of the picture would move it
    // and fail the comparison further down.
    const QPoint at = viewAt(*v, QPointF(12.3, 7.6));
    const QPointF before = dataAt(*v, at);

    wheel(mv, at, 120);
    mv->grab();
    // One notch divides the shown width and height by 1.25, so 40 x 30 becomes 32 x 24 whichever
    // way the picture is mirrored or fitted.
    QCOMPARE(v->zoomState().shownRegion.w, ImgW / 1.25);
    QCOMPARE(v->zoomState().shownRegion.h, ImgH / 1.25);
    const QPointF after = dataAt(*v, at);
    QVERIFY2(std::abs(after.x() - before.x()) < 1e-9 && std::abs(after.y() - before.y()) < 1e-9,
             qPrintable(QStringLiteral("(%1, %2) moved to (%3, %4)").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
    // Two more notches, then the wheel back the other way: the whole image again, and never more.
    wheel(mv, at, 240);
    mv->grab();
    // Three notches in all give 1.25 * 1.25 * 1.25 = 1.953, so the width should be near 20.5,
    // under the limit of 40 / 1.9 = 21.05.
    QVERIFY(v->zoomState().shownRegion.w < ImgW / 1.9);
    QVERIFY(std::abs(dataAt(*v, at).x() - before.x()) < 1e-9);
    // Three notches back undo the three made so far; the second call asks for three more, which
    // has to stop at the whole image.
    wheel(mv, at, -360);
    wheel(mv, at, -360);
    mv->grab();
    QCOMPARE(v->zoomState().shownRegion, (RectD{0, 0, ImgW, ImgH}));
    // The wheel leaves the drag zoom's steps alone.
    QCOMPARE(v->zoomState().zoomHistory.size(), size_t(0));
    // The read-outs keep to the pixels the value sums, shown in part or whole.
    wheel(mv, at, 120);
    mv->grab();
    // The label is compared with the value in the same six significant digits, after a repaint at
    // the zoomed region.
    QCOMPARE(labelText(*v, "IntegInt"), QString::number(v->currentValue(), 'g', 6));
}

void TstViewerInput::middleDragPans_data()
{
    QTest::addColumn<bool>("invH");
    QTest::addColumn<bool>("invV");
    QTest::newRow("plain") << false << false;
    QTest::newRow("mirrored") << true << true;
}

void TstViewerInput::middleDragPans()
{
    QFETCH(bool, invH);
    QFETCH(bool, invV);
    GVBase *v = open({image(QStringLiteral("pan.img"))});
    QVERIFY(v);
    v->findChild<QRadioButton *>(QStringLiteral("InvH"))->setChecked(invH);
    v->findChild<QRadioButton *>(QStringLiteral("InvV"))->setChecked(invV);
    auto *mv = v->findChild<GView *>(QStringLiteral("MView"));
    mv->grab();
    // Four times about the image centre: the region is 40 / 4 = 10 by 30 / 4 = 7.5, starting at 20
    // - 5 = 15 and 15 - 3.75 = 11.25. The pan needs this room, since a region as large as the
    // image has nowhere to go.
    v->zoomBy(4, 20, 15);
    mv->grab();
    const RectD zoomed = v->zoomState().shownRegion;
    QCOMPARE(zoomed, (RectD{15, 11.25, 10, 7.5}));

    // The point grabbed stays under the pointer.
    const QPoint from = viewAt(*v, QPointF(18, 13));
    // The shift has to stay small enough that the region does not meet an edge of the image; a
    // stopped pan would no longer keep the grabbed point under the pointer.
    const QPoint to = from + QPoint(60, -40);
    const QPointF grabbed = dataAt(*v, from);
    sendMouse(mv, QEvent::MouseButtonPress, from, Qt::MiddleButton);
    // A stop halfway makes the drag arrive in two moves, so a pan that counted the first part
    // twice or lost it would end off the grabbed point.
    sendMouse(mv, QEvent::MouseMove, (from + to) / 2, Qt::MiddleButton);
    sendMouse(mv, QEvent::MouseMove, to, Qt::MiddleButton);
    sendMouse(mv, QEvent::MouseButtonRelease, to, Qt::MiddleButton);
    mv->grab();
    const QPointF under = dataAt(*v, to);
    QVERIFY2(std::abs(under.x() - grabbed.x()) < 1e-9 && std::abs(under.y() - grabbed.y()) < 1e-9,
             qPrintable(QStringLiteral("(%1, %2) against (%3, %4)").arg(under.x()).arg(under.y()).arg(grabbed.x()).arg(grabbed.y())));
    QCOMPARE(v->zoomState().shownRegion.w, zoomed.w);
    QCOMPARE(v->zoomState().zoomHistory.size(), size_t(0));

    // A pan far beyond the image stops at its edge.
    const QPoint far = from + QPoint(5000, 5000);
    sendMouse(mv, QEvent::MouseButtonPress, from, Qt::MiddleButton);
    sendMouse(mv, QEvent::MouseMove, far, Qt::MiddleButton);
    sendMouse(mv, QEvent::MouseButtonRelease, far, Qt::MiddleButton);
    const RectD r = v->zoomState().shownRegion;
    // Pulling the picture right and down brings its left and top edges into view, so the region
    // starts at 0. Mirrored, the same pull shows the far end of the data: x = 40 - 10 = 30 and y =
    // 30 - 7.5 = 22.5.
    QCOMPARE(r.x, invH ? ImgW - r.w : 0.0);
    QCOMPARE(r.y, invV ? ImgH - r.h : 0.0);
    // A move without the button pans nothing.
    sendMouse(mv, QEvent::MouseMove, from, Qt::NoButton);
    QCOMPARE(v->zoomState().shownRegion, r);
}

void TstViewerInput::keysStepThroughFiles()
{
    QStringList files;
    // Twenty-five files leave room for the ten-file steps of the page keys in both directions.
    for (int k = 0; k < 25; ++k)
        files << image(QStringLiteral("step_%1.img").arg(k));
    GVBase *v = open(files);
    QVERIFY(v);
    // The rows form one walk, each starting where the one before ended, so their order matters.
    // Page Down goes from 3 to 13, and Right on file 25 and Left on file 1 stay put.
    const struct
    {
        Qt::Key key;
        const char *counter;
    } steps[] = {{Qt::Key_Right, "2/25"}, {Qt::Key_Down, "3/25"},  {Qt::Key_PageDown, "13/25"},
                 {Qt::Key_Left, "12/25"}, {Qt::Key_Up, "11/25"},   {Qt::Key_End, "25/25"},
                 {Qt::Key_Right, "25/25"}, {Qt::Key_PageUp, "15/25"}, {Qt::Key_Home, "1/25"},
                 {Qt::Key_Left, "1/25"}};
    for (const auto &s : steps) {
        QTest::keyClick(v, s.key);
        QCOMPARE(labelText(*v, "FileNo"), QString::fromLatin1(s.counter));
    }
    // A field being edited keeps its keys: the cursor moves, the file stays.
    auto *nth = v->findChild<QLineEdit *>(QStringLiteral("NthFile"));
    // End and Left are both stepping keys as well: had they leaked from the field to the viewer,
    // the counter would read 24/25 afterwards and not 1/25.
    nth->setFocus();
    QTest::keyClick(nth, Qt::Key_End);
    QTest::keyClick(nth, Qt::Key_Left);
    QCOMPARE(labelText(*v, "FileNo"), QStringLiteral("1/25"));
}

void TstViewerInput::keysZoomAndUnzoom()
{
    GVBase *v = open({image(QStringLiteral("keys.img"))});
    QVERIFY(v);
    auto *mv = v->findChild<GView *>(QStringLiteral("MView"));
    const RectD full{0, 0, ImgW, ImgH};
    QTest::keyClick(v, Qt::Key_Plus);
    // A key has no pointer position, so the zoom is about the middle: 40 / 1.25 = 32 wide and 30 /
    // 1.25 = 24 high, with margins of 4 and 3 on either side.
    QCOMPARE(v->zoomState().shownRegion, (RectD{4, 3, 32, 24}));
    QTest::keyClick(v, Qt::Key_Minus);
    QCOMPARE(v->zoomState().shownRegion, full);
    QTest::keyClick(v, Qt::Key_Minus);
    QCOMPARE(v->zoomState().shownRegion, full);

    // Esc undoes a drag zoom step as "Un Zoom" does.
    mv->grab();
    // The ends lie at pixel centres, so rounding to view pixels cannot slip into a neighbouring
    // pixel. Pixels (5, 5) and (20, 15) give a region of plain differences, 15 by 10.
    drag(mv, viewAt(*v, QPointF(5.5, 5.5)), viewAt(*v, QPointF(20.5, 15.5)), Qt::LeftButton);
    QCOMPARE(v->zoomState().shownRegion, (RectD{5, 5, 15, 10}));
    // The key zoom adds no step to the history, so the single Esc that follows goes back past both
    // it and the drag to the whole image.
    QTest::keyClick(v, Qt::Key_Plus);
    QTest::keyClick(v, Qt::Key_Escape);
    QCOMPARE(v->zoomState().shownRegion, full);
}

// Keys go where the keyboard focus is, as a window system delivers them: a viewer just opened, the
// received-images viewer (file controls hidden), and one whose colour-type number had the focus before
// the picture was clicked must all zoom on "+", not leave the key to a field.
void TstViewerInput::keysReachTheViewerWhereverTheFocusRests_data()
{
    QTest::addColumn<bool>("fileControls");
    QTest::addColumn<bool>("fieldFocusedThenPictureClicked");
    QTest::newRow("file viewer, just opened") << true << false;
    QTest::newRow("received-images viewer, just opened") << false << false;
    QTest::newRow("file viewer, colour type then picture") << true << true;
    QTest::newRow("received-images viewer, colour type then picture") << false << true;
}

void TstViewerInput::keysReachTheViewerWhereverTheFocusRests()
{
    QFETCH(bool, fileControls);
    QFETCH(bool, fieldFocusedThenPictureClicked);
    viewer = std::make_unique<GVBase>();
    // Set before loading and showing, so the first focus is chosen among the controls this kind of
    // viewer has. That is why the test builds the viewer itself and does not call open().
    viewer->showFileSelect(fileControls);
    viewer->loadImgs({image(QStringLiteral("focus.img"))});
    viewer->resize(1100, 800);
    viewer->show();
    viewer->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(viewer.get()));
    auto *mv = viewer->findChild<GView *>(QStringLiteral("MView"));
    mv->grab();
    if (fieldFocusedThenPictureClicked) {
        auto *type = viewer->findChild<QSpinBox *>(QStringLiteral("CType"));
        QVERIFY(type);
        type->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(type));
        const QPoint mid = mv->rect().center();
        // Press and release at one point: it should take the focus away from the number field
        // without counting as a drag zoom, which the check of the full region below confirms.
        QTest::mouseClick(mv, Qt::LeftButton, Qt::NoModifier, mid);
    }
    const RectD full{0, 0, ImgW, ImgH};
    QCOMPARE(viewer->zoomState().shownRegion, full);
    // The key is sent to whichever widget holds the focus. Sending it to the viewer directly would
    // pass even if a field kept the key to itself.
    QWidget *target = QApplication::focusWidget();
    QVERIFY(target);
    QTest::keyClick(target, Qt::Key_Plus);
    QCOMPARE(viewer->zoomState().shownRegion, (RectD{4, 3, 32, 24}));
    // The focus is asked for again, since the first key may have moved it. No drag step has been
    // made here, so Esc with an empty history shows the whole picture.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(viewer->zoomState().shownRegion, full);
}

void TstViewerInput::ctrlSSavesThePicture()
{
    GVBase *v = open({image(QStringLiteral("save.img"))});
    QVERIFY(v);
    v->setDataDir(QDir(dir.path()));
    const QString out = dir.filePath(QStringLiteral("shot.png"));
    bool answered = false;
    // Queued before the key press because the file dialog runs an event loop of its own and
    // keyClick() returns after it closes; the timer fires inside that loop. The locals captured by
    // reference stay alive for the same reason.
    QTimer::singleShot(0, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) {
                d->selectFile(out);
                // accept() is protected in QFileDialog, so it is called by name through the
                // meta-object; the direct connection runs it before the next line.
                QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
                answered = true;
            }
    });
    QTest::keyClick(v, Qt::Key_S, Qt::ControlModifier);
    QVERIFY(answered);
    QImage saved(out);
    QVERIFY(!saved.isNull());
    // What is saved is the view as it is on screen, so the size is that of the widget and not the
    // 40 x 30 of the image.
    QCOMPARE(saved.size(), v->findChild<GView *>(QStringLiteral("MView"))->size());
}

void TstViewerInput::failedSaveIsShown_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("name");     // below the test's folder
    QTest::newRow("data into a folder that is not there") << "SaveData" << "missing/out.tif";
    QTest::newRow("data below a file") << "SaveData" << "plain-file/out.npy";
    QTest::newRow("HDF5 data below a file") << "SaveData" << "plain-file/out.h5";
    QTest::newRow("picture below a file") << "SavePicture" << "plain-file/shot.png";
}

// A save that cannot be written says so in a dialog with the reason the log gives, and nothing is
// reported or left as saved.
void TstViewerInput::failedSaveIsShown()
{
    QFETCH(QString, button);
    QFETCH(QString, name);
    // An ordinary file used as if it were a folder: no path below it can be created, whatever
    // rights the test runs with.
    QFile plain(dir.filePath(QStringLiteral("plain-file")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    GVBase *v = open({image(QStringLiteral("failsave.img"))});
    QVERIFY(v);
    v->setDataDir(QDir(dir.path()));
    const QString out = dir.filePath(name);
    // Attached after the image has been loaded, so the list holds what the save logs and not the
    // messages of opening.
    QSignalSpy logs(v, &GVBase::Log);

    QString shown;
    bool chosen = false;
    QTimer::singleShot(0, this, [&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) {
                // A second timer, queued before the dialog is accepted: the message box opens
                // during the save and blocks in a loop of its own, where this one reads its text
                // and closes it. Without it the click below would not return.
                QTimer::singleShot(0, this, [&] {
                    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                        shown = box->text();
                        box->close();
                    }
                });
                d->selectFile(out);
                QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
                chosen = true;
            }
    });
    auto *b = v->findChild<QPushButton *>(button);
    QVERIFY(b);
    b->click();
    QVERIFY(chosen);
    QVERIFY2(!shown.isEmpty(), "no message shown");
    const QString path = QDir::toNativeSeparators(out);
    // The reason is filled in as empty, which makes this the fixed start of the data message. A
    // shown text longer than it must therefore carry a reason; the picture message has no such
    // part.
    const QString failed = button == QLatin1String("SaveData")
                               ? GVBase::tr("Could not save the data to %1: %2").arg(path, QString())
                               : GVBase::tr("Could not save the picture to %1").arg(path);
    QVERIFY2(shown.startsWith(failed), qPrintable(shown));
    QVERIFY2(shown.size() > failed.size() || button != QLatin1String("SaveData"), "no reason given");
    QVERIFY(!logs.isEmpty());
    QCOMPARE(logs.last().at(0).toString(), shown);
    for (const QList<QVariant> &l : logs)
        QVERIFY2(!l.at(0).toString().contains(GVBase::tr("Data saved to %1").arg(path))
                     && !l.at(0).toString().contains(GVBase::tr("Picture saved to %1").arg(path)),
                 qPrintable(l.at(0).toString()));
    // Covers the other half of a failure: no file may be left under the chosen name.
    QVERIFY(!QFileInfo::exists(out));
}

void TstViewerInput::altShortcutsPressButtons()
{
    GVBase *v = open({image(QStringLiteral("alt.img"))});
    QVERIFY(v);
    // Zoomed in first, so that "Un Zoom" has a visible effect to wait for.
    v->zoomStep(3);
    QVERIFY(v->zoomState().shownRegion.w < ImgW);
    // A button's shortcut clicks it as the pointer would, after a short animation.
    QTest::keyClick(v, Qt::Key_U, Qt::AltModifier);   // "Un Zoom"
    QTRY_COMPARE(v->zoomState().shownRegion, (RectD{0, 0, ImgW, ImgH}));
    auto *inv = v->findChild<QRadioButton *>(QStringLiteral("InvV"));
    QTest::keyClick(v, Qt::Key_V, Qt::AltModifier);
    QTRY_VERIFY(inv->isChecked());
    QVERIFY(inv->toolTip().contains(QStringLiteral("Alt+V")));
    QTest::keyClick(v, Qt::Key_G, Qt::AltModifier);
    QTRY_VERIFY(v->findChild<QRadioButton *>(QStringLiteral("RectRegion"))->isChecked());
}

// A viewer taken down while its file number is being typed: the field's edit ends as it goes and must
// not reach the viewer any more (it loaded a file into the half-destroyed viewer).
void TstViewerInput::closedWhileAFieldIsEdited()
{
    QStringList files;
    for (int k = 0; k < 3; ++k)
        files << image(QStringLiteral("edit_%1.img").arg(k));
    GVBase *v = open(files);
    QVERIFY(v);
    auto *nth = v->findChild<QLineEdit *>(QStringLiteral("NthFile"));
    nth->setFocus();
    // The pending edit matters only while the field has the focus: losing it during destruction is
    // what ends the edit.
    QVERIFY(nth->hasFocus());
    QTest::keyClick(nth, Qt::Key_Backspace);
    QTest::keyClicks(nth, QStringLiteral("2"));
    // The real check is that this returns without a crash; the assertion after it just confirms
    // that the pointer was cleared.
    viewer.reset();
    QVERIFY(!viewer);
}

// .img files or a folder dropped on a file viewer open as its file list; other files are not taken,
// and the viewer of received images takes no drops.
void TstViewerInput::droppedFilesAndFolders()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QStringList inFolder;
    // Created out of name order, so that finding a-0000.img first in the list shows that the
    // folder's files are sorted.
    for (const char *name : {"b-0001.img", "a-0000.img", "c-0002.img"}) {
        QFile::copy(image(QStringLiteral("drop.img")), folder.filePath(QLatin1String(name)));
        inFolder << folder.filePath(QLatin1String(name));
    }
    QFile other(folder.filePath(QStringLiteral("notes.txt")));
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.close();
    GVBase *v = open({image(QStringLiteral("before.img"))});
    QVERIFY(v);

    // Plays a drop in the order a window system uses, enter first. A refused enter ends it, as no
    // drop would follow, so false can mean that either event was turned down. The mime data lives
    // on this stack frame, which both synchronous deliveries stay within.
    auto dropOn = [](GVBase *target, const QList<QUrl> &urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    };
    QVERIFY(dropOn(v, {QUrl::fromLocalFile(folder.path())}));
    QCOMPARE(v->fileList().size(), 3);
    QCOMPARE(v->fileList().paths.first(), folder.filePath(QStringLiteral("a-0000.img")));
    QCOMPARE(labelText(*v, "FileNo"), QStringLiteral("1/3"));
    // A mixed drop is accepted for its .img file and replaces the list of three, not adding to it;
    // the text file is left out.
    QVERIFY(dropOn(v, {QUrl::fromLocalFile(inFolder[2]), QUrl::fromLocalFile(other.fileName())}));
    QCOMPARE(v->fileList().paths, QStringList{inFolder[2]});
    QVERIFY(!dropOn(v, {QUrl::fromLocalFile(other.fileName())}));
    // A refused drop must leave the list as it was, with the one file from the drop before.
    QCOMPARE(v->fileList().size(), 1);

    GVBase received;
    received.showFileSelect(false);
    QVERIFY(!dropOn(&received, {QUrl::fromLocalFile(folder.path())}));
    QVERIFY(received.fileList().isEmpty());
}

// Creates the QApplication that the viewer widgets and the timers need.
QTEST_MAIN(TstViewerInput)
#include "tst_viewerinput.moc"
