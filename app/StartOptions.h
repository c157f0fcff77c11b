#ifndef QVOREX_STARTOPTIONS_H
#define QVOREX_STARTOPTIONS_H

#include <QString>
#include <QStringList>

// What the command line chooses: the interface language and the configuration file.
struct StartOptions
{
    bool japanese = true;
    QString configFile = QStringLiteral("qVorex.cfg");

    // args as the application sees them, the program name first.
    static StartOptions parse(const QStringList &args);
};

#endif
