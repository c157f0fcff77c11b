// Images on the data port: framing, hand-over, saving and the names of the saved files, with an
// in-test server that writes exact bytes.
#include "PanelRig.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QFileDialog>
#include <QApplication>
#include "GVBase.h"
#include <QtTest>

#include <memory>

class tst_VorexTransfer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void imageInManyPieces();
    void imageLengthPerType_data();
    void imageLengthPerType();
    void imagesInOneRead_data();
    void imagesInOneRead();
    void requestWhileImageArrives();
    void monitorAsksForOneImageAtATime();
    void headerNeverCompletes();
    void snapFetchesAndSaves();
    void numbering_data();
    void numbering();
    void monitorSavesEveryThird();
    void monitorImagesInOneRead();
    void writtenImagesBufferTakesTheNext_data();
    void writtenImagesBufferTakesTheNext();
    void fileDialogsOnlyWhileOpen();
    void saveFailureReported();
    void monitorRestartsAtSeventhRepeat();
    void repeatsWithinAnExposure();
    void baseNameFolder();
    void baseNameField_data();
    void baseNameField();
    void neverOverwrite();
    void monitorImageAfterStop_data();
    void monitorImageAfterStop();
    void failedSaveIsLogged();
    void getImageRefused();
    void binModeInRequest();
    void names();
    void dataRoot();
    void disconnectKeepsBuffer();
    void newViewer();

private:
    // The data folder of the panel under test, new for each test function and each data row.
    std::unique_ptr<QTemporaryDir> tmp;
    QString file(const QString &name) const { return tmp->filePath(name); }
    static QByteArray read(const QString &path);
    // Files are written off the GUI thread: those handed over are complete before they are counted.
    static int writes(PanelRig &rig)
    {
        // The log line is counted for failed writes too, so this is the number of attempts: after
        // one failure and one success it gives 2. Inside a QTRY check each round waits for the
        // pending files first.
        rig.panel.waitForSaves();
        return rig.logText().count(QLatin1String("Writing Data File : "));
    }
};

// setDataRoot() is the last step, and it looks for images already in the folder: files that should
// influence the first number must exist before this macro, as in neverOverwrite(). QVERIFY2 leaves
// the test itself when the panel does not connect, which a helper function could not do.
#define START_RIG(r)                                                                                                   \
    auto r##Holder = std::make_unique<PanelRig>();                                                                     \
    QVERIFY2(r##Holder->start(), "panel did not connect to the test server");                                          \
    PanelRig &r = *r##Holder;                                                                                          \
    r.panel.setDataRoot(tmp->path())

void tst_VorexTransfer::init()
{
    // Qt Test calls init() before each data row as well, so the numbers start at 0000 in every
    // row.
    tmp = std::make_unique<QTemporaryDir>();
    QVERIFY(tmp->isValid());
}

QByteArray tst_VorexTransfer::read(const QString &path)
{
    QFile f(path);
    // A missing file gives a text with its path, so a failed comparison names the file, and a
    // missing file differs from an empty one.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("(missing ") + path.toLocal8Bit() + ')';
    return f.readAll();
}

void tst_VorexTransfer::imageInManyPieces()
{
    START_RIG(rig);
    rig.panel.getImage();
    // The last number of the request is the binning mode, 0 unless a test changes it; see
    // binModeInRequest().
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0"}));
    const QByteArray img = PanelRig::image(100, 50, "unsigned short int", "2024-01-01 10:00:00.001");
    // An odd piece size cuts through header lines and through the two-byte pixels alike, so the
    // reader cannot count on whole units in one read.
    const int piece = 97;
    for (int pos = 0; pos < img.size(); pos += piece) {
        // True in the last round only. With an image of 10512 bytes, for example, that round
        // starts at 108 x 97 = 10476 and sends the last 36 bytes.
        if (pos + piece >= img.size()) {
            // Everything but the last piece is in: nothing was handed over yet.
            QVERIFY(!QFile::exists(file("testImage-0000.img")));
            QCOMPARE(rig.w<QLineEdit>("Extention")->text(), QStringLiteral("0000"));
        }
        rig.det.sendData(img.mid(pos, piece));
        // Flushing and running the event loop after each piece lets the panel read in many steps;
        // otherwise the pieces could gather into one large read.
        rig.det.flushData();
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file("testImage-0000.img")), 5000);
    QCOMPARE(read(file("testImage-0000.img")), img);
    QCOMPARE(rig.w<QLineEdit>("Extention")->text(), QStringLiteral("0001"));
    // The first image repeats nothing, so the count of equal images stays at 0.
    QCOMPARE(rig.w<QLabel>("TheSameCount")->text(), QStringLiteral("0"));
    QCOMPARE(rig.w<QLabel>("LastExpDateTime")->text(), QStringLiteral("2024-01-01 10:00:00.001"));
    QCOMPARE(writes(rig), 1);
}

void tst_VorexTransfer::imageLengthPerType_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<int>("pixelBytes");
    QTest::newRow("unsigned short int") << QByteArray("unsigned short int") << 2;
    // This type name means four bytes per pixel in the image, whatever size a long has on the
    // platform that runs the test.
    QTest::newRow("unsigned long int") << QByteArray("unsigned long int") << 4;
    QTest::newRow("float") << QByteArray("float") << 4;
    QTest::newRow("float IEEE") << QByteArray("float IEEE") << 4;
}

// Complete exactly at HEADER_BYTES + SIZE1 x SIZE2 x pixel bytes: one byte short is not enough.
void tst_VorexTransfer::imageLengthPerType()
{
    QFETCH(QByteArray, type);
    QFETCH(int, pixelBytes);
    START_RIG(rig);
    // The header size is passed explicitly so that the total can be worked out: 4096 + 5000 x 2 =
    // 14096 bytes for the short type, 24096 for the four-byte ones.
    const QByteArray img = PanelRig::image(100, 50, type, "t1", 4096);
    QCOMPARE(img.size(), 4096 + 100 * 50 * pixelBytes);
    rig.det.sendData(img.left(img.size() - 1));
    QVERIFY(rig.replyAndWait(QByteArray())); // a round trip on the command port
    // The size line in the log proves that the header was read. Without it the zero below could
    // simply mean that nothing had arrived yet.
    QTRY_COMPARE_WITH_TIMEOUT(rig.logText().count(QLatin1String("Image Size (100, 50)")), 1, 5000);
    QCOMPARE(writes(rig), 0);
    rig.det.sendData(img.right(1));
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 1, 5000);
    QCOMPARE(read(file("testImage-0000.img")), img);
}

