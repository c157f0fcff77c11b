// Labelling: 8-connected groups of the pixels with F <= 0, numbered in raster order of their first
// pixel, each group's pixels in the depth-first visiting order, the group table, and a group as large
// as a 4096 x 4096 image.
#include "ImgData.h"
#include "Parallel.h"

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

// The group table is the groups stably sorted by size, largest first.
void checkGroupTable(const ImgData &data)
{
    std::vector<Point3> expected;
    for (size_t i = 0; i < data.groups.size(); ++i)
        expected.push_back(Point3{double(i + 1), 0, double(data.groups[i].size())});
    std::stable_sort(expected.begin(), expected.end(), [](const Point3 &a, const Point3 &b) { return a.z > b.z; });
    QCOMPARE(data.groupTable.size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r) {
        QCOMPARE(data.groupTable[r].x, expected[r].x);
        QCOMPARE(data.groupTable[r].y, 0.0);
        QCOMPARE(data.groupTable[r].z, expected[r].z);
    }
}

// Checks labels, each group's pixels in order with their B values, and the group table of `data`
// against the recursive labelling of its mask. B is expected to be b(x, y).
template <typename B>
void checkAgainstRecursive(const ImgData &data, B b)
{
    const RecursiveLabels ref(data.mask);
    QCOMPARE(data.groups.size(), ref.groups.size());
    for (size_t g = 0; g < ref.groups.size(); ++g) {
        QCOMPARE(data.groups[g].size(), ref.groups[g].size());
        for (size_t i = 0; i < ref.groups[g].size(); ++i) {
            const Point3 &p = data.groups[g][i];
            QCOMPARE(std::make_pair(int(p.x), int(p.y)), ref.groups[g][i]);
            QCOMPARE(p.z, b(p.x, p.y));
        }
    }
    QCOMPARE(data.labels.values.size(), ref.label.size());
    for (size_t i = 0; i < ref.label.size(); ++i)
        QCOMPARE(data.labels.values[i], double(ref.label[i]));
    checkGroupTable(data);
}

double handMadeB(double x, double y) { return 10.0 * x + y + 0.5; }

// The same labelling with the recursion written out as a stack of (pixel, next neighbour), for
// groups far deeper than a thread's stack: a pixel's turn comes back after its neighbour's whole
// visit, at the neighbour after it.
struct StackedLabels
{
    std::vector<int> label;
    std::vector<std::vector<std::pair<int, int>>> groups;

    explicit StackedLabels(const ImgPlane &f) : label(size_t(f.count), 0)
    {
        struct Frame { int x, y, k; };
        std::vector<Frame> stack;
        for (int y0 = 0; y0 < f.height; ++y0)
            for (int x0 = 0; x0 < f.width; ++x0) {
                if (!(f.at(x0, y0) <= 0) || label[size_t(y0 * f.width + x0)] != 0)
                    continue;
                groups.emplace_back();
                const int g = int(groups.size());
                auto enter = [&](int x, int y) {
                    label[size_t(y * f.width + x)] = g;
                    groups.back().emplace_back(x, y);
                    stack.push_back(Frame{x, y, 0});
                };
                enter(x0, y0);
                while (!stack.empty()) {
                    Frame &top = stack.back();
                    if (top.k == 8) {
                        stack.pop_back();
                        continue;
                    }
                    const int nx = top.x + Dx[top.k], ny = top.y + Dy[top.k];
                    ++top.k;
                    if (f.inside(nx, ny) && f.at(nx, ny) <= 0 && label[size_t(ny * f.width + nx)] == 0)
                        enter(nx, ny);
                }
            }
    }
};

// A w x h picture of '.' with the given strokes of '#'.
QStringList blank(int w, int h)
{
    QStringList rows;
    for (int y = 0; y < h; ++y)
        rows << QString(w, '.');
    return rows;
}

} // namespace

class TestGroups : public QObject
{
    Q_OBJECT

private slots:
    void handMadeImage();
    void matchesRecursiveLabelling_data();
    void matchesRecursiveLabelling();
    void shapes_data();
    void shapes();
    void sizesChangeBetweenRuns();
    void groupTableOrder();
    void planesMissingValues_data();
    void planesMissingValues();
    void constantImage_data();
    void constantImage();
    void wholeImageGroup4096();
    void memoryBoundedOverImages_data();
    void memoryBoundedOverImages();
    void largeGroupsAtEveryWidth_data();
    void largeGroupsAtEveryWidth();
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
    QTest::addColumn<int>("level");
    // Level 3 labels with two threads: the rows are scanned in bands of at least 8 rows, so groups
    // cross band borders, and the visits and label rows are shared out in pieces. Below level 3 one
    // thread does everything in one band. Widths around 64 put runs and neighbours on both sides of a
    // word border of the bit image.
    const QList<QPair<int, int>> sizes = {{1, 1}, {1, 23}, {29, 1}, {23, 17}, {61, 47}, {63, 40},
                                          {64, 33}, {65, 50}, {128, 20}, {129, 9}, {97, 101},
                                          {37, 200}, {150, 64}, {130, 65}};
    for (const auto &size : sizes)
        for (int level : {0, 3})
            QTest::newRow(qPrintable(QString("%1x%2 level %3").arg(size.first).arg(size.second).arg(level)))
                << size.first << size.second << level;
}

