#include "Body.h"
#include "StartOptions.h"

#include <QApplication>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const StartOptions options = StartOptions::parse(app.arguments());

    QTranslator translator;
    if (options.japanese) {
        // A missing catalogue simply leaves the texts in English.
        (void)translator.load(QStringLiteral(":qVorex_ja_JP"), QCoreApplication::applicationDirPath());
        app.installTranslator(&translator);
    }

    Body body(options.configFile);
    return app.exec();
}