// Images in one read are all handled at once, in order; the start of the next one waits for the
// rest of its bytes.
void tst_VorexTransfer::imagesInOneRead_data()
{
    QTest::addColumn<int>("count");
    QTest::newRow("two") << 2;
    QTest::newRow("three") << 3;
}

void tst_VorexTransfer::imagesInOneRead()
{
    QFETCH(int, count);
    START_RIG(rig);
    QList<QByteArray> imgs;
    QByteArray all;
    // Makes one image more than count; the extra one is left out of the joined bytes. Each has its
    // own time letter and fill value, so a swapped or shifted image shows in the comparison.
    for (int i = 0; i <= count; ++i) {
        imgs << PanelRig::image(16, 8, "unsigned long int", QByteArray(1, char('a' + i)), 512, i + 1);
        if (i < count)
            all += imgs.last();
    }
    const QByteArray next = imgs.last();
    // Each image is 512 header bytes plus 16 x 8 x 4 pixel bytes, 1024 in all. For two images this
    // sends 2048 bytes and the first 10 of a third in one go.
    rig.det.sendData(all + next.left(10));
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), count, 5000);
    // After another round trip the number of files must be unchanged: the 10 bytes of the next
    // image are kept but produce no file.
    QVERIFY(rig.replyAndWait(QByteArray()));
    QCOMPARE(writes(rig), count);
    for (int i = 0; i < count; ++i)
        QCOMPARE(read(file(QStringLiteral("testImage-%1.img").arg(i, 4, 10, QLatin1Char('0')))), imgs.at(i));
    // The time shown is that of the last complete image: with count 2 it is "b", not the "c" of
    // the image that has only begun.
    QCOMPARE(rig.w<QLabel>("LastExpDateTime")->text(), QString(QLatin1Char('a' + count - 1)));
    rig.det.sendData(next.mid(10));
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), count + 1, 5000);
    QCOMPARE(read(file(QStringLiteral("testImage-%1.img").arg(count, 4, 10, QLatin1Char('0')))), next);
}

// A request while an image arrives neither resets nor splices it: the image is saved whole, and the
// request goes out after it.
void tst_VorexTransfer::requestWhileImageArrives()
{
    START_RIG(rig);
    const QByteArray a = PanelRig::image(64, 64, "unsigned short int", "A", 512, 1);
    const QByteArray b = PanelRig::image(64, 64, "unsigned short int", "B", 512, 2);
    rig.panel.getImage();
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0"}));
    // The image has 512 + 64 x 64 x 2 = 8704 bytes, so 3000 of them end in the middle of the
    // pixels, with the header complete.
    rig.det.sendData(a.left(3000));
    // The panel must have read the header before the second request, or it would not yet know that
    // an image is on its way.
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains(QLatin1String("Image Size (64, 64)")), 5000);
    rig.panel.getImage(); // a second request, the first image half here
    // The request is held back, not refused: nothing goes to the server and no event reports a
    // failure.
    QCOMPARE(rig.sent(), QByteArray());
    QCOMPARE(rig.takeEvents(), QStringList());
    rig.det.sendData(a.mid(3000));
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 1, 5000);
    QCOMPARE(read(file("testImage-0000.img")), a);
    // The held request leaves by itself once the image is complete, without another call of
    // getImage().
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0"}));
    rig.det.sendData(b);
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 2, 5000);
    QCOMPARE(read(file("testImage-0001.img")), b);
}

void tst_VorexTransfer::headerNeverCompletes()
{
    START_RIG(rig);
    // No SIZE1: the length stays unknown, everything after it piles up.
    QByteArray broken = PanelRig::image(16, 8, "unsigned short int", "x");
    // The replacement has the same length, so only the keyword is lost and all other bytes keep
    // their places.
    broken.replace("SIZE1=16;", "SIZE9=16;");
    rig.det.sendData(broken + PanelRig::image(16, 8, "unsigned short int", "y"));
    // In this log line -1 stands for the size that was not found.
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains(QLatin1String("Image Size (-1, 8)")), 5000);
    QVERIFY(rig.replyAndWait(QByteArray()));
    // The intact second image is not picked out of the pile either: with no length for the first,
    // the reader cannot tell where the second begins.
    QCOMPARE(writes(rig), 0);
    // A request clears the reader; the next image comes through.
    rig.panel.getImage();
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0"}));
    const QByteArray good = PanelRig::image(16, 8, "unsigned short int", "z");
    rig.det.sendData(good);
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 1, 5000);
    QCOMPARE(read(file("testImage-0000.img")), good);
}

void tst_VorexTransfer::snapFetchesAndSaves()
{
    START_RIG(rig);
    rig.panel.setBaseName(file(QStringLiteral("run")));
    rig.panel.setExt(QStringLiteral("0007"));
    rig.panel.snap(QStringLiteral("100"), true);
    // From here the test makes the polls itself; a running timer could add GetState commands to
    // those compared below.
    rig.timer()->stop();
    QVERIFY(rig.replyAndWait("C/Snap/100\nC/GetState/1/1/2/0/0/0/0/1/1/2/0\n"));
    // This poll sees the state just answered, switches to ModeFetch and asks for the image. The
    // request appears below between the two GetState commands.
    QCOMPARE(rig.pollOnce(), 10);
    QCOMPARE(rig.panel.opMode(), ModeFetch);
    QCOMPARE(rig.sent(), PanelRig::frames({"Snap/100", "GetState", "GetImage///0/0", "GetState"}));
    // Large enough that its file is still being written when the next poll ends the snap: busy 0,
    // which scripts wait for, comes only once the file is complete.
    const QByteArray img = PanelRig::image(2048, 1024, "float IEEE", "snap-1");
    // Holds the file as it was at the moment busy ended. Reading it later would not show whether
    // it was complete at that moment.
    QByteArray atIdle;
    connect(&rig.panel, &aVorex::newBusy, this, [&](bool b) {
        if (!b)
            atIdle = read(file("run-0007.img"));
    });
    rig.det.sendData(img);
    // Receiving the image ends the mode and moves the number on, but busy stays set until a later
    // poll has run and the file is written.
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.opMode(), ModeIdle, 5000);
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0008"));
    QVERIFY(rig.panel.busy);
    rig.takeEvents();
    // The poll gives -1 when there is nothing left to poll for.
    QCOMPARE(rig.pollOnce(), -1);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.panel.busy, 5000);
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(false)"});
    // The size is compared first because its failure message names both numbers; the check of the
    // 8 MB content only says equal or not.
    QCOMPARE(atIdle.size(), img.size());
    QVERIFY(atIdle == img);
}

