#ifndef QVOREX_STARTHELP_H
#define QVOREX_STARTHELP_H

#include <QString>
#include <QStringList>

// qVorex's answers to --help and --version, given on the terminal before any window exists, so that
// they need no display. Every other argument is left to the program and to Qt.
class StartHelp
{
public:
    // The text for --help: the options and the configuration keys with their defaults.
    static QString helpText();
    static QString versionText();

    // When the arguments (program name first) ask for help or the version, prints it and returns
    // the exit status 0; otherwise returns -1 and prints nothing.
    static int answer(const QStringList &args);
    static int answer(int argc, char **argv);
};

#endif
