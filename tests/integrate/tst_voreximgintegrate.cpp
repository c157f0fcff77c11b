// "vorex-img integrate" as a process: its options, its files and its exit status.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Every pixel gets the same value. With no correction applied, the average over a bin is then that
// value whatever the geometry, so a test knows the expected intensity without working out which
// pixel falls where.
void writeImg(const QString &path, int w, int h, float value)
{
    QByteArray header = "{\nHEADER_BYTES=512;\nData_type=float IEEE;\nSIZE1=" + QByteArray::number(w)
                        + ";\nSIZE2=" + QByteArray::number(h) + ";\n}\n";
    // The spaces bring the header to the 512 bytes it announces. The pixels must start exactly
    // there, or a reader would take them from the wrong offset.
    header = header.leftJustified(512, ' ');
    QByteArray pixels;
    for (int i = 0; i < w * h; ++i)
        pixels.append(reinterpret_cast<const char *>(&value), sizeof value);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(header + pixels);
}

// With pixels of 0.0001 m, Poni1 = 0.002 and Poni2 = 0.003 put the point of normal incidence 20
// pixels down and 30 across, the middle of the 60 by 40 image that init() writes.
const char kPoni[] = "poni_version: 2\nDetector: Detector\nDetector_config: {\"pixel1\": 0.0001, \"pixel2\": 0.0001}\n"
                     "Distance: 0.05\nPoni1: 0.002\nPoni2: 0.003\nRot1: 0.01\nRot2: 0.02\nRot3: 0\nWavelength: 1e-10\n";

} // namespace

class tst_VorexImgIntegrate : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and each data row, so no run finds a pattern
    // left by an earlier one.
    void init();
    void usage_data();
    void usage();
    void patterns();

private:
    // Returns the program's exit code, -1 if it did not start or finish within a minute, -2 if it
    // crashed. The negative values cannot be mistaken for the 0, 1 or 2 the tests expect. err is
    // filled only once the process has finished.
    int run(const QStringList &args, QByteArray *err = nullptr);
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_VorexImgIntegrate::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    QFile poni(m_dir->filePath(QStringLiteral("g.poni")));
    QVERIFY(poni.open(QIODevice::WriteOnly));
    poni.write(kPoni);
    poni.close();
    writeImg(m_dir->filePath(QStringLiteral("a_00001.img")), 60, 40, 9.0f);
}

int tst_VorexImgIntegrate::run(const QStringList &args, QByteArray *err)
{
    QProcess p;
    // The arguments name files such as g.poni without a path, so they resolve only from this
    // directory.
    p.setWorkingDirectory(m_dir->path());
    p.start(QStringLiteral(VOREX_IMG_PATH), QStringList{QStringLiteral("integrate")} + args);
    if (!p.waitForFinished(60000))
        return -1;
    if (err)
        *err = p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
}

void tst_VorexImgIntegrate::usage_data()
{
    // Each row is a command line with one mistake, and a text that standard error must contain for
    // it.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    const QString img = QStringLiteral("a_00001.img");
    QTest::newRow("no geometry") << QStringList{img} << "--poni";
    QTest::newRow("no files") << QStringList{"--poni", "g.poni"} << "no files";
    QTest::newRow("unknown unit") << QStringList{"--poni", "g.poni", "--unit", "q_pm", img} << "q_pm";
    QTest::newRow("bad bins") << QStringList{"--poni", "g.poni", "--npt", "0", img} << "--npt";
    // The option comes last so that just one value follows it; an image name after it could be
    // taken for the second.
    QTest::newRow("range needs two") << QStringList{"--poni", "g.poni", img, "--range", "1"} << "--range";
    QTest::newRow("range upside down") << QStringList{"--poni", "g.poni", "--range", "5", "1", img} << "range";
    QTest::newRow("polarization beyond 1") << QStringList{"--poni", "g.poni", "--polarization", "1.5", img} << "polarization";
    QTest::newRow("unknown split") << QStringList{"--poni", "g.poni", "--split", "full", img} << "full";
    QTest::newRow("missing geometry file") << QStringList{"--poni", "nothere.poni", img} << "nothere.poni";
    QTest::newRow("missing mask") << QStringList{"--poni", "g.poni", "--mask", "m.npy", img} << "m.npy";
    QTest::newRow("unknown option") << QStringList{"--poni", "g.poni", "--fast", img} << "--fast";
}

void tst_VorexImgIntegrate::usage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    QByteArray err;
    // A command line that cannot be carried out gives 2, as distinct from the 1 that patterns()
    // expects when single files are skipped.
    QCOMPARE(run(args, &err), 2);
    QVERIFY2(err.contains(message.toUtf8()), err.constData());
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("a_00001.xy"))));
}

void tst_VorexImgIntegrate::patterns()
{
    // Two good images (one of another size, which needs a plan of its own), one broken file: the
    // good ones get their patterns, the broken one is reported, and the status says so.
    writeImg(m_dir->filePath(QStringLiteral("b_00002.img")), 30, 50, 4.0f);
    QFile broken(m_dir->filePath(QStringLiteral("c_00003.img")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("{\nHEADER_BYTES=512;\n");
    broken.close();
    QByteArray err;
    // The solid angle correction is off because it varies over the detector and would bend the
    // flat images away from 9 and 4. The directory "out" does not exist yet, so the program has to
    // make it.
    QCOMPARE(run({"--poni", "g.poni", "--npt", "25", "--unit", "q_A^-1", "--no-solid-angle", "--out", "out",
                  "a_00001.img", "b_00002.img", "c_00003.img"},
                 &err),
             1);
    QVERIFY2(err.contains("c_00003.img"), err.constData());
    QVERIFY2(err.contains("integrated 2 of 3 files, 1 skipped"), err.constData());
    QVERIFY(!QFile::exists(m_dir->filePath(QStringLiteral("out/c_00003.xy"))));
    const struct
    {
        const char *name;
        double value;
    } expected[] = {{"out/a_00001.xy", 9.0}, {"out/b_00002.xy", 4.0}};
    for (const auto &e : expected) {
        QFile f(m_dir->filePath(QLatin1String(e.name)));
        QVERIFY2(f.open(QIODevice::ReadOnly), e.name);
        const QByteArray text = f.readAll();
        QVERIFY(text.startsWith("# 1D pattern of "));
        QVERIFY(text.contains("# Unit: q_A^-1\n"));
        QVERIFY(text.contains("# Solid angle: off\n"));
        int rows = 0;
        for (const QByteArray &line : text.trimmed().split('\n')) {
            if (line.startsWith('#'))
                continue;
            const QList<QByteArray> cols = line.split(' ');
            QCOMPARE(cols.size(), 3);
            const double I = cols[1].toDouble();
            // A row may hold 0; any other intensity must be the image's own value, so 9.0000005
            // passes for the first file and 9.00001 does not.
            QVERIFY2(I == 0.0 || std::fabs(I - e.value) < 1e-6, line.constData());
            ++rows;
        }
        QCOMPARE(rows, 25);
    }
    // Beside the image by default; all fine: status 0.
    QCOMPARE(run({"--poni", "g.poni", "--split", "none", "a_00001.img"}), 0);
    QVERIFY(QFile::exists(m_dir->filePath(QStringLiteral("a_00001.xy"))));
}

QTEST_GUILESS_MAIN(tst_VorexImgIntegrate)
#include "tst_voreximgintegrate.moc"
