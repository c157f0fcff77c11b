#ifndef QVOREX_STARTOPTIONS_H
#define QVOREX_STARTOPTIONS_H

#include <QString>
#include <QStringList>

// What the command line chooses: the interface language and the configuration file.
struct StartOptions
{
    bool japanese = true;
    QString configFile = QStringLiteral("qVorex.cfg");
    bool help = false;      // --help or -h: print the options and keys, start nothing
    bool version = false;   // --version

    // args as the application sees them, the program name first.
    static StartOptions parse(const QStringList &args);
};

#endif
