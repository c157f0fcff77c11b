#ifndef QVOREX_TOOLCLI_H
#define QVOREX_TOOLCLI_H

#include <QString>

class QCommandLineParser;
class QCoreApplication;

// The conventions every program of the project keeps on its command line: --help and --version
// answer on standard output with status 0; the usage names the program, not the path it was started
// by; wrong usage is reported on standard error with status 2. A refusal (an "Er:" answer, a file
// that failed) is status 1.
class ToolCli
{
public:
    enum Exit { ExitOk = 0, ExitRefused = 1, ExitUsage = 2 };

    // "NAME VERSION", the project's version.
    static QString versionLine(const QString &program);

    // Adds --help and --version to `parser` and parses the application's arguments. Returns -1 when
    // the program is to go on, else the status to exit with after --help, --version or a wrong option.
    static int parse(QCommandLineParser &parser, const QCoreApplication &app);

    // The parser's help text with its first line naming the program only.
    static QString helpText(const QCommandLineParser &parser, const QCoreApplication &app);

    // Reports wrong usage ("PROGRAM: problem" and a pointer to --help) and returns ExitUsage.
    static int usageError(const QString &problem);
};

#endif
