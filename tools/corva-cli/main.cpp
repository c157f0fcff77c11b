// corva-cli: the command-line client of the Corva bus.
//   corva-cli [--host H] [--port N] [--name NODE] [--key-file BASE] [--timeout S] TARGET COMMAND [PARAMETERS...]
//   corva-cli [options]                      requests "TARGET COMMAND [PARAMETERS...]" read from standard input
//   corva-cli [options] --listen NODE        prints the events of NODE as they arrive
// Exit status: 0 answer, 1 an "Er:" answer, 2 wrong usage, or time-out, connection or login failure.

#include "BusClient.h"
#include "Corva.h"
#include "KeyFile.h"
#include "ToolCli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

// The values rise with severity, and fromInput() relies on that when it keeps the largest status
// of a run.
enum Exit { ExitOk = 0, ExitErAnswer = 1, ExitFailure = 2 };

void printLine(const QString &text)
{
    // Output is UTF-8 whatever the locale, while standard input and the error messages use the
    // local 8-bit encoding. The flush lets a reader on a pipe see each line at once, which matters
    // while listening.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int fail(const QString &message)
{
    std::fprintf(stderr, "corva-cli: %s\n", message.toLocal8Bit().constData());
    return ExitFailure;
}

QDeadlineTimer deadlineFor(double seconds)
{
    // Zero means no limit. Other values become whole milliseconds, so 2.5 gives 2500, and anything
    // under 0.001 truncates to 0, a deadline that has already passed. The clock starts at this
    // call, so each request needs a new deadline.
    return seconds > 0 ? QDeadlineTimer(qint64(seconds * 1000)) : QDeadlineTimer(QDeadlineTimer::Forever);
}

// One request and its answer; returns the exit status for it.
int ask(BusClient &client, const QString &target, const QString &command, const QString &parameters, double timeout)
{
    QString text;
    QString error;
    if (!client.request(target, command, parameters, deadlineFor(timeout), text, error))
        return fail(error);
    printLine(text);
    // An "Er:" answer is still an answer: it goes to standard output like the others, and only the
    // status tells them apart.
    return text.startsWith(QLatin1String("Er:")) ? ExitErAnswer : ExitOk;
}

// Subscribes with a "Listen" request to the node "System", then prints events until receiving
// fails. The time-out covers the subscription only; the wait for events has no limit.
int listen(BusClient &client, const QString &node, double timeout)
{
    QString text;
    QString error;
    if (!client.request(QStringLiteral("System"), QStringLiteral("Listen"), node, deadlineFor(timeout), text, error))
        return fail(error);
    if (text.startsWith(QLatin1String("Er:"))) {
        printLine(text);
        return ExitErAnswer;
    }
    SMsg msg;
    while (client.nextMessage(msg, QDeadlineTimer(QDeadlineTimer::Forever), error)) {
        // Other messages can arrive on the same connection, so only events sent by the requested
        // node pass.
        if (msg.kind != SMsg::Event || msg.fromNode != node)
            continue;
        // The first character of the command is not printed: "xReady" with parameters "3 4" comes
        // out as "Ready 3 4".
        const QString event = msg.cmd.mid(1);
        printLine(msg.prm.isEmpty() ? event : event + QLatin1Char(' ') + msg.prm);
    }
    // The loop ends only when nextMessage() fails, so listening has no successful exit.
    return fail(error);
}

int fromInput(BusClient &client, double timeout)
{
    int status = ExitOk;
    std::string raw;
    while (std::getline(std::cin, raw)) {
        // simplified() trims the line and turns each run of white space into one space, so the
        // split below yields no empty words. Repeated spaces inside parameters are therefore not
        // preserved.
        const QString line = QString::fromLocal8Bit(raw.data(), int(raw.size())).simplified();
        if (line.isEmpty())
            continue;
        const QStringList words = line.split(QLatin1Char(' '));
        // Nothing has been sent for such a line, so reading can go on; the final status still
        // becomes 2.
        if (words.size() < 2) {
            fail(QStringLiteral("a request needs TARGET and COMMAND: %1").arg(line));
            status = ExitFailure;
            continue;
        }
        const int result = ask(client, words.at(0), words.at(1), words.mid(2).join(QLatin1Char(' ')), timeout);
        // The worst status wins: answers giving 0, 1, 0 end in 1.
        status = qMax(status, result);
        // After a time-out a late answer could be taken for the next one's; stop there.
        if (result == ExitFailure)
            return ExitFailure;
    }
    return status;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // Must come before ToolCli::parse(), whose help, version and error texts carry this name.
    QCoreApplication::setApplicationName(QStringLiteral("corva-cli"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Sends one request to a bus node and prints its answer.\n"
        "Without TARGET, requests \"TARGET COMMAND [PARAMETERS...]\" are read from standard input, one per line.\n"
        "Exit status: 0 answer, 1 \"Er:\" answer, 2 wrong usage, time-out or connection failure."));
    const QCommandLineOption hostOpt(QStringLiteral("host"), QStringLiteral("Message server host (default localhost)."),
                                     QStringLiteral("H"), QStringLiteral("localhost"));
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Message server port (default 6057, 0x prefix for hexadecimal)."),
                                     QStringLiteral("N"), QStringLiteral("6057"));
    const QCommandLineOption nameOpt(QStringLiteral("name"), QStringLiteral("Node name of this client (default cli)."),
                                     QStringLiteral("NODE"), QStringLiteral("cli"));
    const QCommandLineOption keyOpt(QStringLiteral("key-file"), QStringLiteral("Key file base name; BASE.key is read (default: the node name)."),
                                    QStringLiteral("BASE"));
    const QCommandLineOption timeoutOpt(QStringLiteral("timeout"), QStringLiteral("Seconds to wait for the login and for each answer (default 10; 0 waits without end)."),
                                        QStringLiteral("S"), QStringLiteral("10"));
    const QCommandLineOption listenOpt(QStringLiteral("listen"), QStringLiteral("Print the events of NODE as they arrive."),
                                       QStringLiteral("NODE"));
    parser.addOptions({hostOpt, portOpt, nameOpt, keyOpt, timeoutOpt, listenOpt});
    parser.addPositionalArgument(QStringLiteral("TARGET"), QStringLiteral("Node to ask."));
    parser.addPositionalArgument(QStringLiteral("COMMAND"), QStringLiteral("Command word."));
    parser.addPositionalArgument(QStringLiteral("PARAMETERS"), QStringLiteral("Parameter words."), QStringLiteral("[PARAMETERS...]"));
    if (const int status = ToolCli::parse(parser, app); status >= 0)
        return status;

    const QStringList args = parser.positionalArguments();
    const bool listening = parser.isSet(listenOpt);
    // A single word is a target without a command. No words at all is valid: it selects --listen
    // or standard input below.
    if ((listening && !args.isEmpty()) || args.size() == 1)
        return ToolCli::usageError(QStringLiteral("give TARGET COMMAND [PARAMETERS...], or --listen NODE alone"));

    bool ok = false;
    const double timeout = parser.value(timeoutOpt).toDouble(&ok);
    if (!ok || timeout < 0)
        return ToolCli::usageError(QStringLiteral("not a time-out in seconds: %1").arg(parser.value(timeoutOpt)));
    const int port = Corva::portFromText(parser.value(portOpt));
    // The range check keeps the quint16 conversion at the login from wrapping; 65537 would
    // otherwise become port 1.
    if (port <= 0 || port > 65535)
        return ToolCli::usageError(QStringLiteral("not a port: %1").arg(parser.value(portOpt)));

    const QString name = parser.value(nameOpt);
    // Without --key-file the name decides the file, so the default node name reads "cli.key" in
    // the working directory.
    const QString keyBase = parser.isSet(keyOpt) ? parser.value(keyOpt) : name;
    QStringList keys;
    // An unreadable key file is only reported; the login is still tried with whatever the list
    // holds, and its result decides.
    if (!KeyFile::read(keyBase + QLatin1String(".key"), keys))
        std::fprintf(stderr, "corva-cli: Cannot open [%s.key]\n", keyBase.toLocal8Bit().constData());

    BusClient client;
    QString error;
    // The login has a deadline of its own, so time spent here is not taken from the first request.
    if (!client.login(parser.value(hostOpt), quint16(port), name, keys, deadlineFor(timeout), error))
        return fail(error);

    if (listening)
        return listen(client, parser.value(listenOpt), timeout);
    if (args.isEmpty())
        return fromInput(client, timeout);
    // At least two words are certain here, as one was rejected and none went to fromInput(). "A B
    // 5 10" sends command "B" to node "A" with parameters "5 10".
    return ask(client, args.at(0), args.at(1), args.mid(2).join(QLatin1Char(' ')), timeout);
}
