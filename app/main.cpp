#include "Body.h"
#include "Catalogues.h"
#include "HeapArenas.h"
#include "SignalQuit.h"
#include "StartHelp.h"
#include "StartOptions.h"
#include "ViewerSettings.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Before the application object: --help and --version need no display.
    if (const int status = StartHelp::answer(argc, argv); status >= 0)
        return status;
    HeapArenas::limit();
    QApplication app(argc, argv);
    const StartOptions options = StartOptions::parse(app.arguments());

    Catalogues catalogues;
    if (options.japanese)
        catalogues.installJapanese(app);

    // The viewers remember their view settings between runs.
    ViewerSettings::enable();
    SignalQuit signalQuit;
    Body body(options.configFile);
    QObject::connect(&signalQuit, &SignalQuit::quitRequested, &body, &Body::endBySignal);
    signalQuit.lostText = [&body] { return body.unwrittenText(); };
    return app.exec();
}
