#ifndef SIMCONTROL_H
#define SIMCONTROL_H

#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <vector>

class QTcpSocket;
class SimDetector;
class SimServer;

// The run-time control port: text lines that switch faults on and off while clients are connected
// (failing or delayed replies, cut-short exposures, sliced, joined or slowed images, triggers).
// Every line is answered with one line, "ok ..." or "error TEXT".
class SimControl : public QObject
{
    Q_OBJECT

public:
    SimControl(SimDetector *detector, SimServer *server, QObject *parent = nullptr);
    ~SimControl() override;

    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const;

    // One control line without its line end; returns the answer without line end.
    QString handle(const QString &line);
    // The current fault settings, as answered to "status".
    QString status() const;

    // Longest control line accepted.
    static constexpr int maxLineBytes = 4096;

private:
    struct Client
    {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
        bool discarding = false;
    };

    void accept();
    void read(QTcpSocket *socket);

    SimDetector *detector;
    SimServer *server;
    QTcpServer listener;
    std::vector<Client> clients;
};

#endif
