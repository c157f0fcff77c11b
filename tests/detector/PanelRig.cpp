/*
 * Drives the panel widget against the fake detector over real local sockets and turns its signals
 * into text lines a test can compare. start() must succeed first; after that replyAndWait() feeds
 * the panel, sent() collects what it wrote, and takeEvents() hands over what it emitted. Both
 * directions are synchronised by a marker sent behind the real bytes, which saves fixed waiting
 * times.
 */
#include "PanelRig.h"

#include <QMetaObject>
#include <QTest>
#include <QTextEdit>

namespace {
QString okText(bool ok)
{
    return ok ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

PanelRig::PanelRig()
{
    // Makes one recorder per result signal. The lambda keeps the name pointer and not a copy of
    // the text, so callers must pass string literals.
    auto res = [this](const char *name) {
        return [this, name](bool ok, const QString &msg) {
            events << QStringLiteral("%1(%2,%3)").arg(QLatin1String(name), okText(ok), msg);
        };
    };
    QObject::connect(&panel, &aVorex::newBusy, &panel,
                     [this](bool f) { events << QStringLiteral("newBusy(%1)").arg(okText(f)); });
    QObject::connect(&panel, &aVorex::newState, &panel, [this](const QStringList &v) {
        events << QStringLiteral("newState(%1:%2)").arg(v.size()).arg(v.join(QLatin1Char('|')));
    });
    QObject::connect(&panel, &aVorex::resExpTime, &panel, res("resExpTime"));
    QObject::connect(&panel, &aVorex::resExpInterval, &panel, res("resExpInterval"));
    QObject::connect(&panel, &aVorex::resNumFrame, &panel, res("resNumFrame"));
    QObject::connect(&panel, &aVorex::resTempImgPath, &panel, res("resTempImgPath"));
    QObject::connect(&panel, &aVorex::resSnap, &panel, res("resSnap"));
    QObject::connect(&panel, &aVorex::resStartMonitor, &panel, res("resStartMonitor"));
    QObject::connect(&panel, &aVorex::resGetImage, &panel, res("resGetImage"));
    QObject::connect(&panel, &aVorex::resStartAcq, &panel, res("resStartAcq"));
    QObject::connect(&panel, &aVorex::resStopAcq, &panel, res("resStopAcq"));
    QObject::connect(&panel, &aVorex::resStorageMode, &panel, res("resStorageMode"));
    QObject::connect(&panel, &aVorex::resAcqMode, &panel, res("resAcqMode"));
    QObject::connect(&panel, &aVorex::resImageMode, &panel, res("resImageMode"));
    QObject::connect(&panel, &aVorex::resOutMode, &panel, res("resOutMode"));
    QObject::connect(&panel, &aVorex::resThSetup, &panel, res("resThSetup"));
    // No test may ever reach a real message box.
    panel.askYesNo = [](const QString &, const QString &) { return false; };
}

bool PanelRig::start()
{
    if (!det.listen())
        return false;
    panel.setServer(QStringLiteral("127.0.0.1"), det.commandPort(), det.dataPort());
    const QByteArray seq = connectSequence();
    // qWaitFor() runs the event loop, which the server and the panel both need, as they live in
    // this one thread.
    const bool ok = QTest::qWaitFor(
        [&] { return det.received.size() >= seq.size() && panel.dataPortState() == 2 && det.dataUp(); }, 5000);
    // The wait looks at the size alone; the full comparison catches wrong or extra bytes.
    if (!ok || det.received != seq)
        return false;
    det.received.clear();
    // The connect sequence's status query is answered, so that no test starts with one outstanding;
    // an "E" reply changes nothing else.
    if (!replyAndWait("E/GetState/connected\n"))
        return false;
    events.clear();
    return true;
}

QByteArray PanelRig::sent()
{
    // TCP keeps the order, so once the marker is in, the bytes written before it are in too. On a
    // timeout the result starts with "(no marker) " and received is not cleared.
    static const QByteArray marker("\x02Sync\r\n");
    panel.sendRaw({QStringLiteral("Sync")});
    if (!QTest::qWaitFor([&] { return det.received.endsWith(marker); }, 5000))
        return QByteArray("(no marker) ") + det.received;
    QByteArray r = det.received;
    r.chop(marker.size());
    det.received.clear();
    return r;
}

bool PanelRig::replyAndWait(const QByteArray &bytes)
{
    // The rising number keeps a mark left in the log by an earlier call from ending this wait. The
    // reply bytes must end with a line end, or the mark joins their last line.
    const QString mark = QStringLiteral("C/Mark/%1").arg(++marks);
    det.reply(bytes + mark.toLatin1() + '\n');
    return QTest::qWaitFor([&] { return logText().contains(mark); }, 5000);
}

QString PanelRig::logText() const
{
    return w<QTextEdit>("log")->toPlainText();
}

QTimer *PanelRig::timer() const
{
    return panel.findChild<QTimer *>(QStringLiteral("pollTimer"));
}

void PanelRig::poll()
{
    // Called by name, so watchVorex has to stay a slot or an invokable method.
    QMetaObject::invokeMethod(&panel, "watchVorex");
}

int PanelRig::pollOnce()
{
    QTimer *t = timer();
    // Stopped first, so that a timer still running from before is not taken for one re-armed by
    // this poll; stopped again afterwards so that no real poll follows.
    t->stop();
    poll();
    const int interval = t->isActive() ? t->interval() : -1;
    t->stop();
    return interval;
}

QStringList PanelRig::takeEvents()
{
    QStringList e = events;
    events.clear();
    return e;
}

QByteArray PanelRig::frames(const QList<QByteArray> &commands)
{
    return FakeDetector::frames(commands);
}

QByteArray PanelRig::connectSequence()
{
    return FakeDetector::connectSequence();
}

QByteArray PanelRig::image(int width, int height, const QByteArray &dataType, const QByteArray &created,
                           int headerBytes, int seed)
{
    return FakeDetector::image(width, height, dataType, created, headerBytes, seed);
}
