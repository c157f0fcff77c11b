// corva-server: a small Corva message server.
//   corva-server [--listen ADDR] [--port N] [--keys DIR]
// Prints "listening ADDR PORT" on standard output once it accepts connections (with --port 0 the
// port is chosen free), and connection events on standard error. Keys are never printed.

#include "CorvaServer.h"
#include "ToolCli.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

// The whole command line is checked before the server object exists, so a bad argument ends the
// run with no port opened.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corva-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Corva message server: logs nodes in with their keys and routes their lines."));
    const QCommandLineOption listenOpt(QStringLiteral("listen"), QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                       QStringLiteral("ADDR"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("TCP port (default 6057; 0 picks a free one)."),
                                     QStringLiteral("N"), QStringLiteral("6057"));
    const QCommandLineOption keysOpt(QStringLiteral("keys"), QStringLiteral("Folder of the node key files NAME.key (default: working folder)."),
                                     QStringLiteral("DIR"), QStringLiteral("."));
    parser.addOptions({listenOpt, portOpt, keysOpt});
    // A status of zero or more ends the program with that exit code; a negative one lets it go on.
    if (const int status = ToolCli::parse(parser, app); status >= 0)
        return status;

    if (!parser.positionalArguments().isEmpty()) {
        return ToolCli::usageError(QStringLiteral("unexpected argument %1").arg(parser.positionalArguments().first()));
    }
    const QHostAddress address(parser.value(listenOpt));
    if (address.isNull()) {
        return ToolCli::usageError(QStringLiteral("not an address: %1").arg(parser.value(listenOpt)));
    }
    bool ok = false;
    // The range check has to come before the cast to quint16 below: 65536 would wrap to 0 there
    // and make the system pick a free port. A negative number already fails in toUInt.
    const uint port = parser.value(portOpt).toUInt(&ok);
    if (!ok || port > 65535) {
        return ToolCli::usageError(QStringLiteral("not a port: %1").arg(parser.value(portOpt)));
    }

    CorvaServer server(parser.value(keysOpt));
    if (!server.listen(address, quint16(port))) {
        std::fprintf(stderr, "corva-server: cannot listen on %s port %u: %s\n", qPrintable(address.toString()), port,
                     qPrintable(server.errorString()));
        return ToolCli::ExitRefused;
    }
    // The port is asked from the server, since with --port 0 the parsed value is still 0. Without
    // the flush, a reader on a pipe could wait for this line as long as exec() runs.
    std::printf("listening %s %u\n", qPrintable(address.toString()), unsigned(server.serverPort()));
    std::fflush(stdout);
    return app.exec();
}
