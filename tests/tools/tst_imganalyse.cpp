// vorex-img analyse against the viewer: the same images with the same controls give the same
// object and the very same value, following the object from file to file in name order; and the
// command's usage errors and unreadable files.
#include "../viewer/ImgFixture.h"
#include "GVBase.h"

#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Holds one JSON object for each line of output; status stays -1 if the program did not finish
// normally.
struct Run
{
    int status = -1;
    QList<QJsonObject> lines;
    QByteArray err;
};

// Puts the command word before the arguments, so callers pass only options and files. On a timeout
// the default Run is returned, and the destructor of QProcess kills the child.
Run analyse(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(VOREX_IMG_PATH), QStringList{QStringLiteral("analyse")} + args);
    Run r;
    if (!p.waitForFinished(120000))
        return r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // The output ends with a newline, which leaves an empty last part to skip. A line that is not
    // a JSON object still counts, as an empty object, and fails at the first field compared.
    for (const QByteArray &line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty())
            r.lines << QJsonDocument::fromJson(line).object();
    r.err = p.readAllStandardError();
    return r;
}

// Background 15 with a little noise, a ring at (cx, 58.2) r 35 and a spot at (95.4, 20.3); or the
// background alone.
std::vector<uint32_t> ringImage(int w, int h, double cx, bool empty)
{
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    // The fixed seed gives the same noise in each image and each run, so a failure can be
    // repeated.
    uint32_t s = 12345;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            s = s * 1664525u + 1013904223u;
            // Signed distance from the ring's line, negative inside. With cx 60.3, pixel (95, 58)
            // lies 34.7 from the centre, so r is about -0.3 and the ring adds nearly its full 150.
            const double r = std::hypot(x - cx, y - 58.2) - 35;
            const double d2 = (x - 95.4) * (x - 95.4) + (y - 20.3) * (y - 20.3);
            // s >> 29 keeps the top three bits, 0 to 7, so the background lies between 15 and 22.
            // The sum is cut to a whole number when stored.
            const double v = 15 + double(s >> 29) + (empty ? 0 : 150 * std::exp(-r * r / 4) + 600 * std::exp(-d2 / 4));
            px[size_t(y) * size_t(w) + size_t(x)] = uint32_t(v);
        }
    return px;
}

} // namespace

class TestImgAnalyse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameAsTheViewer_data();
    void sameAsTheViewer();
    void usageAndBadFiles_data();
    void usageAndBadFiles();

private:
    // Removed with its contents when the test object goes; the images written by initTestCase()
    // last for all tests.
    QTemporaryDir dir;
    QStringList files;   // in name order
};

void TestImgAnalyse::initTestCase()
{
    QVERIFY(dir.isValid());
    const int w = 120, h = 120;
    // Named so that plain text order (10 before 2) is not name order.
    const double cx[] = {60.3, 61.1, 0, 62.4};
    const char *names[] = {"run_1.img", "run_2.img", "run_3.img", "run_10.img"};
    // Index 2 becomes run_3.img, the image with background alone, so its cx of 0 has no effect.
    // Elsewhere the ring moves by only 0.8 and then 1.3 pixels, which lets a search near the last
    // place follow it.
    for (int i = 0; i < 4; ++i) {
        files << dir.filePath(QString::fromLatin1(names[i]));
        QVERIFY(writeImg(files.back(), w, h, ringImage(w, h, cx[i], i == 2)));
    }
}

// fit and thresholdMode are combo box indices for the viewer, and options says the same in the
// tool's words: 1 and 1 go with "robust" and "noise". Both sides of a row must be changed
// together.
void TestImgAnalyse::sameAsTheViewer_data()
{
    QTest::addColumn<bool>("ring");
    QTest::addColumn<int>("fit");
    QTest::addColumn<int>("thresholdMode");
    QTest::addColumn<bool>("border");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("defaults") << true << 0 << 0 << false << QStringList();
    QTest::newRow("station: Robust, k x noise, Sum(A-Border)")
        << true << 1 << 1 << true
        << QStringList{"--fit", "robust", "--threshold-mode", "noise", "--sum", "a-border"};
    // k and thickness have no column: sameAsTheViewer() enters 7 and 6 in the viewer for each spot
    // row. This row also tries the "--option=value" form.
    QTest::newRow("spot, Robust, k 7, thickness 6")
        << false << 1 << 1 << false
        << QStringList{"--object", "spot", "--fit", "robust", "--threshold-mode=noise", "--k", "7", "--thickness", "6"};
}

