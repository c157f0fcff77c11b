/*
 * Reads the options, installs the translations if wanted, then builds the main object and runs the
 * event loop.
 */
#include "Body.h"
#include "Catalogues.h"
#include "StartOptions.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const StartOptions options = StartOptions::parse(app.arguments());

    // Declared before body and so destroyed after it: the translators stay installed for as long
    // as body exists.
    Catalogues catalogues;
    if (options.japanese)
        catalogues.installJapanese(app);

    Body body(options.configFile);
    return app.exec();
}