void tst_VorexTransfer::numbering_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("next");
    // The next number keeps the width of the text and grows when it must: 0099 becomes 0100, and
    // 99 becomes 100.
    QTest::newRow("0007") << "0007" << "img-0007.img" << "0008";
    QTest::newRow("0099") << "0099" << "img-0099.img" << "0100";
    QTest::newRow("99") << "99" << "img-99.img" << "100";
    // The file name uses the text without blanks, 5, while the next number is padded to the three
    // characters of the field as typed, giving 006.
    QTest::newRow("blanks") << " 5 " << "img-5.img" << "006";
}

void tst_VorexTransfer::numbering()
{
    QFETCH(QString, ext);
    QFETCH(QString, saved);
    START_RIG(rig);
    // What follows the dot is dropped from the base name, so the files are called img and not
    // img.old.
    rig.panel.setBaseName(file(QStringLiteral("img.old")));
    rig.w<QLineEdit>("Extention")->setText(ext); // as typed, not yet normalised
    const QByteArray img = PanelRig::image(8, 8, "unsigned short int", "n");
    rig.det.sendData(img);
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 1, 5000);
    QCOMPARE(read(file(saved)), img);
    // QTEST compares with the column "next" of the current row, so that column needs no QFETCH.
    QTEST(rig.panel.currentExt(), "next");
}

void tst_VorexTransfer::monitorSavesEveryThird()
{
    START_RIG(rig);
    rig.panel.askYesNo = [](const QString &, const QString &) { return true; };
    rig.w<QRadioButton>("SaveMonitorFile")->setChecked(true);
    rig.w<QSpinBox>("SaveMonitorEvery")->setValue(3);
    rig.panel.startMonitor();
    rig.timer()->stop();
    QCOMPARE(rig.panel.opMode(), ModeMonitor);
    QCOMPARE(rig.sent(), PanelRig::frames({"Monitor", "GetState"}));
    // New images A..G, with repeats in between that are neither saved nor counted.
    const QList<QByteArray> times{"A", "A", "B", "C", "C", "C", "D", "E", "F", "F", "G"};
    QList<QByteArray> expected;
    int n = 0;
    for (const QByteArray &t : times) {
        // The fill value comes from the letter, so a repeat has the same time and the same bytes
        // as the image before it.
        const QByteArray img = PanelRig::image(8, 4, "unsigned short int", t, 512, t.at(0));
        // A is sent twice but expected once: a repeat must not lead to a second file.
        if (t == "A" || t == "D" || t == "G")
            if (!expected.contains(img))
                expected << img;
        rig.det.sendData(img);
        ++n;
        // One log line appears per image, repeats included, so waiting for line n makes sure that
        // each image was handled before the next is sent.
        QTRY_COMPARE_WITH_TIMEOUT(rig.logText().count(QLatin1String("The same count : ")), n, 5000);
    }
    rig.panel.waitForSaves();
    const QStringList files = QDir(tmp->path()).entryList({QStringLiteral("Monitor-*.img")}, QDir::Files);
    QCOMPARE(files.size(), 3);
    QList<QByteArray> saved;
    for (const QString &f : files)
        saved << read(file(f));
    // Looked up by content, so the test assumes nothing about the order in which the monitor names
    // sort.
    for (const QByteArray &e : expected)
        QVERIFY(saved.contains(e));
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0000")); // monitor names leave the number alone
    QVERIFY(!QFile::exists(file("testImage-0000.img")));
    // The last image, G, was new, which set the count of repeats back to 0.
    QCOMPARE(rig.w<QLabel>("TheSameCount")->text(), QStringLiteral("0"));
    QCOMPARE(rig.sent(), QByteArray());
}

// Images that arrive together are saved within the same millisecond while the files before them are
// still being written: each keeps its own name and its own bytes.
void tst_VorexTransfer::monitorImagesInOneRead()
{
    START_RIG(rig);
    rig.panel.askYesNo = [](const QString &, const QString &) { return true; };
    // The "every" setting is left as it is, and each of the four images is expected to be saved.
    rig.w<QRadioButton>("SaveMonitorFile")->setChecked(true);
    rig.panel.startMonitor();
    rig.timer()->stop();
    QCOMPARE(rig.panel.opMode(), ModeMonitor);
    QList<QByteArray> sent;
    QByteArray all;
    for (int i = 0; i < 4; ++i) {
        sent << PanelRig::image(16, 16, "unsigned long int", QByteArray("t") + QByteArray::number(i), 512, i + 1);
        all += sent.last();
    }
    rig.det.sendData(all);
    // Counts the log lines directly instead of through writes(), which would wait for the pending
    // files on each round.
    QTRY_COMPARE_WITH_TIMEOUT(rig.logText().count(QLatin1String("Writing Data File : ")), sent.size(), 5000);
    rig.panel.waitForSaves();
    const QStringList files = QDir(tmp->path()).entryList({QStringLiteral("Monitor-*.img")}, QDir::Files);
    // Fewer files than images would mean that two of them got the same name.
    QCOMPARE(files.size(), sent.size());
    QList<QByteArray> saved;
    for (const QString &f : files)
        saved << read(file(f));
    for (const QByteArray &e : sent)
        QVERIFY(saved.contains(e));
}

void tst_VorexTransfer::writtenImagesBufferTakesTheNext_data()
{
    QTest::addColumn<QList<int>>("sides");   // square 32-bit images, fetched one after another
    QTest::newRow("same size") << QList<int>{300, 300, 300};
    QTest::newRow("larger next") << QList<int>{100, 300, 400};
    QTest::newRow("smaller next") << QList<int>{400, 100, 300, 100};
}

