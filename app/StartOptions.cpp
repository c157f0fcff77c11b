/*
 * Reads the command line from left to right into a StartOptions, where a later option overrides an
 * earlier one and unknown arguments are skipped.
 */
#include "StartOptions.h"

StartOptions StartOptions::parse(const QStringList &args)
{
    StartOptions o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("-j")) {
            o.japanese = true;
        } else if (a == QLatin1String("-e")) {
            // With "-c" as the last argument no branch applies, and the default file name stays.
            o.japanese = false;
        } else if (a == QLatin1String("-c") && i + 1 < args.size()) {
            o.configFile = args.at(++i); // consumed, not examined as an option
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        }
    }
    return o;
}
