/*
 * Serves a line-based text protocol over TCP: the bytes of each connection gather in that client's
 * own buffer, are cut at line feeds, and every non-blank line within the length limit goes through
 * handle(), whose answer is written back to the same socket. handle() checks a command's arguments
 * and passes the setting on to the detector, the server or the server's wire faults. No fault
 * setting is kept here, so status() reads the current values back from those objects. Both must
 * outlive this object, which holds them as plain pointers.
 */
#include "SimControl.h"

#include "SimDetector.h"
#include "SimServer.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTcpSocket>

#include <algorithm>
#include <cmath>

namespace {

// Accepts whole numbers from 0 to max and writes *value only on success. Text with trailing
// letters, or a number too large for int, fails in toInt().
bool toCount(const QString &text, int max, int *value)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 0 || v > max)
        return false;
    *value = v;
    return true;
}

// A command word as the detector port sees it: no separator, no blanks, no control characters.
bool isWord(const QString &word)
{
    // The two ranges leave out exactly one printable character, 0x2f, the slash, because a slash
    // starts the parameter of a detector command.
    static const QRegularExpression re(QStringLiteral("^[\\x21-\\x2e\\x30-\\x7e]{1,64}$"));
    return re.match(word).hasMatch();
}

QString num(double v)
{
    // Six significant digits, with a point as decimal separator in any locale: 12.5 stays "12.5",
    // while the highest rate, 1000000, reads "1e+06".
    return QString::number(v, 'g', 6);
}

} // namespace

SimControl::SimControl(SimDetector *det, SimServer *srv, QObject *parent)
    : QObject(parent)
    , detector(det)
    , server(srv)
{
    connect(&listener, &QTcpServer::newConnection, this, &SimControl::accept);
}

SimControl::~SimControl()
{
    // The sockets are children of listener and die with it, after clients is already gone, since
    // members are destroyed in reverse order. Their connections to this object would still stand
    // at that moment, so they are cut first.
    for (const Client &c : clients) {
        if (c.socket)
            c.socket->disconnect(this);
    }
}

bool SimControl::listen(const QHostAddress &address, quint16 port, QString *error)
{
    // *error is written only when listening fails.
    if (listener.listen(address, port))
        return true;
    *error = QStringLiteral("control port %1: %2").arg(port).arg(listener.errorString());
    return false;
}

quint16 SimControl::port() const
{
    // After listen() with port 0 the system has picked a free port, and this is the way to learn
    // it.
    return listener.serverPort();
}

void SimControl::accept()
{
    // Takes all waiting connections in one go; nextPendingConnection() returns null when none is
    // left.
    while (QTcpSocket *socket = listener.nextPendingConnection()) {
        clients.push_back(Client{socket, QByteArray(), false});
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        // Queued, so the client is removed from the event loop and not from inside a socket call.
        // Erasing at once while read() is on the stack would invalidate its reference into the
        // vector.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            clients.erase(std::remove_if(clients.begin(), clients.end(),
                                         [socket](const Client &c) { return c.socket == socket; }),
                          clients.end());
            socket->deleteLater();
        }, Qt::QueuedConnection);
    }
}