// Each image's header arrives after the disk has finished with the image before, whose buffer then
// receives the rest of it: every file holds its own image, byte for byte, and none is written over.
void tst_VorexTransfer::writtenImagesBufferTakesTheNext()
{
    QFETCH(QList<int>, sides);
    START_RIG(rig);
    QList<QByteArray> sent;
    for (int k = 0; k < sides.size(); ++k) {
        rig.panel.getImage();
        sent << PanelRig::image(sides[k], sides[k], "unsigned long int", QByteArray("t") + QByteArray::number(k), 512,
                                k + 1);
        rig.panel.waitForSaves();
        // The header and a few pixels first, the rest once they have been taken in.
        rig.det.sendData(sent.last().left(600));
        rig.det.flushData();
        QTRY_COMPARE_WITH_TIMEOUT(rig.logText().count(QLatin1String("Image Size (")), k + 1, 5000);
        rig.det.sendData(sent.last().mid(600));
        rig.det.flushData();
        QTRY_COMPARE_WITH_TIMEOUT(writes(rig), k + 1, 5000);
    }
    for (int k = 0; k < sent.size(); ++k)
        QCOMPARE(read(file(QStringLiteral("testImage-%1.img").arg(k, 4, 10, QLatin1Char('0')))), sent.at(k));
}

// No file dialog watches the data folder while none is open: a watched folder that gains a file with
// every image is re-read and sorted on the GUI thread each time. The dialogs open where they were left.
void tst_VorexTransfer::fileDialogsOnlyWhileOpen()
{
    START_RIG(rig);
    // Searches the top-level widgets on each call and also finds hidden dialogs. An empty list
    // therefore means that the dialog is gone, not just closed.
    const auto dialogs = [] {
        QList<QFileDialog *> found;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QFileDialog *>(w))
                found << d;
        return found;
    };
    QVERIFY(dialogs().isEmpty());
    QVERIFY(QDir(tmp->path()).mkdir(QStringLiteral("sub")));
    QTest::mouseClick(rig.w<QPushButton>("SelBaseNameB"), Qt::LeftButton);
    QCOMPARE(dialogs().size(), 1);
    QFileDialog *d = dialogs().first();
    QVERIFY(d->isVisible());
    QCOMPARE(d->directory().absolutePath(), QDir(tmp->path()).absolutePath());
    d->setDirectory(file(QStringLiteral("sub")));
    // The file does not exist; the dialog takes it as a name to save under. The panel then splits
    // it into the core name run and the number 0005.
    d->selectFile(file(QStringLiteral("sub/run-0005.img")));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(d, "accept");
    QCOMPARE(rig.panel.currentCoreName(), QStringLiteral("run"));
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0005"));
    // The dialog may go only when the event loop runs again, so this is retried instead of checked
    // once.
    QTRY_VERIFY(dialogs().isEmpty());
    QTest::mouseClick(rig.w<QPushButton>("SelBaseNameB"), Qt::LeftButton);
    QCOMPARE(dialogs().size(), 1);
    // The second dialog opens in the folder where the first was accepted, not in the data root.
    QCOMPARE(dialogs().first()->directory().absolutePath(), QDir(file(QStringLiteral("sub"))).absolutePath());
    dialogs().first()->reject();
    QTRY_VERIFY(dialogs().isEmpty());

    // The viewer's dialog for loading files likewise.
    GVBase *viewer = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<GVBase *>(w))
            viewer = v;
    QVERIFY(viewer);
    viewer->showFileSelect(true);
    QTest::mouseClick(viewer->findChild<QPushButton *>(QStringLiteral("Add")), Qt::LeftButton);
    QCOMPARE(dialogs().size(), 1);
    // The viewer starts in the data root: the folder chosen in the panel's own dialog has no
    // effect on it.
    QCOMPARE(dialogs().first()->directory().absolutePath(), QDir(tmp->path()).absolutePath());
    dialogs().first()->reject();
    QTRY_VERIFY(dialogs().isEmpty());
    // A cancelled dialog leaves the viewer's folder unchanged.
    QCOMPARE(viewer->dataDir(), QDir(tmp->path()).absolutePath());
}

