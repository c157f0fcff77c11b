#ifndef QVOREX_BODY_H
#define QVOREX_BODY_H

#include "CfgFile.h"

#include <QMainWindow>

#include <memory>

namespace Ui {
class Body;
}
class Corva;
class aVorex;

// The main window: bus status strip, detector panel, and the bridge between bus requests and the panel.
class Body : public QMainWindow
{
    Q_OBJECT

public:
    explicit Body(const QString &cfgFileName);
    ~Body() override;

    aVorex *panel() const;
    Corva *client() const { return corva.get(); }

public slots:
    void showQue();
    void corvaConnected();
    void corvaDisConnected();
    void Exit();

private:
    std::unique_ptr<Ui::Body> ui;
    CfgFile cfg;
    std::unique_ptr<Corva> corva;
};

#endif
