// vorex-sim makes its frames on every core: the counts, and the pixels of every image mode, must be
// bit for bit those of the one-pass maker for the same seed, frame number, exposure and counter.
#include "ImageMaker.h"
#include "OnePassFrames.h"
#include "SimImage.h"

#include <QtTest>

class TstSimFrames : public QObject
{
    Q_OBJECT

private slots:
    void sameAsOnePass_data();
    void sameAsOnePass();
};

void TstSimFrames::sameAsOnePass_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<quint64>("index");
    QTest::addColumn<double>("exposureMs");
    // Means from 15 counts up take one random number a pixel, smaller ones an exact Poisson draw that
    // takes a varying number: rows with none, all and a mix of the latter.
    QTest::newRow("100 ms: one number a pixel") << 300 << 200 << quint64(7) << quint64(0) << 100.0;
    QTest::newRow("10 ms: exact draws nearly everywhere") << 300 << 200 << quint64(3) << quint64(5) << 10.0;
    QTest::newRow("20 ms: a mix, rings above") << 257 << 131 << quint64(9) << quint64(2) << 20.0;
    QTest::newRow("1 ms") << 64 << 64 << quint64(1) << quint64(300) << 1.0;
    QTest::newRow("pieces cut rows") << 1000 << 77 << quint64(11) << quint64(17) << 22.0;
    QTest::newRow("1024 x 1024, 16 pieces, a mix") << 1024 << 1024 << quint64(5) << quint64(9) << 20.0;
    QTest::newRow("4096 x 4096, 100 ms") << 4096 << 4096 << quint64(7) << quint64(3) << 100.0;
}

void TstSimFrames::sameAsOnePass()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(quint64, seed);
    QFETCH(quint64, index);
    QFETCH(double, exposureMs);
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer a 4096² frame and its oracle take gigabytes; the smaller rows cover the pieces.
    if (w * h > 4 * 1024 * 1024)
        QSKIP("too large under ThreadSanitizer");
#endif
    ImageMaker::Params p;
    p.width = w;
    p.height = h;
    p.seed = seed;
    p.type = PixelType::ULong;
    p.typeFromModes = true;
    ImageMaker maker(p);
    const OnePassFrames ref(w, h, seed);

    QVERIFY(maker.meanCounts(index) == ref.meanCounts(index));
    for (quint64 stream : {0, 1, 2})
        QVERIFY2(maker.counts(index, exposureMs, stream) == ref.counts(index, exposureMs, stream),
                 qPrintable(QStringLiteral("counter %1").arg(stream)));

    // Each mode's pixels, twice in a row (the maker keeps its buffers from frame to frame).
    for (int round = 0; round < 2; ++round) {
        FrameMode mode;
        mode.exposureMs = exposureMs;
        mode.imgMode = 0;
        QCOMPARE(maker.frame(index, mode).pixels,
                 SimImg::encodePixels(ref.counts(index, exposureMs), PixelType::UShort, 65535.0));
        mode.imgMode = 1;
        QCOMPARE(maker.frame(index, mode).pixels,
                 SimImg::encodePixels(ref.counts(index, exposureMs), PixelType::ULong, 2147483647.0));
        mode.imgMode = 3;
        QCOMPARE(maker.frame(index, mode).pixels,
                 SimImg::encodePairs(ref.counts(index, exposureMs / 2, 1), ref.counts(index, exposureMs / 2, 2)));
    }
}

QTEST_MAIN(TstSimFrames)
#include "tst_simframes.moc"