// A file that cannot be written is reported once its writing has failed; the panel goes on.
void tst_VorexTransfer::saveFailureReported()
{
    START_RIG(rig);
    QFile plain(file(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(rig.panel.setBaseName(file(QStringLiteral("plain/run"))));
    QSignalSpy problems(&rig.panel, &aVorex::problem);
    rig.panel.getImage();
    rig.det.sendData(PanelRig::image(16, 16, "unsigned short int", "x"));
    QTRY_COMPARE_WITH_TIMEOUT(problems.count(), 1, 5000);
    // The problem line names the system's reason, as the log does.
    const QString problem = problems.at(0).at(0).toString();
    const QString prefix =
        QStringLiteral("Error: the image could not be saved to %1: ").arg(file(QStringLiteral("plain/run-0000.img")));
    QVERIFY2(problem.startsWith(prefix) && problem.size() > prefix.size(), qPrintable(problem));
    QVERIFY2(rig.logText().contains(QLatin1String("(") + problem.mid(prefix.size()) + QLatin1String(")")),
             qPrintable(rig.logText()));
    QVERIFY(rig.logText().contains(QLatin1String("Can't write Data File : ") + file(QStringLiteral("plain/run-0000.img"))));
    // While it is kept, the "Get Image" button fetches nothing and says why.
    rig.sent();
    rig.w<QPushButton>("GetImage")->click();
    QCOMPARE(rig.sent(), QByteArray());
    QCOMPARE(problems.count(), 2);
    QVERIFY(problems.at(1).at(0).toString().startsWith(
        QStringLiteral("A start is refused: image %1 is not saved: ").arg(file(QStringLiteral("plain/run-0000.img")))));
    // Once the folder can be written the kept image is written under its own number, and the next
    // image is fetched and saved after it.
    QVERIFY(QFile::remove(file(QStringLiteral("plain"))));
    QVERIFY(QDir().mkpath(file(QStringLiteral("plain"))));
    rig.panel.clearError();
    QTRY_COMPARE_WITH_TIMEOUT(read(file(QStringLiteral("plain/run-0000.img"))),
                              PanelRig::image(16, 16, "unsigned short int", "x"), 5000);
    QTRY_VERIFY(rig.panel.detSession().startBlockedByUnsaved().isEmpty());
    rig.sent();
    rig.w<QPushButton>("GetImage")->click();
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0"}));
    const QByteArray next = PanelRig::image(16, 16, "unsigned short int", "y");
    rig.det.sendData(next);
    QTRY_COMPARE_WITH_TIMEOUT(read(file(QStringLiteral("plain/run-0001.img"))), next, 5000);
}

// Monitoring polls faster than the images arrive: no poll asks for a new image while one is still to
// come, and no image is cut short.
void tst_VorexTransfer::monitorAsksForOneImageAtATime()
{
    START_RIG(rig);
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("1000"));
    rig.panel.startMonitor();
    rig.timer()->stop();
    QCOMPARE(rig.sent(), PanelRig::frames({"Monitor", "GetState"}));
    // The same "still running" answer is given after each poll, so the only thing that differs
    // between the polls is how much of the image has arrived.
    const QByteArray inProgress = "C/GetState/2/2/2/0/0/0/0/0/0/1/0\n";
    QVERIFY(rig.replyAndWait(inProgress));
    QVERIFY(rig.pollOnce() >= 0);
    // No image is outstanding at the first poll, so it sends both a request and a GetState.
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0", "GetState"}));
    QVERIFY(rig.replyAndWait(inProgress));
    // Requested, nothing arrived yet: the poll only asks for the state.
    QVERIFY(rig.pollOnce() >= 0);
    QCOMPARE(rig.sent(), PanelRig::frames({"GetState"}));
    QVERIFY(rig.replyAndWait(inProgress));
    const QByteArray img = PanelRig::image(64, 64, "unsigned short int", "m1");
    rig.det.sendData(img.left(2000));
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains(QLatin1String("Image Size (64, 64)")), 5000);
    // Half arrived: still no new request.
    QVERIFY(rig.pollOnce() >= 0);
    QCOMPARE(rig.sent(), PanelRig::frames({"GetState"}));
    QVERIFY(rig.replyAndWait(inProgress));
    rig.det.sendData(img.mid(2000));
    // No file is written here, so the time label is what tells that the image was handed over.
    QTRY_COMPARE_WITH_TIMEOUT(rig.w<QLabel>("LastExpDateTime")->text(), QStringLiteral("m1"), 5000);
    QVERIFY(rig.pollOnce() >= 0);
    // With the image complete, the next poll may ask again. The sequence of requests is: asked,
    // held, held, asked.
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0", "GetState"}));
    QCOMPARE(writes(rig), 0); // monitor images are not saved unless asked to
    // Ends monitoring before the panel is destroyed.
    rig.panel.stopAcq();
}

void tst_VorexTransfer::monitorRestartsAtSeventhRepeat()
{
    START_RIG(rig);
    int asked = 0;
    rig.panel.askYesNo = [&](const QString &, const QString &) { return ++asked, true; };
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("500"));
    rig.panel.startMonitor();
    rig.timer()->stop();
    QVERIFY(rig.replyAndWait("C/GetState/2/2/2/0/0/0/0/1/0/1/0\n")); // the start's status query
    rig.sent();
    rig.takeEvents();
    const QByteArray img = PanelRig::image(8, 4, "unsigned short int", "stuck");
    for (int i = 1; i <= 6; ++i) {
        QTest::qWait(100); // seven images over more than one exposure (500 msec)
        rig.det.sendData(img);
        QTRY_COMPARE_WITH_TIMEOUT(rig.logText().count(QLatin1String("The same count : ")), i, 5000);
    }
    QCOMPARE(rig.w<QLabel>("TheSameCount")->text(), QStringLiteral("5"));
    QCOMPARE(rig.sent(), QByteArray());
    rig.det.sendData(img); // the seventh: same count 6
    // The restart keeps the exposure the user confirmed: no second question, a log line instead.
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains(QLatin1String("started without asking: restarted after repeated images")),
                             5000);
    QCOMPARE(asked, 1);
    QCOMPARE(rig.w<QLabel>("TheSameCount")->text(), QStringLiteral("6"));
    QCOMPARE(rig.panel.opMode(), ModeMonitor);
    QCOMPARE(rig.timer()->interval(), 250);
    rig.timer()->stop();
    QCOMPARE(rig.sent(), PanelRig::frames({"StopAcq", "Monitor", "GetState"}));
    QCOMPARE(rig.takeEvents(), (QStringList{"newBusy(false)", "newBusy(true)"}));
}

// With long exposures the same image comes back on every poll until the next one is ready: not a
// server that is stuck, so monitoring runs on.
void tst_VorexTransfer::repeatsWithinAnExposure()
{
    START_RIG(rig);
    // Seven seconds are far more than the loop below should need, so all ten images fall within
    // one exposure.
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("7000"));
    rig.panel.startMonitor();
    rig.timer()->stop();
    rig.sent();
    rig.takeEvents();
    const QByteArray img = PanelRig::image(8, 4, "unsigned short int", "long");
    for (int i = 1; i <= 10; ++i) {
        rig.det.sendData(img);
        QTRY_COMPARE_WITH_TIMEOUT(rig.logText().count(QLatin1String("The same count : ")), i, 5000);
    }
    // Nine repeats are more than the six that cause a restart in monitorRestartsAtSeventhRepeat();
    // here the elapsed time prevents it.
    QCOMPARE(rig.w<QLabel>("TheSameCount")->text(), QStringLiteral("9"));
    // Gives a restart that was only queued the time to show before the empty lists are checked.
    QTest::qWait(50);
    QCOMPARE(rig.sent(), QByteArray());
    QCOMPARE(rig.takeEvents(), QStringList());
    QCOMPARE(rig.panel.opMode(), ModeMonitor);
    rig.panel.stopAcq();
}

// An empty base name is refused; one that ends in a folder keeps the images inside that folder.
void tst_VorexTransfer::baseNameField_data()
{
    QTest::addColumn<QString>("name");   // ROOT: the data directory; OTHER: a folder outside it
    QTest::addColumn<bool>("pasted");    // put in whole (control characters cannot be typed)
    QTest::addColumn<QString>("reason"); // empty: taken
    QTest::newRow("existing folder") << "ROOT/run" << false << "";
    QTest::newRow("missing folder inside the data directory") << "ROOT/new/deeper/run" << false << "";
    QTest::newRow("missing folder elsewhere") << "OTHER/missing/run" << false << "the folder OTHER/missing does not exist";
    QTest::newRow("folder that takes no file") << "/proc/self/run" << false << "no file can be written in /proc/self: ";
    QTest::newRow("a file where the folder is") << "ROOT/plain/run" << false << "ROOT/plain is not a folder";
    QTest::newRow("name too long") << "ROOT/" + QString(300, QLatin1Char('x')) << false
                                   << "the name is too long for the file system";
    QTest::newRow("ESC in the name") << "ROOT/scan\x1b[2J" << true << "the name holds control characters";
    QTest::newRow("BEL in the name") << "ROOT/scan\a" << true << "the name holds control characters";
    QTest::newRow("empty") << "" << true << "the name is empty";
}

