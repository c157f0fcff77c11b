#include "Body.h"

#include "Corva.h"
#include "StatusStyle.h"
#include "aVorex.h"
#include "ui_Body.h"

#include <QHostAddress>
#include <QStringList>

#include <cstdlib>

namespace {
// The loopback host name, the default for both servers.
const QString &localHost()
{
    static const QString h = QStringLiteral("localhost");
    return h;
}
} // namespace

Body::Body(const QString &cfgFileName)
    : QMainWindow(nullptr), ui(std::make_unique<Ui::Body>()), cfg(QString())
{
    ui->setupUi(this);
    cfg = CfgFile(cfgFileName);
    resize(1, 1);
    connect(ui->ShowQue, &QPushButton::clicked, this, &Body::showQue);
    corvaDisConnected();

    aVorex *p = ui->vorex;
    p->setDataRoot(cfg.value(QStringLiteral("DATA_ROOT"), QString()));
    p->setMinExpTime(CfgFile::toDouble(cfg.value(QStringLiteral("MIN_EXP_TIME"), QStringLiteral("4"))));
    const int dPort = CfgFile::toInt(cfg.value(QStringLiteral("VOREX_D_PORT"), QStringLiteral("60003")));
    const int cPort = CfgFile::toInt(cfg.value(QStringLiteral("VOREX_C_PORT"), QStringLiteral("60002")));
    const QString vHost = cfg.value(QStringLiteral("VOREX_IP"), localHost());
    p->setServer(vHost, cPort, dPort);

    corva = std::make_unique<Corva>(cfg.value(QStringLiteral("CORVA_IP"), localHost()),
                                    cfg.value(QStringLiteral("CORVA_PORT"), QStringLiteral("6057")),
                                    cfg.value(QStringLiteral("KEY_FILE_NAME"), QStringLiteral("qVorex")),
                                    cfg.value(QStringLiteral("NAME_ON_CORVA"), QStringLiteral("qVorex")));
    corva->start();
    connect(ui->ReConnectCorva, &QPushButton::clicked, corva.get(), &Corva::reConnect);
    connect(corva.get(), &Corva::ready, this, &Body::corvaConnected);
    connect(corva.get(), &Corva::disConnected, this, &Body::corvaDisConnected);

    show();
}

Body::~Body() = default;

aVorex *Body::panel() const
{
    return ui->vorex;
}

void Body::showQue() {}

void Body::corvaConnected()
{
    ui->CorvaStat->setText(QStringLiteral("Corva Server Connected"));
    ui->CorvaStat->setStyleSheet(StatusStyle::lightYellow());
    ui->vorex->announceBusy();
}

void Body::corvaDisConnected()
{
    ui->CorvaStat->setText(QStringLiteral("Corva Server Not Connected"));
    ui->CorvaStat->setStyleSheet(StatusStyle::grey());
}

void Body::Exit()
{
    std::exit(0);
}