void TestGroups::matchesRecursiveLabelling()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(int, level);
    // One ImgData for every mask, so that lists kept from an earlier labelling are reused as well.
    ImgData data;
    data.level = level;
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
            checkAgainstRecursive(data, [](double x, double y) { return x - 0.25 * y; });
            if (QTest::currentTestFailed())
                return;
        }
    }
}

void TestGroups::shapes_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("groups");

    // Two arms that meet only far below, across several bands of rows: one group, numbered by the top
    // of the left arm, although the scan of each band sees the arms apart. A dot between the arms
    // starts later in raster order and is group 2; a short arm that joins the bottom bar from below
    // belongs to group 1 as well.
    {
        QStringList r = blank(14, 120);
        for (int y = 0; y <= 110; ++y) {
            r[y][1] = '#';
            r[y][9] = '#';
        }
        for (int x = 1; x <= 12; ++x)
            r[110][x] = '#';
        for (int y = 111; y < 118; ++y)
            r[y][12] = '#';
        r[5][5] = '#';
        QTest::newRow("U across bands") << r << 2;
    }
    // A comb whose teeth hang from a bar at the bottom, each tooth starting lower than the one before:
    // every band join has to keep the earliest run as the group's first.
    {
        QStringList r = blank(40, 90);
        for (int t = 0; t < 10; ++t)
            for (int y = 3 + 8 * t; y < 88; ++y)
                r[y][36 - 4 * t] = '#';
        for (int x = 0; x < 40; ++x)
            r[88][x] = '#';
        QTest::newRow("comb") << r << 1;
    }
    // A serpentine path: a deep stack and long chains of steps back.
    {
        QStringList r = blank(70, 61);
        for (int y = 0; y < 61; y += 2) {
            for (int x = 0; x < 70; ++x)
                r[y][x] = '#';
            if (y + 1 < 61)
                r[y + 1][(y / 2) % 2 ? 0 : 69] = '#';
        }
        QTest::newRow("serpentine") << r << 1;
    }
    // Runs across the word borders of the bit image (64 and 128), runs that end and start at a border,
    // and a gap of one pixel on it.
    {
        QStringList r = blank(200, 12);
        for (int x = 0; x < 200; ++x)
            r[0][x] = '#';
        for (int x = 60; x < 64; ++x)
            r[3][x] = '#';
        for (int x = 64; x < 70; ++x)
            r[4][x] = '#';
        for (int x = 0; x < 200; ++x)
            r[7][x] = x == 127 ? '.' : '#';
        for (int x = 127; x < 129; ++x)
            r[9][x] = '#';
        r[11][63] = '#';
        r[11][65] = '#';
        QTest::newRow("long runs") << r << 7;
    }
    // Single pixels in the corners and on the edges, and diagonal neighbours across a word border.
    {
        QStringList r = blank(128, 70);
        r[0][0] = r[0][127] = r[69][0] = r[69][127] = '#';
        r[0][64] = r[35][0] = r[35][127] = r[69][63] = '#';
        r[20][63] = r[21][64] = '#';
        r[30][64] = r[31][63] = '#';
        QTest::newRow("borders and corners") << r << 10;
    }
    // A group that reaches the last column when the width fills whole words, beside its frame.
    {
        QStringList r = blank(64, 40);
        for (int y = 0; y < 40; ++y)
            r[y][63] = '#';
        for (int x = 0; x < 64; ++x)
            r[39][x] = '#';
        QTest::newRow("last column") << r << 1;
    }
}

void TestGroups::shapes()
{
    QFETCH(QStringList, rows);
    QFETCH(int, groups);
    for (int level : {0, 3}) {
        ImgData data;
        data.level = level;
        setMask(data, rows);
        QSignalSpy spy(&data, &ImgData::newGroupNum);
        data.makeGroups();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), groups);
        checkAgainstRecursive(data, handMadeB);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestGroups::sizesChangeBetweenRuns()
{
    // One ImgData through images of changing sizes: every buffer kept from a larger image must be used
    // only as far as the new size, and grown again when the next image is larger.
    ImgData data;
    std::mt19937 rng(7);
    std::bernoulli_distribution fg(0.5);
    for (const auto &size : QList<QPair<int, int>>{{150, 90}, {20, 130}, {3, 3}, {190, 120}, {64, 64}}) {
        const int w = size.first, h = size.second;
        data.setImage(std::vector<double>(size_t(w * h), 0.0), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                data.mask.set(x, y, fg(rng) ? 0.0 : 1.0);
                data.smoothed.set(x, y, handMadeB(x, y));
            }
        data.makeGroups();
        checkAgainstRecursive(data, handMadeB);
        if (QTest::currentTestFailed())
            return;
    }
}