// The base name field takes a name when its edit is finished, not on every keystroke: one no image
// could be saved under is refused, the field goes back to the name in use and the problem line says
// why; the next image is saved under the name in use. The bus takes and refuses the same names.
void tst_VorexTransfer::baseNameField()
{
    QFETCH(QString, name);
    QFETCH(bool, pasted);
    QFETCH(QString, reason);
    QTemporaryDir other;
    QVERIFY(other.isValid());
    START_RIG(rig);
    QFile plain(file(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString root = QDir(tmp->path()).absolutePath();
    for (QString *s : {&name, &reason}) {
        s->replace(QStringLiteral("ROOT"), root);
        s->replace(QStringLiteral("OTHER"), QDir(other.path()).absolutePath());
    }
    auto *field = rig.w<QLineEdit>("BaseName");
    const QString kept = rig.panel.currentBaseName();
    QCOMPARE(field->text(), kept);
    QSignalSpy problems(&rig.panel, &aVorex::problem);
    field->setFocus();
    if (pasted) {
        field->setText(name);
    } else {
        field->selectAll();
        QTest::keyClicks(field, name);
    }
    QCOMPARE(field->text(), name);
    // Typing passes through other names: none of them is taken or refused.
    QCOMPARE(rig.panel.currentBaseName(), kept);
    QVERIFY(problems.isEmpty());
    QTest::keyClick(field, Qt::Key_Return);

    const QString base = reason.isEmpty() ? name : kept;
    QCOMPARE(rig.panel.currentBaseName(), base);
    QCOMPARE(field->text(), base);
    if (reason.isEmpty()) {
        QVERIFY(problems.isEmpty());
        QVERIFY(QFileInfo(QFileInfo(name).absolutePath()).isDir());
    } else {
        QCOMPARE(problems.size(), 1);
        const QString shown = problems.at(0).at(0).toString();
        QVERIFY2(shown.contains(reason) && shown.contains(kept), qPrintable(shown));
    }
    const QString target = base + QLatin1Char('-') + rig.panel.currentExt() + QStringLiteral(".img");
    const QByteArray img = PanelRig::image(8, 8, "unsigned short int", "named");
    rig.det.sendData(img);
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 1, 5000);
    QCOMPARE(read(target), img);

    // Over the bus the same name is taken or refused for the same reason.
    problems.clear();
    QCOMPARE(rig.panel.detSession().setBaseNameChecked(name), reason.isEmpty());
    if (!reason.isEmpty() && !name.isEmpty()) {
        QCOMPARE(problems.size(), 1);
        QVERIFY2(problems.at(0).at(0).toString().contains(reason), qPrintable(problems.at(0).at(0).toString()));
    }
}

// An empty base name is refused; one that ends in a folder keeps the images inside that folder.
void tst_VorexTransfer::baseNameFolder()
{
    START_RIG(rig);
    QVERIFY(QDir(tmp->path()).mkdir(QStringLiteral("sub")));
    const QString before = rig.panel.currentBaseName();
    QVERIFY(!rig.panel.setBaseName(QString()));
    // A refused name must leave the earlier one in force.
    QCOMPARE(rig.panel.currentBaseName(), before);
    QVERIFY(rig.logText().contains(QLatin1String(" : Base name refused: it is empty\n")));
    QVERIFY(rig.panel.setBaseName(file(QStringLiteral("sub/"))));
    // The path ends in a slash and has no name of its own, so the core name testImage is kept and
    // only the folder changes.
    QCOMPARE(rig.panel.currentBaseName(), file(QStringLiteral("sub/testImage")));
    const QByteArray a = PanelRig::image(8, 8, "unsigned short int", "f1");
    rig.det.sendData(a);
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 1, 5000);
    QCOMPARE(read(file("sub/testImage-0000.img")), a);
    // Nothing stands before the dot, so no core name is left. The image falls back to testImage in
    // the same folder and continues with number 0001.
    QVERIFY(rig.panel.setBaseName(file(QStringLiteral("sub/.hidden"))));
    const QByteArray b = PanelRig::image(8, 8, "unsigned short int", "f2");
    rig.det.sendData(b);
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 2, 5000);
    QCOMPARE(read(file("sub/testImage-0001.img")), b);
    // No image may have landed beside the folder, in the data root itself.
    QCOMPARE(QDir(tmp->path()).entryList(QDir::Files), QStringList());
}

// Images already in the data folder are never replaced: at start-up and on a new base name the
// number moves past them, and a file that appears meanwhile is stepped over when saving.
void tst_VorexTransfer::neverOverwrite()
{
    // Gives false when the file cannot be opened or is written only in part, so each call stands
    // in a QVERIFY.
    auto touch = [&](const QString &name, const QByteArray &content) {
        QFile f(file(name));
        return f.open(QIODevice::WriteOnly) && f.write(content) == content.size();
    };
    QVERIFY(touch(QStringLiteral("testImage-0000.img"), "yesterday 0"));
    // The gap from 1 to 3 is deliberate: the next number is one above the highest, 5, and not the
    // first free one.
    QVERIFY(touch(QStringLiteral("testImage-0004.img"), "yesterday 4"));
    // Belongs to another base name and must not push the number of testImage to 42.
    QVERIFY(touch(QStringLiteral("other-0041.img"), "other 41"));
    START_RIG(rig);
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0005"));
    QVERIFY(rig.logText().contains(QLatin1String(" : Images of testImage up to number 4 exist already: the next "
                                                 "image is number 0005\n")));
    const QByteArray a = PanelRig::image(8, 8, "unsigned short int", "o1");
    rig.det.sendData(a);
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 1, 5000);
    QCOMPARE(read(file("testImage-0005.img")), a);
    QCOMPARE(read(file("testImage-0000.img")), QByteArray("yesterday 0"));
    QCOMPARE(read(file("testImage-0004.img")), QByteArray("yesterday 4"));
    // Another program writes the next number meanwhile.
    QVERIFY(touch(QStringLiteral("testImage-0006.img"), "someone else"));
    const QByteArray b = PanelRig::image(8, 8, "unsigned short int", "o2");
    rig.det.sendData(b);
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 2, 5000);
    QCOMPARE(read(file("testImage-0007.img")), b);
    QCOMPARE(read(file("testImage-0006.img")), QByteArray("someone else"));
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0008"));
    QVERIFY(rig.logText().contains(QStringLiteral(" : %1 exists already: the image is saved as number 0007\n")
                                       .arg(file("testImage-0006.img"))));
    // A new base name: past its own files.
    QVERIFY(rig.panel.setBaseName(file(QStringLiteral("other"))));
    // The highest number of the new name is 41, so counting goes on at 42.
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0042"));
    // Number 3 is free, but it lies below the highest existing one, so the number asked for is
    // raised to 42 again.
    QVERIFY(rig.panel.setCoreName(QStringLiteral("other-0003")));
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0042"));
}