void SimControl::read(QTcpSocket *socket)
{
    // Looked up anew on every call, because removing another client moves the entries of the
    // vector.
    auto it = std::find_if(clients.begin(), clients.end(), [socket](const Client &c) { return c.socket == socket; });
    if (it == clients.end())
        return;
    Client &c = *it;
    c.buffer += socket->readAll();
    // One read can bring part of a line or several lines, so the loop runs until no complete line
    // is left; an unfinished one stays in the buffer for the next call.
    for (;;) {
        const int lf = c.buffer.indexOf('\n');
        // Still inside an overlong line that was already answered: bytes are dropped up to and
        // including its line feed, then normal reading resumes.
        if (c.discarding) {
            if (lf < 0) {
                c.buffer.clear();
                return;
            }
            c.buffer.remove(0, lf + 1);
            c.discarding = false;
            continue;
        }
        if (lf < 0 && c.buffer.size() <= maxLineBytes)
            return;
        // Without a line feed, 5000 buffered bytes are dropped and discarding swallows what
        // follows. With a line feed at 5000, only that line is cut out and the next one is kept. A
        // line of exactly 4096 bytes still passes.
        if (lf < 0 || lf > maxLineBytes) {
            // Answered once; the rest of the line is skipped.
            c.discarding = lf < 0;
            c.buffer = lf < 0 ? QByteArray() : c.buffer.mid(lf + 1);
            socket->write("error line too long\n");
            continue;
        }
        // trimmed() also removes a carriage return, so clients may end lines with CR LF. Blank
        // lines get no answer.
        const QString line = QString::fromLatin1(c.buffer.left(lf)).trimmed();
        c.buffer.remove(0, lf + 1);
        if (line.isEmpty())
            continue;
        socket->write(handle(line).toLatin1() + '\n');
    }
}

QString SimControl::handle(const QString &line)
{
    // Runs of blanks count as one separator, and args leaves out the command word itself. Each
    // branch checks its arguments before it calls a setter, so a line refused for its usage
    // changes nothing.
    const QStringList a = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString cmd = a.value(0);
    const int args = a.size() - 1;
    const QString ok = QStringLiteral("ok");

    if (cmd == QLatin1String("fail")) {
        // The count is tested first, as a[1] and a[2] exist only when it holds; the other commands
        // rely on the same order.
        if (args != 2 || !isWord(a[1]))
            return QStringLiteral("error usage: fail WORD once|always|off");
        if (a[2] == QLatin1String("once"))
            detector->setFailure(a[1], SimDetector::FailOnce);
        else if (a[2] == QLatin1String("always"))
            detector->setFailure(a[1], SimDetector::FailAlways);
        else if (a[2] == QLatin1String("off"))
            detector->setFailure(a[1], SimDetector::FailOff);
        else
            return QStringLiteral("error usage: fail WORD once|always|off");
        return ok;
    }
    if (cmd == QLatin1String("delay")) {
        int ms = 0;
        if (args != 2 || !isWord(a[1]) || !toCount(a[2], 600000, &ms))
            return QStringLiteral("error usage: delay WORD MS (0 to 600000)");
        server->setWordDelay(a[1], ms);
        return ok;
    }
    if (cmd == QLatin1String("terminate")) {
        // The bare form needs a running acquisition, while "next" can be armed at any time.
        if (args == 0) {
            if (!detector->terminateNow())
                return QStringLiteral("error no acquisition running");
            return ok;
        }
        if (args == 1 && a[1] == QLatin1String("next")) {
            detector->setTerminateNext(true);
            return ok;
        }
        return QStringLiteral("error usage: terminate [next]");
    }
    if (cmd == QLatin1String("chunks")) {
        int bytes = 0, ms = 0;
        if (args != 2 || !toCount(a[1], 1 << 30, &bytes) || !toCount(a[2], 600000, &ms))
            return QStringLiteral("error usage: chunks BYTES MS");
        server->setChunks(bytes, ms);
        return ok;
    }
    if (cmd == QLatin1String("join")) {
        int n = 0;
        if (args != 1 || !toCount(a[1], 10000, &n))
            return QStringLiteral("error usage: join N (0 to 10000)");
        server->setJoin(n);
        return ok;
    }
    if (cmd == QLatin1String("rate")) {
        bool good = false;
        // With a wrong argument count good stays false and the next test refuses the line. The C
        // locale makes the point the decimal separator on every system.
        const double mbps = args == 1 ? QLocale::c().toDouble(a[1], &good) : 0.0;
        // isfinite() is needed for NaN, which would pass both range comparisons because each of
        // them is false.
        if (!good || !std::isfinite(mbps) || mbps < 0 || mbps > 1e6)
            return QStringLiteral("error usage: rate MBPS (0 to 1000000, decimals allowed)");
        server->setRate(mbps);
        return ok;
    }
    if (cmd == QLatin1String("trigger")) {
        if (args != 0)
            return QStringLiteral("error usage: trigger");
        if (!detector->trigger())
            return QStringLiteral("error not waiting for a trigger");
        return ok;
    }
    if (cmd == QLatin1String("mute")) {
        if (args != 2 || !isWord(a[1]) || (a[2] != QLatin1String("on") && a[2] != QLatin1String("off")))
            return QStringLiteral("error usage: mute WORD on|off");
        server->faults().setMuted(a[1], a[2] == QLatin1String("on"));
        return ok;
    }
    if (cmd == QLatin1String("drop-reply")) {
        int n = 0;
        if (args != 2 || !isWord(a[1]) || !toCount(a[2], 1000000, &n))
            return QStringLiteral("error usage: drop-reply WORD N (every N-th reply; 0 off)");
        server->faults().setDropEvery(a[1], n);
        return ok;
    }
    if (cmd == QLatin1String("hang")) {
        if (args != 1 || (a[1] != QLatin1String("on") && a[1] != QLatin1String("off")))
            return QStringLiteral("error usage: hang on|off");
        server->faults().setHung(a[1] == QLatin1String("on"));
        return ok;
    }
    if (cmd == QLatin1String("misframe")) {
        const QString usage = QStringLiteral(
            "error usage: misframe text-before|header-bytes|claim-extra|stray-after N [once], or misframe off");
        if (args == 1 && a[1] == QLatin1String("off")) {
            server->faults().clearMisframes();
            return ok;
        }
        WireFaults::Misframe kind;
        int n = 0;
        const bool once = args == 3 && a[3] == QLatin1String("once");
        // kind is set only when misframeFromName() succeeds, and the return here keeps it from
        // being used otherwise. "misframe stray-after 16 once" gives args 3, n 16 and once true;
        // any other third word is refused.
        if ((args != 2 && !once) || !WireFaults::misframeFromName(a[1], &kind) || !toCount(a[2], 1 << 30, &n))
            return usage;
        server->faults().setMisframe(kind, n, once);
        return ok;
    }
    if (cmd == QLatin1String("status")) {
        if (args != 0)
            return QStringLiteral("error usage: status");
        return ok + QLatin1Char(' ') + status();
    }
    // The echoed word is cut to 64 characters, as the line may hold up to 4096.
    return QStringLiteral("error unknown control command '%1'").arg(cmd.left(64));
}

