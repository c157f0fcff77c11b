// Labelling: 8-connected groups of the pixels with F <= 0, numbered in raster order of their first
// pixel, each group's pixels in the depth-first visiting order, the group table, and a group as large
// as a 4096 x 4096 image.
#include "ImgData.h"

#include <QSignalSpy>
#include <QtTest>

#include <random>

namespace {

const int Dx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
const int Dy[8] = {0, 1, 1, 1, 0, -1, -1, -1};

// Sets up an image whose F plane is 0 at '#' and 1 elsewhere, and B = 10 x + y + 0.5.
void setMask(ImgData &data, const QStringList &rows)
{
    const int w = rows[0].size(), h = rows.size();
    data.setImage(std::vector<double>(size_t(w * h), 0.0), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            data.mask.set(x, y, rows[y][x] == '#' ? 0.0 : 1.0);
            data.smoothed.set(x, y, 10.0 * x + y + 0.5);
        }
}

// The recursive labelling of the description, written out plainly.
struct RecursiveLabels
{
    const ImgPlane &f;
    std::vector<int> label;
    std::vector<std::vector<std::pair<int, int>>> groups;

    explicit RecursiveLabels(const ImgPlane &mask) : f(mask), label(size_t(mask.count), 0)
    {
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x)
                if (f.at(x, y) <= 0 && label[size_t(y * f.width + x)] == 0) {
                    groups.emplace_back();
                    visit(x, y, int(groups.size()));
                }
    }
    void visit(int x, int y, int g)
    {
        label[size_t(y * f.width + x)] = g;
        groups.back().emplace_back(x, y);
        for (int k = 0; k < 8; ++k) {
            const int nx = x + Dx[k], ny = y + Dy[k];
            if (f.inside(nx, ny) && f.at(nx, ny) <= 0 && label[size_t(ny * f.width + nx)] == 0)
                visit(nx, ny, g);
        }
    }
};

} // namespace

class TestGroups : public QObject
{
    Q_OBJECT

private slots:
    void handMadeImage();
    void matchesRecursiveLabelling_data();
    void matchesRecursiveLabelling();
    void joinedAcrossTheMiddle();
    void constantImage_data();
    void constantImage();
    void wholeImageGroup4096();
};

void TestGroups::handMadeImage()
{
    ImgData data;
    setMask(data, {"..#...",
                   ".##..#",
                   "#...#.",
                   "#....."});
    QSignalSpy spy(&data, &ImgData::newGroupNum);
    data.makeGroups();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 2);
    QCOMPARE(data.groups.size(), size_t(2));
    // Group 1 starts at its top-most pixel and goes down before it goes left; the diagonal pair on
    // the right is group 2.
    const std::vector<std::pair<int, int>> first = {{2, 0}, {2, 1}, {1, 1}, {0, 2}, {0, 3}};
    const std::vector<std::pair<int, int>> second = {{5, 1}, {4, 2}};
    for (size_t i = 0; i < first.size(); ++i) {
        const Point3 &p = data.groups[0][i];
        QCOMPARE(std::make_pair(int(p.x), int(p.y)), first[i]);
        QCOMPARE(p.z, 10.0 * p.x + p.y + 0.5);
        QCOMPARE(data.labels.at(first[i].first, first[i].second), 1.0);
    }
    QCOMPARE(data.groups[0].size(), first.size());
    QCOMPARE(data.groups[1].size(), second.size());
    for (size_t i = 0; i < second.size(); ++i) {
        QCOMPARE(std::make_pair(int(data.groups[1][i].x), int(data.groups[1][i].y)), second[i]);
        QCOMPARE(data.labels.at(second[i].first, second[i].second), 2.0);
    }
    QCOMPARE(data.labels.at(0, 0), 0.0);
    QCOMPARE(data.labels.at(3, 1), 0.0);
    QCOMPARE(data.groupTable.size(), size_t(2));
    QCOMPARE(data.groupTable[0].x, 1.0);
    QCOMPARE(data.groupTable[0].z, 5.0);
    QCOMPARE(data.groupTable[1].x, 2.0);
    QCOMPARE(data.groupTable[1].z, 2.0);
}