void TestGroups::groupTableOrder()
{
    // Bands of full rows, one group each, of sizes small and large (thousands of pixels), with equal
    // sizes among both: the table lists them largest first, equal sizes in the order of their numbers.
    const int w = 200;
    const QList<int> bandRows = {1, 25, 30, 1, 25, 3, 40, 3};
    int h = 0;
    for (int rows : bandRows)
        h += rows + 1;
    ImgData data;
    data.setImage(std::vector<double>(size_t(w * h), 0.0), w, h);
    int y = 0;
    for (int rows : bandRows) {
        for (int x = 0; x < w; ++x)
            for (int r = 0; r <= rows; ++r)
                data.mask.set(x, y + r, r < rows ? 0.0 : 1.0);
        y += rows + 1;
    }
    data.makeGroups();
    checkAgainstRecursive(data, [](double, double) { return 0.0; });
    const QList<int> order = {7, 3, 2, 5, 6, 8, 1, 4};
    QCOMPARE(int(data.groupTable.size()), order.size());
    for (int r = 0; r < order.size(); ++r) {
        QCOMPARE(data.groupTable[size_t(r)].x, double(order[r]));
        QCOMPARE(data.groupTable[size_t(r)].z, double(w * bandRows[order[r] - 1]));
    }
}

void TestGroups::planesMissingValues_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("two threads") << 2;
}

void TestGroups::planesMissingValues()
{
    // Planes that hold fewer values than their size (an image refused for its data size): the missing
    // values read as 0 and writes there are dropped, the same as for a complete plane holding 0 there.
    QFETCH(int, threads);
    const int w = 70, h = 50;
    const size_t present = size_t(w) * 31 + 17;
    std::mt19937 rng(11);
    std::bernoulli_distribution fg(0.4);
    ImgPlane mask, fullMask, smoothed, fullSmoothed;
    mask.resize(w, h);
    smoothed.resize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            mask.set(x, y, fg(rng) ? 0.0 : 1.0);
            smoothed.set(x, y, handMadeB(x, y));
        }
    mask.values.resize(present);
    smoothed.values.resize(present);
    fullMask = mask;
    fullMask.values.resize(size_t(w) * h, 0.0);
    fullSmoothed = smoothed;
    fullSmoothed.values.resize(size_t(w) * h, 0.0);

    GroupLabeller shortPlanes, fullPlanes;
    ImgPlane labels, fullLabels;
    labels.resize(w, h);
    labels.values.resize(present);
    fullLabels.resize(w, h);
    const int count = shortPlanes.walk(mask, w, h, threads);
    QCOMPARE(fullPlanes.walk(fullMask, w, h, threads), count);
    std::vector<std::vector<Point3>> groups(static_cast<size_t>(count)), fullGroups(static_cast<size_t>(count));
    shortPlanes.fill(smoothed, labels, w, h, threads, groups);
    fullPlanes.fill(fullSmoothed, fullLabels, w, h, threads, fullGroups);
    QCOMPARE(labels.values, std::vector<double>(fullLabels.values.begin(), fullLabels.values.begin() + ptrdiff_t(present)));
    for (size_t g = 0; g < size_t(count); ++g) {
        QCOMPARE(groups[g].size(), fullGroups[g].size());
        for (size_t i = 0; i < groups[g].size(); ++i) {
            QCOMPARE(groups[g][i].x, fullGroups[g][i].x);
            QCOMPARE(groups[g][i].y, fullGroups[g][i].y);
            QCOMPARE(groups[g][i].z, fullGroups[g][i].z);
        }
    }
    // The missing pixels are foreground (F reads 0) with B 0.
    size_t missing = 0;
    for (const std::vector<Point3> &grp : fullGroups)
        for (const Point3 &p : grp)
            if (size_t(p.y) * w + size_t(p.x) >= present) {
                QCOMPARE(p.z, 0.0);
                ++missing;
            }
    QCOMPARE(missing, size_t(w) * h - present);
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
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer every byte costs several more: the threads' part at a quarter of the size,
    // the full size in the other builds.
    const int n = 2048;
#else
    const int n = 4096;
#endif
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

void TestGroups::memoryBoundedOverImages_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("four threads") << 4;
}

