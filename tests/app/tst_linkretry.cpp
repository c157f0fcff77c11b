// The reconnection rule on a link of the test's own: attempts only while down and idle, each change
// of state told once, a held link left alone until released.
#include "LinkRetry.h"

#include <QtTest>

namespace {

// Stands in for a real connection: the tests set its state by hand and read back the attempts and
// log lines. The hooks capture this object's address, so it must outlive the LinkRetry and must
// not be moved; each test declares it first so that it is destroyed last.
struct FakeLink
{
    bool up = false;
    bool pending = false;
    int attempts = 0;
    QStringList log;

    LinkRetry::Hooks hooks()
    {
        // The hooks are filled by position: is it up, is an attempt pending, start an attempt,
        // write a line. An attempt is only counted and never brings the link up.
        return LinkRetry::Hooks{[this] { return up; }, [this] { return pending; }, [this] { ++attempts; },
                                [this](const QString &line) { log << line; }};
    }
};

} // namespace

class TestLinkRetry : public QObject
{
    Q_OBJECT

private slots:
    void offDoesNothing_data();
    void offDoesNothing();
    void refusedAtStartThenUp();
    void lostThenBack();
    void pendingAttemptLeftAlone();
    void heldUntilReleased();
    void timerDrivesAttempts();
};

void TestLinkRetry::offDoesNothing_data()
{
    QTest::addColumn<int>("seconds");
    QTest::newRow("0") << 0;
    QTest::newRow("negative") << -3;
}

void TestLinkRetry::offDoesNothing()
{
    QFETCH(int, seconds);
    FakeLink link;
    LinkRetry retry(QStringLiteral("Link"), seconds, link.hooks());
    QVERIFY(!retry.enabled());
    // With an interval of zero or less, none of these calls may leave an attempt or a log line.
    retry.lost();
    retry.tick();
    retry.hold(QStringLiteral("why"));
    retry.up();
    QCOMPARE(link.attempts, 0);
    QCOMPARE(link.log, QStringList());
    // Being switched off also means that no child timer exists to wake up later.
    QVERIFY(retry.findChildren<QTimer *>().isEmpty());
}

void TestLinkRetry::refusedAtStartThenUp()
{
    FakeLink link;
    LinkRetry retry(QStringLiteral("Link"), 5, link.hooks());
    // Ticks are called directly and no event loop runs here, so the timer cannot add attempts and
    // the counts are exact.
    for (int i = 0; i < 4; ++i)
        retry.tick();
    QCOMPARE(link.attempts, 4);
    QCOMPARE(link.log, QStringList{"Link: not connected; trying again every 5 s"});
    link.up = true;
    retry.tick();
    // The second tick on a connected link checks that the recovery is not reported twice.
    retry.tick();
    QCOMPARE(link.attempts, 4);
    QCOMPARE(link.log, (QStringList{"Link: not connected; trying again every 5 s", "Link: connected again"}));
}

void TestLinkRetry::lostThenBack()
{
    FakeLink link;
    link.up = true;
    LinkRetry retry(QStringLiteral("Link"), 2, link.hooks());
    retry.tick();
    QCOMPARE(link.log, QStringList()); // up from the start: nothing to tell
    link.up = false;
    retry.lost();
    // A repeated loss adds no second line. The two attempts counted below come from the two ticks,
    // so lost() itself starts none.
    retry.lost();
    retry.tick();
    retry.tick();
    QCOMPARE(link.attempts, 2);
    link.up = true;
    retry.up();
    // The recovery was already told through up(), so this tick must stay silent.
    retry.tick();
    QCOMPARE(link.log, (QStringList{"Link: connection lost; trying again every 2 s", "Link: connected again"}));
    // A second loss is told again, once.
    link.up = false;
    retry.lost();
    retry.tick();
    QCOMPARE(link.log.count("Link: connection lost; trying again every 2 s"), 2);
    // Two attempts from the first loss plus one from the second make three.
    QCOMPARE(link.attempts, 3);
}

void TestLinkRetry::pendingAttemptLeftAlone()
{
    FakeLink link;
    LinkRetry retry(QStringLiteral("Link"), 1, link.hooks());
    // An attempt still in progress blocks a new one; once it is no longer pending, the next tick
    // starts exactly one.
    link.pending = true;
    retry.tick();
    retry.tick();
    QCOMPARE(link.attempts, 0);
    QCOMPARE(link.log, QStringList()); // still trying: not known to be down
    link.pending = false;
    retry.tick();
    QCOMPARE(link.attempts, 1);
}

void TestLinkRetry::heldUntilReleased()
{
    FakeLink link;
    link.up = true;
    LinkRetry retry(QStringLiteral("Bus"), 1, link.hooks());
    retry.tick();
    link.up = false;
    // The hold comes before the loss, so its reason is the only line logged: neither lost() nor
    // the ticks add the usual retry message.
    retry.hold(QStringLiteral("Er: Replaced by a newer login of qVorex"));
    retry.lost();
    retry.tick();
    retry.tick();
    QVERIFY(retry.held());
    QCOMPARE(link.attempts, 0);
    QCOMPARE(link.log,
             QStringList{"Bus: Er: Replaced by a newer login of qVorex; not reconnecting until Connect is pressed"});
    // "Connect" pressed, and that attempt failed too: retrying resumes.
    retry.release();
    retry.tick();
    QCOMPARE(link.attempts, 1);
    // After the release the wording is "not connected", not "connection lost", although the link
    // was up earlier in this test.
    QCOMPARE(link.log.last(), QString("Bus: not connected; trying again every 1 s"));
}

void TestLinkRetry::timerDrivesAttempts()
{
    FakeLink link;
    LinkRetry retry(QStringLiteral("Link"), 1, link.hooks());
    // The macro runs the event loop while it polls, which lets the real timer fire. At a 1 s
    // interval two attempts need about 2 s, well within the 5 s limit.
    QTRY_VERIFY_WITH_TIMEOUT(link.attempts >= 2, 5000);
    // Several attempts in one outage still give a single log line.
    QCOMPARE(link.log.size(), 1);
}

QTEST_GUILESS_MAIN(TestLinkRetry)
#include "tst_linkretry.moc"
