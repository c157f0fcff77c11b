/*
 * Checks three building blocks of the request queue without a window or a connection: taking a
 * waiting request that a detector result belongs to, wording the answer to it, and writing numbers
 * for the bus. The requests are put together by hand and passed straight to the functions, so no
 * bus line is parsed. The answer and number tests read their cases from data rows.
 */
#include "QueItem.h"

#include <QtTest>

// Pairing of detector results with pending bus requests, and the answer texts.
class TestQueue : public QObject
{
    Q_OBJECT

private slots:
    void takeOldestOfFamily();
    void answers_data();
    void answers();
    void numbers_data();
    void numbers();
};

// Fills just the fields these tests use; the rest of the message keeps its defaults.
static SMsg request(const QString &from, const QString &cmd, const QString &prm = QString())
{
    SMsg m;
    m.from = from;
    m.to = QStringLiteral("qVorex");
    m.cmd = cmd;
    m.prm = prm;
    return m;
}

void TestQueue::takeOldestOfFamily()
{
    QList<QueItem> que;
    que << QueItem(request("A", "GetNumFrame")) << QueItem(request("B", "GetExpTime"))
        << QueItem(request("C", "SetTime", "100")) << QueItem(request("D", "GetExpTime"));
    // The uneven blanks and the tab are deliberate: the words of a family may be separated by any
    // run of white space.
    const QString family = QStringLiteral("  SetExpTime GetExpTime\tSetTime ");

    // Three of the four requests belong to the family, and they come out in order of arrival, B,
    // C, D, whatever the order of the words. A stays behind.
    QueItem t = takeFromQue(que, family);
    QCOMPARE(t.msg.from, QString("B"));
    t = takeFromQue(que, family);
    QCOMPARE(t.msg.from, QString("C"));
    QCOMPARE(t.quePrm, QString("100"));
    t = takeFromQue(que, family);
    QCOMPARE(t.msg.from, QString("D"));
    // When nothing matches, an empty item comes back and the queue is left as it was.
    QVERIFY(takeFromQue(que, family).isEmpty());
    QCOMPARE(que.size(), 1);
    // Exact, case-sensitive words: a prefix or another case does not match.
    QVERIFY(takeFromQue(que, QStringLiteral("getnumframe GetNum")).isEmpty());
    QCOMPARE(takeFromQue(que, QStringLiteral("GetNumFrame")).msg.from, QString("A"));
    QVERIFY(que.isEmpty());
}

void TestQueue::answers_data()
{
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QString>("queryWord");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("answer");

    QTest::newRow("set ok") << "SetExpTime" << "GetExpTime" << true << "100" << "Ok:";
    // The command equals the query word, so the value itself is the answer. In the row above it
    // differs, so a success gives "Ok:" and the value is dropped.
    QTest::newRow("query value") << "GetExpTime" << "GetExpTime" << true << "100" << "100";
    // The quotes around a value are removed when it answers a query; an error message keeps its
    // quotes.
    QTest::newRow("quoted path bare") << "GetTempImgPath" << "GetTempImgPath" << true << "\"r:\\\"" << "r:\\";
    QTest::newRow("failure keeps quotes") << "GetExpTime" << "GetExpTime" << false << "bad \"x\""
                                          << "Er: bad \"x\"";
    QTest::newRow("failure empty message") << "Snap" << "" << false << "" << "Er: ";
    QTest::newRow("operation ok") << "GetImage" << "" << true << "whatever" << "Ok:";
}

void TestQueue::answers()
{
    QFETCH(QString, cmd);
    QFETCH(QString, queryWord);
    QFETCH(bool, ok);
    QFETCH(QString, msg);
    QFETCH(QString, answer);
    QCOMPARE(resultAnswer(QueItem(request("A", cmd)), queryWord, ok, msg), answer);
}

void TestQueue::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("integer") << 3.0 << "3";
    QTest::newRow("fraction") << 12.5 << "12.5";
    QTest::newRow("small") << 0.001 << "0.001";
    // Six significant digits, with an exponent once the value is below 0.0001 or needs more than
    // six digits before the point: 1234567 becomes 1.23457e+06, while 999999 still fits.
    QTest::newRow("tiny") << 0.00001234 << "1.234e-05";
    QTest::newRow("large") << 1234567.0 << "1.23457e+06";
    QTest::newRow("below a million") << 999999.0 << "999999";
    // The sign of a negative zero must not reach the bus as "-0".
    QTest::newRow("negative zero") << -0.0 << "0";
}

void TestQueue::numbers()
{
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(busNumber(value), text);
}

QTEST_GUILESS_MAIN(TestQueue)
#include "tst_queue.moc"
