/*
 * Drives a detector session without widgets against the fake detector and records its signals,
 * setting changes and log lines as text. Call start() first: it connects, checks the opening
 * commands, answers the status query and clears the events. Then replyAndWait() feeds the session
 * and sent() returns what it wrote, each waiting for a numbered or fixed marker behind the real
 * bytes. Received bytes and events are emptied when they are taken, while the log keeps growing.
 */
#include "SessionRig.h"

#include <QMetaEnum>
#include <QTest>
#include <QTimer>

namespace {
QString okText(bool ok)
{
    return ok ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

SessionRig::SessionRig()
{
    // The returned lambda stores the bare name pointer, so it must be a string literal that
    // outlives the connection.
    auto res = [this](const char *name) {
        return [this, name](bool ok, const QString &msg) {
            events << QStringLiteral("%1(%2,%3)").arg(QLatin1String(name), okText(ok), msg);
        };
    };
    DetSession *s = &session;
    QObject::connect(s, &DetSession::newBusy, s,
                     [this](bool f) { events << QStringLiteral("newBusy(%1)").arg(okText(f)); });
    QObject::connect(s, &DetSession::newState, s, [this](const QStringList &v) {
        events << QStringLiteral("newState(%1:%2)").arg(v.size()).arg(v.join(QLatin1Char('|')));
    });
    QObject::connect(s, &DetSession::resExpTime, s, res("resExpTime"));
    QObject::connect(s, &DetSession::resExpInterval, s, res("resExpInterval"));
    QObject::connect(s, &DetSession::resNumFrame, s, res("resNumFrame"));
    QObject::connect(s, &DetSession::resTempImgPath, s, res("resTempImgPath"));
    QObject::connect(s, &DetSession::resSnap, s, res("resSnap"));
    QObject::connect(s, &DetSession::resStartMonitor, s, res("resStartMonitor"));
    QObject::connect(s, &DetSession::resGetImage, s, res("resGetImage"));
    QObject::connect(s, &DetSession::resStartAcq, s, res("resStartAcq"));
    QObject::connect(s, &DetSession::resStopAcq, s, res("resStopAcq"));
    QObject::connect(s, &DetSession::resStorageMode, s, res("resStorageMode"));
    QObject::connect(s, &DetSession::resAcqMode, s, res("resAcqMode"));
    QObject::connect(s, &DetSession::resImageMode, s, res("resImageMode"));
    QObject::connect(s, &DetSession::resOutMode, s, res("resOutMode"));
    QObject::connect(s, &DetSession::resThSetup, s, res("resThSetup"));
    // The signal carries just the field, so the new value is read from the settings when the
    // signal arrives and written under the field's enum name, as in "ExpTime=250".
    QObject::connect(&s->settings(), &DetSettings::changed, s, [this](DetSettings::Field f) {
        events << QStringLiteral("%1=%2").arg(QLatin1String(QMetaEnum::fromType<DetSettings::Field>().valueToKey(f)),
                                             session.settings().text(f));
    });
    QObject::connect(s, &DetSession::Log, s, [this](const QString &line) { log << line; });
    // No test may wait for an answer nobody gives.
    session.askYesNo = [](const QString &, const QString &) { return false; };
}

bool SessionRig::start()
{
    if (!det.listen())
        return false;
    session.setServer(QStringLiteral("127.0.0.1"), det.commandPort(), det.dataPort());
    const QByteArray seq = FakeDetector::connectSequence();
    const bool ok = QTest::qWaitFor(
        [&] { return det.received.size() >= seq.size() && session.dataPortState() == 2 && det.dataUp(); }, 5000);
    // More bytes than expected also satisfy the wait, hence the exact comparison here.
    if (!ok || det.received != seq)
        return false;
    det.received.clear();
    // The connect sequence's status query is answered, so that no test starts with one outstanding.
    if (!replyAndWait("E/GetState/connected\n"))
        return false;
    // Only the events are cleared; lines logged while connecting stay in log and count in
    // logCount().
    events.clear();
    return true;
}

QByteArray SessionRig::sent()
{
    static const QByteArray marker("\x02Sync\r\n");
    session.sendRaw({QStringLiteral("Sync")});
    // Without the marker after five seconds, the bytes so far come back with a "(no marker) "
    // prefix, which makes a comparison in the test fail and shows what did arrive.
    if (!QTest::qWaitFor([&] { return det.received.endsWith(marker); }, 5000))
        return QByteArray("(no marker) ") + det.received;
    QByteArray r = det.received;
    r.chop(marker.size());
    det.received.clear();
    return r;
}

bool SessionRig::replyAndWait(const QByteArray &bytes)
{
    const QString mark = QStringLiteral("C/Mark/%1").arg(++marks);
    det.reply(bytes + mark.toLatin1() + '\n');
    // This is a search for a whole list entry, not for a part of one: the session must log the
    // marker line exactly as sent. Reply bytes without a line end would run into the marker and
    // let the wait time out.
    return QTest::qWaitFor([&] { return log.contains(mark); }, 5000);
}

QTimer *SessionRig::timer() const
{
    return session.findChild<QTimer *>(QStringLiteral("pollTimer"));
}

int SessionRig::pollOnce()
{
    QTimer *t = timer();
    // Clears an earlier arming, so that isActive() below tells about this one poll.
    t->stop();
    session.watchVorex();
    const int interval = t->isActive() ? t->interval() : -1;
    t->stop();
    return interval;
}

QStringList SessionRig::takeEvents()
{
    QStringList e = events;
    events.clear();
    return e;
}

int SessionRig::logCount(const QString &text) const
{
    int n = 0;
    // Counts lines, not occurrences: a line that holds the text twice adds one.
    for (const QString &l : log)
        n += l.contains(text) ? 1 : 0;
    return n;
}
