#include "Body.h"
#include "Catalogues.h"
#include "StartHelp.h"
#include "StartOptions.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before the application object: --help and --version need no display.
    if (const int status = StartHelp::answer(argc, argv); status >= 0)
        return status;
    QApplication app(argc, argv);
    const StartOptions options = StartOptions::parse(app.arguments());

    Catalogues catalogues;
    if (options.japanese)
        catalogues.installJapanese(app);

    Body body(options.configFile);
    return app.exec();
}
