/*
 * Answers --help and --version and reports usage errors, so that a program's main only has to act
 * on a status. parse() never ends the process itself: it prints what is due and hands back an exit
 * status, or -1 to go on. The application name must be set before it is called, since the texts
 * take it from QCoreApplication.
 */
#include "ToolCli.h"

#include "QVorexVersion.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

namespace {

void write(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

QString ToolCli::versionLine(const QString &program)
{
    return program + QLatin1Char(' ') + QStringLiteral(QVOREX_VERSION);
}

int ToolCli::parse(QCommandLineParser &parser, const QCoreApplication &app)
{
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    // --help-all is Qt's own second help option; it answers like --help.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        write(stdout, helpText(parser, app));
        return ExitOk;
    }
    if (parser.isSet(version)) {
        write(stdout, versionLine(QCoreApplication::applicationName()) + QLatin1Char('\n'));
        return ExitOk;
    }
    // No Exit value is negative, so callers can test for status >= 0.
    return -1;
}

QString ToolCli::helpText(const QCommandLineParser &parser, const QCoreApplication &app)
{
    QString text = parser.helpText();
    // Qt writes the program as it was started (a build folder's path, say); the name is what users type.
    const QString started = app.arguments().value(0);
    // The match includes the path as started; if Qt words the line differently, as in a
    // translation, its text stays untouched.
    const QString prefix = QStringLiteral("Usage: ") + started;
    if (!started.isEmpty() && text.startsWith(prefix))
        text.replace(0, prefix.size(), QStringLiteral("Usage: ") + QCoreApplication::applicationName());
    return text;
}

int ToolCli::usageError(const QString &problem)
{
    write(stderr, QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                      .arg(QCoreApplication::applicationName(), problem));
    return ExitUsage;
}
