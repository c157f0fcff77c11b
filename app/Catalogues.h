#ifndef QVOREX_CATALOGUES_H
#define QVOREX_CATALOGUES_H

#include <QTranslator>

class QCoreApplication;

// The Japanese interface: our own catalogue and Qt's, which translates what Qt draws itself (the
// file dialogs, the standard buttons). Both are removed again when this object goes.
class Catalogues
{
public:
    // Installs both; one that cannot be loaded leaves its texts in English.
    void installJapanese(QCoreApplication &app);
    bool qtLoaded() const { return qtIsLoaded; }

private:
    QTranslator own;
    QTranslator qt;
    bool qtIsLoaded = false;
};

#endif