void TestGroups::memoryBoundedOverImages()
{
    // A sequence of images with one giant group each, behind a number of single pixels that grows from
    // image to image, so that the giant group has another number every time. What the groups hold
    // between images stays within a small multiple of one image's pixel lists, from the first image on.
    QFETCH(int, threads);
    Parallel::setThreads(threads);
    const int w = 240, h = 200;
    const size_t onePlaneOfPoints = size_t(w) * size_t(h) * sizeof(Point3);
    ImgData data;
    data.level = 3;
    size_t first = 0, most = 0;
    for (int k = 0; k < 24; ++k) {
        data.setImage(std::vector<double>(size_t(w * h), 0.0), w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Row 0: k single pixels at every other column; rows 2 and below: the giant group.
                const bool single = y == 0 && x % 2 == 0 && x / 2 < k;
                data.mask.set(x, y, single || y >= 2 ? 0.0 : 1.0);
                data.smoothed.set(x, y, handMadeB(x, y));
            }
        data.makeGroups();
        QCOMPARE(int(data.groups.size()), k + 1);
        QCOMPARE(data.groups[size_t(k)].size(), size_t(w) * size_t(h - 2));
        const size_t held = data.retainedGroupBytes();
        if (k == 0)
            first = held;
        most = std::max(most, held);
        QVERIFY2(held <= 3 * onePlaneOfPoints,
                 qPrintable(QString("image %1: %2 bytes held, one image's lists %3").arg(k).arg(held).arg(onePlaneOfPoints)));
    }
    // Flat: no more than twice what the first image needed.
    QVERIFY2(most <= 2 * first, qPrintable(QString("first %1, most %2").arg(first).arg(most)));
    Parallel::setThreads(0);
}

void TestGroups::largeGroupsAtEveryWidth_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("threads");
    const char *names[] = {"two noisy halves", "nested rings", "serpentine of short runs", "noise beside a solid block"};
    for (int shape = 0; shape < 4; ++shape)
        for (int threads : {1, 2, 3, 5, 16})
            QTest::addRow("%s, %d threads", names[shape], threads) << shape << threads;
}

// Groups far larger than the pieces the threads share, whose B the other threads take behind the
// visit while it is still writing the list: the lists, their B and the labels are those of the plain
// visit, however many threads there are. Two such groups at once (the halves), long chains of steps
// back (the rings), runs of one pixel (the serpentine), and many small groups beside.
void TestGroups::largeGroupsAtEveryWidth()
{
    QFETCH(int, shape);
    QFETCH(int, threads);
    Parallel::setThreads(threads);
    const int w = 620, h = 460;
    ImgData data;
    data.level = 3;
    data.setImage(std::vector<double>(size_t(w * h), 0.0), w, h);
    std::mt19937 rng(unsigned(shape * 7 + 1));
    std::bernoulli_distribution fg(0.62);
    auto on = [&](int x, int y) -> bool {
        switch (shape) {
        case 0:
            return x != w / 2 && fg(rng);
        case 1: {
            // Nested rectangular rings a pixel apart, each joined to the next one inside at a corner.
            const int d = std::min(std::min(x, y), std::min(w - 1 - x, h - 1 - y));
            return d % 2 == 0 || (x == y && x == d);
        }
        case 2:
            // Vertical lines three pixels apart, joined at the top and bottom in turn.
            return x % 3 == 0 || (y == 0 && x % 6 < 3) || (y == h - 1 && x % 6 >= 3);
        default:
            return (x > 100 && x < 400 && y > 50 && y < 400) || fg(rng);
        }
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            data.mask.set(x, y, on(x, y) ? 0.0 : 1.0);
            data.smoothed.set(x, y, handMadeB(x, y));
        }
    for (int rerun = 0; rerun < 2; ++rerun) {
        data.makeGroups();
        QVERIFY(!data.groupTable.empty() && data.groupTable[0].z > 70000);
        const StackedLabels ref(data.mask);
        QCOMPARE(data.groups.size(), ref.groups.size());
        for (size_t g = 0; g < ref.groups.size(); ++g) {
            QCOMPARE(data.groups[g].size(), ref.groups[g].size());
            for (size_t i = 0; i < ref.groups[g].size(); ++i) {
                const Point3 &p = data.groups[g][i];
                if (std::make_pair(int(p.x), int(p.y)) != ref.groups[g][i] || p.z != handMadeB(p.x, p.y))
                    QFAIL(qPrintable(QString("group %1, pixel %2: (%3, %4) B %5").arg(g + 1).arg(i).arg(p.x).arg(p.y).arg(p.z)));
            }
        }
        for (size_t i = 0; i < ref.label.size(); ++i)
            if (data.labels.values[i] != double(ref.label[i]))
                QFAIL(qPrintable(QString("label at %1").arg(i)));
    }
    Parallel::setThreads(0);
}

QTEST_GUILESS_MAIN(TestGroups)
#include "tst_groups.moc"