// An image that monitoring asked for is a monitor image also when it arrives after the stop: no
// numbered file, a monitor file only when monitor images are saved.
void tst_VorexTransfer::monitorImageAfterStop_data()
{
    QTest::addColumn<bool>("saveMonitor");
    QTest::newRow("monitor images not saved") << false;
    QTest::newRow("monitor images saved") << true;
}

void tst_VorexTransfer::monitorImageAfterStop()
{
    QFETCH(bool, saveMonitor);
    START_RIG(rig);
    rig.w<QRadioButton>("SaveMonitorFile")->setChecked(saveMonitor);
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("1000"));
    rig.panel.startMonitor();
    rig.timer()->stop();
    QVERIFY(rig.replyAndWait("C/Monitor\nC/GetState/2/2/2/0/0/0/0/0/0/1/0\n"));
    QVERIFY(rig.pollOnce() >= 0);
    // The image request is on its way before the stop; what counts is who asked for the image, not
    // the mode in which it arrives.
    QCOMPARE(rig.sent(), PanelRig::frames({"Monitor", "GetState", "GetImage///0/0", "GetState"}));
    rig.panel.stopAcq();
    const QByteArray img = PanelRig::image(16, 16, "unsigned short int", "late");
    rig.det.sendData(img);
    QTRY_COMPARE_WITH_TIMEOUT(rig.w<QLabel>("LastExpDateTime")->text(), QStringLiteral("late"), 5000);
    // The late image must not use up a number of the normal series.
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0000"));
    // Without this wait a file still being written could be missed, and the check for its absence
    // would prove nothing.
    rig.panel.waitForSaves();
    QVERIFY(!QFile::exists(file("testImage-0000.img")));
    const QStringList monitorFiles = QDir(tmp->path()).entryList({QStringLiteral("Monitor-*.img")}, QDir::Files);
    QCOMPARE(monitorFiles.size(), saveMonitor ? 1 : 0);
    if (saveMonitor)
        QCOMPARE(read(file(monitorFiles.first())), img);
}

void tst_VorexTransfer::failedSaveIsLogged()
{
    START_RIG(rig);
    const QString missing = file(QStringLiteral("no/such/dir/run"));
    rig.panel.setBaseName(missing);
    rig.det.sendData(PanelRig::image(8, 8, "unsigned short int", "f"));
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 1, 5000);
    const QString target = file(QStringLiteral("no/such/dir/run-0000.img"));
    QVERIFY2(rig.logText().contains(QStringLiteral("Error: the image could not be saved to %1: ").arg(target)),
             qPrintable(rig.logText()));
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0001"));
    QCOMPARE(rig.w<QLabel>("LastExpDateTime")->text(), QStringLiteral("f"));
    // The next image is handled as usual.
    rig.panel.setBaseName(file(QStringLiteral("ok")));
    const QByteArray img = PanelRig::image(8, 8, "unsigned short int", "g");
    rig.det.sendData(img);
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 2, 5000);
    QCOMPARE(read(file("ok-0001.img")), img);
}

void tst_VorexTransfer::getImageRefused()
{
    PanelRig rig;
    rig.panel.getImage();
    QVERIFY(rig.logText().endsWith(QLatin1String(" : Can't receive data with no connection\n")));
    QCOMPARE(rig.takeEvents(), QStringList{"resGetImage(false,no data connection)"});
    // The panel's own button says why on its problem line; it is no result of a GetImage.
    const QString logBefore = rig.logText();
    rig.w<QPushButton>("GetImage")->click();
    QVERIFY(rig.logText().mid(logBefore.size()).endsWith(QLatin1String(" : Can't receive data with no connection\n")));
    QVERIFY(rig.takeEvents().isEmpty());

    // Data port up, command port down: the request goes nowhere, silently.
    START_RIG(up);
    up.det.dropCommand();
    QTRY_COMPARE_WITH_TIMEOUT(up.panel.commandPortState(), 0, 5000);
    const QString before = up.logText();
    up.panel.getImage();
    QCOMPARE(up.logText(), before);
    QVERIFY(up.takeEvents().isEmpty());
}

void tst_VorexTransfer::binModeInRequest()
{
    START_RIG(rig);
    // The modes are the positions in the list: 2 is accepted and shown as 4x4, while 3 and -1 are
    // refused and leave the current mode at 0.
    QVERIFY(!rig.panel.setBinMode(QStringLiteral("3")));
    QVERIFY(!rig.panel.setBinMode(QStringLiteral("-1")));
    QCOMPARE(rig.panel.currentBinMode(), 0);
    QVERIFY(rig.panel.setBinMode(QStringLiteral("2")));
    QCOMPARE(rig.w<QComboBox>("BinModes")->currentText(), QStringLiteral("4x4"));
    QCOMPARE(rig.panel.currentBinMode(), 2);
    QCOMPARE(rig.sent(), QByteArray()); // the server learns the binning only with the request
    rig.panel.getImage();
    // The mode is read when a request is made: the first carries 2, the second 1. No image has
    // begun to arrive, so the second is not held back.
    rig.w<QComboBox>("BinModes")->setCurrentIndex(1);
    rig.w<QPushButton>("GetImage")->click();
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/2", "GetImage///0/1"}));
}