void TestGroups::matchesRecursiveLabelling_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("1x1") << 1 << 1;
    QTest::newRow("1x23") << 1 << 23;
    QTest::newRow("29x1") << 29 << 1;
    QTest::newRow("23x17") << 23 << 17;
    QTest::newRow("61x47") << 61 << 47;
    // Tall enough to be walked in two halves: groups meet across the middle and are joined.
    QTest::newRow("97x101") << 97 << 101;
    QTest::newRow("37x200") << 37 << 200;
    QTest::newRow("150x64") << 150 << 64;
    QTest::newRow("130x65") << 130 << 65;
}

void TestGroups::matchesRecursiveLabelling()
{
    QFETCH(int, w);
    QFETCH(int, h);
    // One ImgData for every mask, so that lists kept from an earlier labelling are reused as well.
    ImgData data;
    std::mt19937 rng(unsigned(w * 31 + h));
    for (double density : {0.2, 0.45, 0.55, 0.6, 0.8, 1.0, 0.3}) {
        std::bernoulli_distribution fg(density);
        data.setImage(std::vector<double>(size_t(w * h), 0.0), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                data.mask.set(x, y, fg(rng) ? -0.5 * (x % 2) : 1.0);
                data.smoothed.set(x, y, x - 0.25 * y);
            }
        for (int rerun = 0; rerun < 2; ++rerun) {
            data.makeGroups();
            const RecursiveLabels ref(data.mask);
            QCOMPARE(data.groups.size(), ref.groups.size());
            for (size_t g = 0; g < ref.groups.size(); ++g) {
                QCOMPARE(data.groups[g].size(), ref.groups[g].size());
                for (size_t i = 0; i < ref.groups[g].size(); ++i) {
                    const Point3 &p = data.groups[g][i];
                    QCOMPARE(std::make_pair(int(p.x), int(p.y)), ref.groups[g][i]);
                    QCOMPARE(p.z, p.x - 0.25 * p.y);
                }
            }
            for (int i = 0; i < w * h; ++i)
                QCOMPARE(data.labels.values[size_t(i)], double(ref.label[size_t(i)]));
            for (size_t r = 1; r < data.groupTable.size(); ++r)
                QVERIFY(data.groupTable[r - 1].z >= data.groupTable[r].z);
            for (const Point3 &row : data.groupTable)
                QCOMPARE(row.z, double(data.groups[size_t(row.x) - 1].size()));
        }
    }
}

void TestGroups::joinedAcrossTheMiddle()
{
    // Two arms in the upper half that meet only in the lower half, a bottom group that reaches up to
    // the middle row, and a group lying just below the middle that touches nothing above.
    const int w = 12, h = 80, mid = h / 2;
    QStringList rows;
    for (int y = 0; y < h; ++y)
        rows << QString(w, '.');
    for (int y = 5; y <= mid + 3; ++y) {
        rows[y][1] = '#';
        rows[y][6] = '#';
    }
    for (int x = 1; x <= 6; ++x)
        rows[mid + 3][x] = '#';
    rows[mid - 1][9] = '#';
    rows[mid][10] = '#';
    rows[mid + 1][10] = '#';
    rows[mid][3] = '.';
    rows[mid + 1][3] = '#';
    ImgData data;
    setMask(data, rows);
    data.makeGroups();
    const RecursiveLabels ref(data.mask);
    QCOMPARE(data.groups.size(), ref.groups.size());
    QCOMPARE(data.groups.size(), size_t(3));
    for (size_t g = 0; g < ref.groups.size(); ++g) {
        QCOMPARE(data.groups[g].size(), ref.groups[g].size());
        for (size_t i = 0; i < ref.groups[g].size(); ++i)
            QCOMPARE(std::make_pair(int(data.groups[g][i].x), int(data.groups[g][i].y)), ref.groups[g][i]);
    }
}