QString SimControl::status() const
{
    QStringList fails;
    for (const auto &f : detector->failures())
        fails << f.first + QLatin1Char(':') + (f.second == SimDetector::FailOnce ? "once" : "always");
    QStringList delays;
    const QHash<QString, int> d = server->wordDelays();
    for (auto it = d.cbegin(); it != d.cend(); ++it)
        delays << it.key() + QLatin1Char(':') + QString::number(it.value());
    // QHash has no fixed order, so sorting keeps the answer the same for the same settings.
    delays.sort();
    // An empty list is shown as "-", so that each key has a value: "fail=GetImage:once delay=-".
    const auto listOrDash = [](const QStringList &l) { return l.isEmpty() ? QStringLiteral("-") : l.join(QLatin1Char(',')); };
    return QStringLiteral("fail=") + listOrDash(fails) + QStringLiteral(" delay=") + listOrDash(delays)
           + QStringLiteral(" terminate-next=") + (detector->terminateNext() ? "yes" : "no")
           + QStringLiteral(" terminate-every=") + QString::number(detector->terminateEvery())
           + QStringLiteral(" chunks=") + QString::number(server->chunkBytes()) + QLatin1Char(':')
           + QString::number(server->chunkPauseMs()) + QStringLiteral(" join=") + QString::number(server->joinPending())
           + QStringLiteral(" rate=") + num(server->rate()) + QStringLiteral(" waiting-for-trigger=")
           + (detector->waitingForTrigger() ? "yes" : "no") + server->faults().status();
}
