#ifndef QVOREX_PANELTEXT_H
#define QVOREX_PANELTEXT_H

#include <QCoreApplication>

// The session's visible texts are those the panel has always shown: PanelText::tr keeps the panel's
// translation context, so that the catalogue holds each text once, translated.
class PanelText
{
    Q_DECLARE_TR_FUNCTIONS(aVorex)
};

#endif