void tst_VorexTransfer::names()
{
    PanelRig rig;
    rig.panel.setDataRoot(tmp->path());
    QCOMPARE(rig.panel.currentBaseName(), QDir(tmp->path()).absoluteFilePath(QStringLiteral("testImage")));
    // The text is split into the folder with the core name and the number: /data/scan and 0012,
    // with the ending dropped.
    QVERIFY(rig.panel.setBaseName(QStringLiteral("/data/scan-0012.img")));
    QCOMPARE(rig.panel.currentBaseName(), QStringLiteral("/data/scan"));
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0012"));
    QVERIFY(rig.panel.setBaseName(QStringLiteral("/data/plain.img")));
    QCOMPARE(rig.panel.currentBaseName(), QStringLiteral("/data/plain"));
    // A base name without a number keeps the current one. setCoreName() below differs: without a
    // number it starts again at 0.
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0012"));
    QVERIFY(rig.panel.setCoreName(QStringLiteral("sample")));
    QCOMPARE(rig.panel.currentBaseName(), QStringLiteral("/data/sample"));
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0"));
    QVERIFY(rig.panel.setCoreName(QStringLiteral("sample-12")));
    QCOMPARE(rig.panel.currentBaseName(), QStringLiteral("/data/sample"));
    // The number keeps the width in which it was given, so 12 is not padded to four digits.
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("12"));
    // Folders in a core name are dropped, so it cannot lead out of the current folder: only x
    // remains, inside /data.
    QVERIFY(rig.panel.setCoreName(QStringLiteral("../../etc/x")));
    QCOMPARE(rig.panel.currentBaseName(), QStringLiteral("/data/x"));
    // Here no name is left after the folders are dropped, so the call is refused and the earlier
    // name stays.
    QVERIFY(!rig.panel.setCoreName(QStringLiteral("..")));
    QCOMPARE(rig.panel.currentBaseName(), QStringLiteral("/data/x"));
    QVERIFY(rig.panel.setBaseName(QStringLiteral("/d/run.old")));
    QCOMPARE(rig.panel.currentCoreName(), QStringLiteral("run"));
    // Text that is not a number becomes as many zeros as it has characters, so abc gives 000.
    // Empty text gives a single 0.
    QVERIFY(rig.panel.setExt(QStringLiteral("abc")));
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("000"));
    QVERIFY(rig.panel.setExt(QString()));
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0"));
    // Editing the field normalises it.
    auto *ext = rig.w<QLineEdit>("Extention");
    // setText() alone does not count as editing; the Return key makes the panel look at the field.
    // The digits of x12 are not rescued: the whole text turns into zeros.
    ext->setText(QStringLiteral("x12"));
    QTest::keyClick(ext, Qt::Key_Return);
    QCOMPARE(ext->text(), QStringLiteral("000"));
    // A valid number is left as typed, including its leading zero.
    ext->setText(QStringLiteral("042"));
    QTest::keyClick(ext, Qt::Key_Return);
    QCOMPARE(ext->text(), QStringLiteral("042"));
}

void tst_VorexTransfer::dataRoot()
{
    PanelRig rig;
    QVERIFY(rig.panel.setBaseName(QStringLiteral("/elsewhere/run-0003.img")));
    // Quotation marks around the path are removed. Only the folder is replaced; the core name run
    // and the number 0003 stay.
    rig.panel.setDataRoot(QLatin1Char('"') + tmp->path() + QLatin1Char('"'));
    QCOMPARE(rig.panel.currentBaseName(), QDir(tmp->path()).absoluteFilePath(QStringLiteral("run")));
    QCOMPARE(rig.panel.currentExt(), QStringLiteral("0003"));
    // A folder that does not exist is not taken over: the base name moves to the current directory
    // of the program instead.
    rig.panel.setDataRoot(file(QStringLiteral("missing")));
    QCOMPARE(rig.panel.currentBaseName(), QDir::current().absoluteFilePath(QStringLiteral("run")));
}

void tst_VorexTransfer::disconnectKeepsBuffer()
{
    START_RIG(rig);
    const QByteArray img = PanelRig::image(32, 32, "unsigned short int", "d");
    rig.det.sendData(img.left(700));
    // The first 700 bytes must have been read before the connection is cut, or the rest would have
    // nothing to join.
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains(QLatin1String("Image Size (32, 32)")), 5000);
    rig.det.dropData();
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.dataPortState(), 0, 5000);
    QCOMPARE(rig.w<QLabel>("DConnectStat")->text(), QStringLiteral("Server Data Port Not Connected"));
    rig.w<QPushButton>("ReConnect")->click();
    // Both ends have to be up: the panel can see itself connected before the test server has
    // accepted, and bytes sent then would have no connection to go to.
    QTRY_VERIFY_WITH_TIMEOUT(rig.panel.dataPortState() == 2 && rig.det.dataUp(), 5000);
    // Only the remainder is sent, over the new connection. The file can be right only if the panel
    // kept the first 700 bytes across the cut.
    rig.det.sendData(img.mid(700));
    QTRY_COMPARE_WITH_TIMEOUT(writes(rig), 1, 5000);
    QCOMPARE(read(file("testImage-0000.img")), img);
}

void tst_VorexTransfer::newViewer()
{
    PanelRig rig;
    rig.panel.setDataRoot(tmp->path());
    // Counts visible viewers only, since the panel's own one exists from the start but is hidden.
    auto shownViewers = [] {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->inherits("GVBase") && w->isVisible())
                ++n;
        return n;
    };
    QCOMPARE(shownViewers(), 0); // the panel's own viewer stays hidden until "Show Viewer"
    rig.w<QPushButton>("LoadImage")->click();
    rig.w<QPushButton>("LoadImage")->click();
    // Each click opens another viewer; an open one is not used again.
    QCOMPARE(shownViewers(), 2);
    rig.w<QPushButton>("ShowViewer")->click();
    // The third is the panel's own viewer, now shown beside the two opened before.
    QCOMPARE(shownViewers(), 3);
}

// This defines main(), so this test is a program of its own and cannot be linked together with
// another QTEST_MAIN.
QTEST_MAIN(tst_VorexTransfer)
#include "tst_vorextransfer.moc"