void TestImgAnalyse::sameAsTheViewer()
{
    QFETCH(bool, ring);
    QFETCH(int, fit);
    QFETCH(int, thresholdMode);
    QFETCH(bool, border);
    QFETCH(QStringList, options);
    const bool spotRow = !ring;

    // The controls are looked up by object name, so the names here must match those in the viewer.
    // They are set before the images are loaded and the first value is read.
    GVBase v;
    v.findChild<QRadioButton *>(ring ? "FindARing" : "FindASpot")->setChecked(true);
    v.findChild<QComboBox *>(QStringLiteral("ObjectFitMode"))->setCurrentIndex(fit);
    v.findChild<QComboBox *>(QStringLiteral("ThresholdMode"))->setCurrentIndex(thresholdMode);
    if (spotRow) {
        v.findChild<QLineEdit *>(QStringLiteral("NoiseK"))->setText(QStringLiteral("7"));
        v.findChild<QLineEdit *>(QStringLiteral("ObjectThickness"))->setText(QStringLiteral("6"));
    }
    if (border)
        v.findChild<QRadioButton *>(QStringLiteral("SumOrigSubBorder"))->setChecked(true);
    v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
    v.loadImgs(files);
    std::vector<double> viewerValues;
    // The values must be read in file order, because each search starts from what the images
    // before it gave. Four files need three calls of next().
    for (int i = 0; i < files.size(); ++i) {
        if (i > 0)
            v.next();
        viewerValues.push_back(v.currentValue());
    }

    // Given out of order: the tool follows the object in name order, as the file list does.
    const Run r = analyse(options + QStringList{"--near", files[3], files[1], files[0], files[2]});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.lines.size(), files.size());
    int found = 0;
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject &o = r.lines[i];
        QCOMPARE(o.value("file").toString(), files[i]);
        QCOMPARE(o.value("object").toString(), QString::fromLatin1(ring ? "ring" : "spot"));
        // The viewer marks "nothing found" with NaN, the tool with found set to false.
        QCOMPARE(o.value("found").toBool(), !std::isnan(viewerValues[size_t(i)]));
        if (o.value("found").toBool()) {
            ++found;
            QCOMPARE(o.value("value").toDouble(), viewerValues[size_t(i)]);   // exactly
        } else {
            // The value must be present and null: a missing key would be undefined, for which
            // isNull() is false.
            QVERIFY(o.value("value").isNull());
        }
        QCOMPARE(o.value("controls").toObject().value("search").toString(), QStringLiteral("near"));
    }
    QCOMPARE(found, 3);   // the empty third image finds nothing, the fourth finds the ring again
}

// Status 2 stands for wrong usage, with no output lines; status 1 for a file that could not be
// used. In the row with a missing and a good file, the good one must still give its line although
// the missing one comes first.
void TestImgAnalyse::usageAndBadFiles_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("lines");
    QTest::newRow("unknown option") << QStringList{"--fast", "x.img"} << 2 << 0;
    QTest::newRow("bad fit") << QStringList{"--fit", "best", "x.img"} << 2 << 0;
    QTest::newRow("bad box") << QStringList{"--box", "1,2,3", "x.img"} << 2 << 0;
    QTest::newRow("value missing") << QStringList{"--k"} << 2 << 0;
    QTest::newRow("no files") << QStringList{"--fit", "robust"} << 2 << 0;
    QTest::newRow("missing file beside a good one") << QStringList{"@missing", "@good"} << 1 << 1;
    QTest::newRow("not an image") << QStringList{"@text"} << 1 << 0;
}

void TestImgAnalyse::usageAndBadFiles()
{
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(int, lines);
    QFile text(dir.filePath(QStringLiteral("notes.img")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("no header here\n");
    // Closing writes the buffered text out before the child opens the file.
    text.close();
    // Words with "@" are placeholders for paths in the temporary folder; other arguments, such as
    // x.img, go through unchanged.
    for (QString &a : args) {
        if (a == QLatin1String("@missing"))
            a = dir.filePath(QStringLiteral("none.img"));
        else if (a == QLatin1String("@good"))
            a = files[0];
        else if (a == QLatin1String("@text"))
            a = text.fileName();
    }
    const Run r = analyse(args);
    QCOMPARE(r.status, status);
    QCOMPARE(r.lines.size(), lines);
    // Holds for the row with a good file too: a result on standard output does not replace the
    // message about the other file.
    QVERIFY(!r.err.isEmpty());
}

// Unlike a test without windows, this one creates the viewer's widgets in its own process and so
// needs the full application object.
QTEST_MAIN(TestImgAnalyse)
#include "tst_imganalyse.moc"
