// vorex-sim: a stand-alone detector server for training and tests without a detector.

#include "ImageMaker.h"
#include "ImageReplay.h"
#include "SimControl.h"
#include "SimDetector.h"
#include "SimServer.h"
#include "ToolCli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QSaveFile>
#include <QTextStream>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Both bounds are allowed. On failure *value keeps what it held, so a default set by the caller
// survives.
bool toInt(const QString &text, int min, int max, int *value)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max)
        return false;
    *value = v;
    return true;
}

int fail(const QString &message)
{
    // Returns the exit status, so main can report and leave in one statement.
    return ToolCli::usageError(message);
}

// A server that cannot start (its port taken, a file not written): a refusal, not wrong usage.
int refuse(const QString &message)
{
    QTextStream(stderr) << "vorex-sim: " << message << "\n";
    return ToolCli::ExitRefused;
}

} // namespace

// Checks the options before any port is opened, so wrong usage ends the program without a client
// having seen it. Then come the detector, the server and the control port, and last the ready
// line, which tells a waiting script that the ports can be used.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vorex-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated detector server: answers the detector command port and streams .img images on the data port."));
    // Options with a default go through the same checks whether given or not. Those without one
    // are tested with isSet(), or read with values(), which is then empty.
    const QCommandLineOption listenOpt("listen", "Address to listen on (default 127.0.0.1).", "ADDR", "127.0.0.1");
    const QCommandLineOption cmdPortOpt("command-port", "Command port, 0 for a free one (default 60002).", "PORT", "60002");
    const QCommandLineOption dataPortOpt("data-port", "Data port, 0 for a free one (default 60003).", "PORT", "60003");
    const QCommandLineOption portFileOpt("port-file", "Write the ready line with the ports to this file.", "PATH");
    const QCommandLineOption widthOpt("width", "Image width in pixels (default 1024).", "N", "1024");
    const QCommandLineOption heightOpt("height", "Image height in pixels (default 1024).", "N", "1024");
    const QCommandLineOption typeOpt("type",
        "Pixel type of every image, whatever the image and out modes: \"unsigned short int\" (u16), "
        "\"unsigned long int\" (u32), \"float\" (f32), \"float IEEE\" (ieee). Without it the modes choose.",
        "TYPE", "unsigned short int");
    // Read as an unsigned 64-bit number further down, so unlike the other whole numbers it does
    // not go through toInt.
    const QCommandLineOption seedOpt("seed", "Seed of the synthetic images (default 1).", "N", "1");
    const QCommandLineOption imagesOpt("images", "Replay the .img files of this folder, sorted by name.", "DIR");
    const QCommandLineOption splitOpt("split-replies", "Send every reply in two writes, 30 msec apart.");
    const QCommandLineOption delayOpt("reply-delay", "Delay every reply by MS msec.", "MS", "0");
    const QCommandLineOption failOpt("fail", "Answer this command word with \"E\" (repeatable, or comma separated).", "CMD");
    const QCommandLineOption failOnceOpt("fail-once", "Answer the next command of this word with \"E\" (repeatable, or comma separated).", "CMD");
    const QCommandLineOption wordDelayOpt("delay", "Hold replies to command word WORD MS msec (repeatable).", "WORD:MS");
    const QCommandLineOption chunksOpt("chunks", "Send images in pieces of BYTES bytes, MS msec apart.", "BYTES:MS");
    const QCommandLineOption joinOpt("join", "Hold the first N requested images and write them together in one write.", "N", "0");
    const QCommandLineOption rateOpt("rate", "Limit each data connection to MBPS megabytes (10^6 bytes) per second.", "MBPS", "0");
    const QCommandLineOption termEveryOpt("terminate-every", "End every N-th exposure with status 3 (Terminated).", "N", "0");
    const QCommandLineOption triggerOpt("trigger-period", "An external trigger every MS msec, for the triggered acquisition modes.", "MS", "0");
    const QCommandLineOption controlOpt("control-port", "Open a run-time control port, 0 for a free one.", "PORT");
    const QCommandLineOption repeatOpt("repeat-image", "Always send the first image sent, with its creation time.");
    const QCommandLineOption dropOpt("drop-after", "Close a command connection after its N-th command.", "N", "0");
    const QCommandLineOption dropDataOpt("drop-data-after", "Close a data connection after its N-th image.", "N", "0");
    const QCommandLineOption muteOpt("mute", "Never answer this command word (repeatable, or comma separated).", "WORD");
    const QCommandLineOption dropReplyOpt("drop-reply", "Leave every N-th reply to command word WORD unsent (repeatable).", "WORD:N");
    const QCommandLineOption hangOpt("hang", "Accept connections and read commands, but carry out and answer none.");
    const QCommandLineOption misframeOpt("misframe",
        "Misframe every image: text-before:N, header-bytes:N, claim-extra:N or stray-after:N (repeatable).", "KIND:N");
    // An option left out of both lists would be refused by the parser as unknown.
    parser.addOptions({muteOpt, dropReplyOpt, hangOpt, misframeOpt});
    parser.addOptions({listenOpt, cmdPortOpt, dataPortOpt, portFileOpt, widthOpt, heightOpt, typeOpt, seedOpt,
                       imagesOpt, splitOpt, delayOpt, failOpt, repeatOpt, dropOpt, dropDataOpt, failOnceOpt,
                       wordDelayOpt, chunksOpt, joinOpt, rateOpt, termEveryOpt, controlOpt, triggerOpt});
    // A negative status means carry on; anything else is the exit status to end with.
    if (const int status = ToolCli::parse(parser, app); status >= 0)
        return status;

    SimServer::Options so;
    // Takes a numeric IPv4 or IPv6 address only; a host name such as "localhost" is refused, as
    // nothing is looked up.
    if (!so.address.setAddress(parser.value(listenOpt)))
        return fail(QStringLiteral("not an address: %1").arg(parser.value(listenOpt)));
    int port = 0;
    // 0 is allowed and lets the system choose; the port it chose is in the ready line. The upper
    // bound keeps the cast to quint16 exact.
    if (!toInt(parser.value(cmdPortOpt), 0, 65535, &port))
        return fail(QStringLiteral("bad --command-port"));
    so.commandPort = quint16(port);
    if (!toInt(parser.value(dataPortOpt), 0, 65535, &port))
        return fail(QStringLiteral("bad --data-port"));
    so.dataPort = quint16(port);
    so.splitReplies = parser.isSet(splitOpt);
    // The upper bound is ten minutes.
    if (!toInt(parser.value(delayOpt), 0, 600000, &so.replyDelayMs))
        return fail(QStringLiteral("bad --reply-delay"));
    if (!toInt(parser.value(dropOpt), 0, 1 << 30, &so.dropAfter))
        return fail(QStringLiteral("bad --drop-after"));
    if (!toInt(parser.value(dropDataOpt), 0, 1 << 30, &so.dropDataAfter))
        return fail(QStringLiteral("bad --drop-data-after"));
    for (const QString &v : parser.values(wordDelayOpt)) {
        const int colon = v.lastIndexOf(QLatin1Char(':'));
        int ms = 0;
        // "Word:250" splits at 4 into "Word" and 250. A colon position below 1 means no colon or
        // no word. A slash is refused because the word taken from a reply ends at the first slash,
        // so such an entry could not match.
        if (colon < 1 || !toInt(v.mid(colon + 1), 0, 600000, &ms) || v.left(colon).contains(QLatin1Char('/')))
            return fail(QStringLiteral("bad --delay %1 (WORD:MS)").arg(v));
        if (ms > 0)
            so.wordDelays.insert(v.left(colon), ms);
    }
    if (parser.isSet(chunksOpt)) {
        const QStringList parts = parser.value(chunksOpt).split(QLatin1Char(':'));
        // Both numbers are required: "65536:5" is accepted, "65536" alone is not.
        if (parts.size() != 2 || !toInt(parts[0], 0, 1 << 30, &so.chunkBytes) || !toInt(parts[1], 0, 600000, &so.chunkPauseMs))
            return fail(QStringLiteral("bad --chunks (BYTES:MS)"));
        // Same rule as SimServer::setChunks: without pieces there is no pause between them.
        if (so.chunkBytes == 0)
            so.chunkPauseMs = 0;
    }
    if (!toInt(parser.value(joinOpt), 0, 10000, &so.joinNext))
        return fail(QStringLiteral("bad --join"));
    {
        bool ok = false;
        // The C locale keeps the decimal point a point, so 12.5 reads the same on every system.
        so.rateMBps = QLocale::c().toDouble(parser.value(rateOpt), &ok);
        // NaN would slip through both comparisons, as each is false for it, so isfinite() has to
        // reject it.
        if (!ok || !std::isfinite(so.rateMBps) || so.rateMBps < 0 || so.rateMBps > 1e6)
            return fail(QStringLiteral("bad --rate"));
    }
    int terminateEvery = 0;
    if (!toInt(parser.value(termEveryOpt), 0, 1 << 30, &terminateEvery))
        return fail(QStringLiteral("bad --terminate-every"));
    int triggerPeriod = 0;
    // The upper bound is one day.
    if (!toInt(parser.value(triggerOpt), 0, 86400000, &triggerPeriod))
        return fail(QStringLiteral("bad --trigger-period"));
    // -1 stands for no control port, since 0 already asks for a free one.
    int controlPort = -1;
    if (parser.isSet(controlOpt) && !toInt(parser.value(controlOpt), 0, 65535, &controlPort))
        return fail(QStringLiteral("bad --control-port"));

    std::unique_ptr<ImageSource> source;
    if (parser.isSet(imagesOpt)) {
        auto replay = std::make_unique<ImageReplay>(parser.value(imagesOpt));
        // Checked while replay still has its own type; after the move only the ImageSource
        // interface is left.
        if (replay->files().isEmpty())
            return fail(QStringLiteral("no usable .img files in %1").arg(parser.value(imagesOpt)));
        // Messages go to stderr, which leaves stdout to the ready line.
        QTextStream(stderr) << "vorex-sim: replaying " << replay->files().size() << " images from "
                            << QDir(parser.value(imagesOpt)).absolutePath() << "\n";
        source = std::move(replay);
    } else {
        // Size, type and seed are read only in this branch; with --images they have no effect.
        ImageMaker::Params mp;
        if (!toInt(parser.value(widthOpt), 1, 16384, &mp.width))
            return fail(QStringLiteral("bad --width (1 to 16384)"));
        if (!toInt(parser.value(heightOpt), 1, 16384, &mp.height))
            return fail(QStringLiteral("bad --height (1 to 16384)"));
        // Without --type this parses the default, so mp.type is set even when the modes choose.
        if (!SimImg::typeFromName(parser.value(typeOpt), &mp.type))
            return fail(QStringLiteral("unknown --type: %1").arg(parser.value(typeOpt)));
        // Without --type the image and out modes choose the pixel type.
        mp.typeFromModes = !parser.isSet(typeOpt);
        bool ok = false;
        // Unsigned, so a negative seed is refused along with text that is no number.
        mp.seed = parser.value(seedOpt).toULongLong(&ok);
        if (!ok)
            return fail(QStringLiteral("bad --seed"));
        source = std::make_unique<ImageMaker>(mp);
    }

    // The detector takes over the image source; the local pointer is null from here on.
    SimDetector detector(std::move(source));
    QStringList failing;
    // Repeated options and comma lists add up: "--fail A,B --fail C" gives A, B and C, handed over
    // in one call.
    for (const QString &v : parser.values(failOpt))
        failing += v.split(QLatin1Char(','), Qt::SkipEmptyParts);
    detector.setFailing(failing);
    for (const QString &v : parser.values(failOnceOpt)) {
        for (const QString &w : v.split(QLatin1Char(','), Qt::SkipEmptyParts))
            detector.setFailure(w, SimDetector::FailOnce);
    }
    // The cast keeps the value, as toInt has already ruled out negative numbers.
    detector.setTerminateEvery(quint64(terminateEvery));
    detector.setTriggerPeriod(triggerPeriod);
    detector.setRepeatImage(parser.isSet(repeatOpt));

    // The server holds a plain pointer to the detector. Being declared after it, the server is
    // destroyed first; keep this order.
    SimServer server(&detector, so);
    // A reference to the server's own faults, filled in before listen(), so the first client
    // already meets them.
    WireFaults &faults = server.faults();
    for (const QString &v : parser.values(muteOpt)) {
        for (const QString &w : v.split(QLatin1Char(','), Qt::SkipEmptyParts))
            faults.setMuted(w, true);
    }
    for (const QString &v : parser.values(dropReplyOpt)) {
        const int colon = v.lastIndexOf(QLatin1Char(':'));
        int n = 0;
        // Same form as --delay, but the count starts at 1, because 0 would mean no rule at all.
        if (colon < 1 || !toInt(v.mid(colon + 1), 1, 1000000, &n) || v.left(colon).contains(QLatin1Char('/')))
            return fail(QStringLiteral("bad --drop-reply %1 (WORD:N)").arg(v));
        faults.setDropEvery(v.left(colon), n);
    }
    faults.setHung(parser.isSet(hangOpt));
    for (const QString &v : parser.values(misframeOpt)) {
        const int colon = v.indexOf(QLatin1Char(':'));
        WireFaults::Misframe kind;
        int n = 0;
        // The kind names hold no colon, so the first one splits. "stray-after:16" is accepted;
        // "stray-after:16:once" is not, because "16:once" is no number.
        if (colon < 1 || !WireFaults::misframeFromName(v.left(colon), &kind) || !toInt(v.mid(colon + 1), 1, 1 << 30, &n))
            return fail(QStringLiteral("bad --misframe %1 (KIND:N)").arg(v));
        // Not "once": a fault set at start-up applies to image after image.
        faults.setMisframe(kind, n, false);
    }
    QString error;
    // Both data and command ports are open after this, but connections are taken up only when the
    // event loop runs.
    if (!server.listen(&error))
        return refuse(error);
    const auto log = [](const QString &line) { QTextStream(stderr) << "vorex-sim: " << line << "\n"; };
    // Connecting this late loses no line about clients, since none is served before app.exec().
    QObject::connect(&server, &SimServer::logLine, log);
    QObject::connect(&detector, &SimDetector::logLine, log);
    // Declared last, so it goes before the server and the detector it points to.
    SimControl control(&detector, &server);
    // Without --control-port the first test fails and no listen is tried.
    if (controlPort >= 0 && !control.listen(so.address, quint16(controlPort), &error))
        return refuse(error);

    // Asks the server for its ports rather than the options, so a requested 0 shows as the real
    // number, as in "listening command=60002 data=60003".
    QString ready = QStringLiteral("listening command=%1 data=%2").arg(server.commandPort()).arg(server.dataPort());
    if (controlPort >= 0)
        ready += QStringLiteral(" control=%1").arg(control.port());
    if (parser.isSet(portFileOpt)) {
        // Written whole and renamed into place, so a waiting reader never sees half a line.
        QSaveFile f(parser.value(portFileOpt));
        // The steps run in order and stop at the first failure. Without a commit() an older file
        // under that name stays as it was.
        if (!f.open(QIODevice::WriteOnly) || f.write((ready + "\n").toLatin1()) < 0 || !f.commit())
            return refuse(QStringLiteral("cannot write %1").arg(parser.value(portFileOpt)));
    }
    std::fputs(qPrintable(ready + "\n"), stdout);
    // stdout into a pipe is buffered in full, and app.exec() does not return while the server
    // runs, so without the flush a script waiting for the line would hang.
    std::fflush(stdout);
    return app.exec();
}
