#include "Catalogues.h"

#include <QCoreApplication>
#include <QLibraryInfo>

void Catalogues::installJapanese(QCoreApplication &app)
{
    (void)own.load(QStringLiteral(":qVorex_ja_JP"), QCoreApplication::applicationDirPath());
    app.installTranslator(&own);
    // Qt's catalogue comes with the system's Qt (on Debian: qttranslations5-l10n).
    qtIsLoaded = qt.load(QStringLiteral("qtbase_ja"), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    if (qtIsLoaded)
        app.installTranslator(&qt);
}
