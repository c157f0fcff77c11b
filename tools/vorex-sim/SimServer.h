#ifndef SIMSERVER_H
#define SIMSERVER_H

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTcpServer>
#include <QTimer>

#include <memory>
#include <vector>

class QTcpSocket;
class SimDetector;

// The two TCP ports of the simulated detector server. Command lines go to the SimDetector and its
// replies come back on the same connection; images go to every data-port client. The fault options
// exist so that clients can be tested against a misbehaving server.
class SimServer : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        QHostAddress address = QHostAddress(QHostAddress::LocalHost);
        quint16 commandPort = 60002;
        quint16 dataPort = 60003;
        bool splitReplies = false; // each reply in two writes, a short pause between them
        int replyDelayMs = 0;      // every reply this much later
        int dropAfter = 0;         // close a command connection after this many commands (0: never)
        int dropDataAfter = 0;     // close a data connection after this many images (0: never)
    };

    SimServer(SimDetector *detector, const Options &options, QObject *parent = nullptr);
    ~SimServer() override;

    // Opens both ports; false with the reason when either cannot be opened.
    bool listen(QString *error);
    quint16 commandPort() const;
    quint16 dataPort() const;
    int commandClients() const { return int(commands.size()); }
    int dataClients() const { return datas.size(); }

    // Longest command line accepted; longer input is discarded and answered with "E".
    static constexpr int maxLineBytes = 65536;
    // Pause between the two halves of a split reply, msec.
    static constexpr int splitPauseMs = 30;

private:
    struct Chunk
    {
        QByteArray bytes;
        qint64 due; // msec on the server's clock
        bool closeAfter;
    };
    struct CommandClient
    {
        QPointer<QTcpSocket> socket;
        QByteArray buffer;
        bool discarding = false; // inside an over-long line: drop bytes up to its end
        int commandsSeen = 0;
        QQueue<Chunk> out;
        QTimer timer;
        bool closing = false;
    };
    struct DataClient
    {
        QPointer<QTcpSocket> socket;
        int imagesSent = 0;
    };

    void acceptCommand();
    void acceptData();
    void readCommands(CommandClient *client);
    void queueReply(CommandClient *client, const QByteArray &reply, bool closeAfter);
    void pump(CommandClient *client);
    void sendImage(const QByteArray &file);
    void dropCommandClient(QTcpSocket *socket);
    void dropDataClient(QTcpSocket *socket);
    CommandClient *findCommand(QTcpSocket *socket);
    qint64 now() const;

    SimDetector *detector;
    Options opts;
    QTcpServer commandServer;
    QTcpServer dataServer;
    std::vector<std::unique_ptr<CommandClient>> commands;
    QList<DataClient> datas;
    QElapsedTimer clock;
};

#endif