void TestGroups::constantImage_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<double>("th");
    QTest::addColumn<int>("groups");
    for (int level = 0; level <= 3; ++level) {
        QTest::newRow(qPrintable(QString("level %1 Th 0").arg(level))) << level << 0.0 << 1;
        QTest::newRow(qPrintable(QString("level %1 Th -3").arg(level))) << level << -3.0 << 1;
        QTest::newRow(qPrintable(QString("level %1 Th 0.5").arg(level))) << level << 0.5 << 0;
    }
}

void TestGroups::constantImage()
{
    QFETCH(int, level);
    QFETCH(double, th);
    QFETCH(int, groups);
    const int w = 13, h = 11;
    const double v = 37;
    ImgData data;
    data.setImage(std::vector<double>(size_t(w * h), v), w, h);
    data.level = level;
    QSignalSpy spy(&data, &ImgData::newGroupNum);
    data.boxMean(data.orig, data.smoothed, 5);
    data.boxMin(data.smoothed, data.areaMin, 10);
    data.boxMean(data.areaMin, data.smoothed2, 5);
    data.subtract(1);
    data.threshold(th);
    data.makeGroups();
    for (const ImgPlane *p : {&data.smoothed, &data.areaMin, &data.smoothed2})
        QCOMPARE(p->values, std::vector<double>(size_t(w * h), v));
    QCOMPARE(data.subtracted.values, std::vector<double>(size_t(w * h), 0.0));
    QCOMPARE(data.mask.values, std::vector<double>(size_t(w * h), groups ? 0.0 : 1.0));
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), groups);
    QCOMPARE(int(data.groups.size()), groups);
    if (groups)
        QCOMPARE(data.groups[0].size(), size_t(w * h));
}

void TestGroups::wholeImageGroup4096()
{
    const int n = 4096;
    ImgData data;
    data.setImage(std::vector<double>(size_t(n) * n, 1.0), n, n);
    data.subtract(0);      // E = B = 0 everywhere
    data.threshold(0);     // nothing below 0: every pixel is foreground
    data.makeGroups();
    QCOMPARE(data.groups.size(), size_t(1));
    const std::vector<Point3> &grp = data.groups[0];
    QCOMPARE(grp.size(), size_t(n) * n);
    QCOMPARE(data.groupTable.size(), size_t(1));
    QCOMPARE(data.groupTable[0].z, double(n) * n);

    // The visiting order, checked pixel by pixel against a plain simulation of the recursion: one frame
    // per open call holding the neighbour it looks at next.
    std::vector<uint8_t> seen(size_t(n) * n, 0);
    struct Call { int x, y, k; };
    std::vector<Call> calls;
    size_t i = 0;
    auto enter = [&](int x, int y) {
        seen[size_t(y) * n + x] = 1;
        if (i >= grp.size() || grp[i].x != x || grp[i].y != y)
            return false;
        ++i;
        calls.push_back({x, y, 0});
        return true;
    };
    QVERIFY(enter(0, 0));
    while (!calls.empty()) {
        Call &c = calls.back();
        if (c.k == 8) {
            calls.pop_back();
            continue;
        }
        const int nx = c.x + Dx[c.k], ny = c.y + Dy[c.k];
        ++c.k;
        if (nx >= 0 && ny >= 0 && nx < n && ny < n && !seen[size_t(ny) * n + nx])
            if (!enter(nx, ny))
                QFAIL(qPrintable(QString("visit %1 is (%2, %3), expected (%4, %5)")
                                     .arg(i).arg(grp[i].x).arg(grp[i].y).arg(nx).arg(ny)));
    }
    QCOMPARE(i, grp.size());
    for (double l : data.labels.values)
        if (l != 1.0)
            QFAIL("a pixel outside group 1");
}

QTEST_GUILESS_MAIN(TestGroups)
#include "tst_groups.moc"
