#ifndef SIMSERVER_H
#define SIMSERVER_H

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QTcpServer>
#include <QTimer>

#include "WireFaults.h"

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
        QHash<QString, int> wordDelays; // replies to these command words this much later, msec
        int chunkBytes = 0;        // images go out in pieces of this many bytes (0: whole)
        int chunkPauseMs = 0;      // pause between the pieces
        int joinNext = 0;          // the next this many images go out together in one write
        double rateMBps = 0;       // data port limit, 10^6 bytes per second (0: none)
        qint64 queueLimit = 256LL << 20; // bytes held for one data client before old images are dropped
    };

    SimServer(SimDetector *detector, const Options &options, QObject *parent = nullptr);
    ~SimServer() override;

    // Opens both ports; false with the reason when either cannot be opened.
    bool listen(QString *error);
    quint16 commandPort() const;
    quint16 dataPort() const;
    int commandClients() const { return int(commands.size()); }
    int dataClients() const { return int(datas.size()); }

    // Run-time faults; each takes effect for what is sent from now on.
    void setWordDelay(const QString &word, int ms);
    QHash<QString, int> wordDelays() const { return opts.wordDelays; }
    void setChunks(int bytes, int pauseMs);
    int chunkBytes() const { return opts.chunkBytes; }
    int chunkPauseMs() const { return opts.chunkPauseMs; }
    // Holds the next n requested images and writes them together when the n-th comes; images held
    // by an earlier setting go out first.
    void setJoin(int n);
    int joinPending() const { return joinLeft; }
    void setRate(double mbps);
    double rate() const { return opts.rateMBps; }
    // Replies that never come and misframed images, from now on.
    WireFaults &faults() { return wire; }
    const WireFaults &faults() const { return wire; }
    // Images given up for data clients that did not keep up, since start-up.
    quint64 droppedImages() const { return dropped; }
    // The most bytes waiting for any one data client, in the server and its socket.
    qint64 dataBacklog() const;

    // Longest command line accepted; longer input is discarded and answered with "E".
    static constexpr int maxLineBytes = 65536;
    // Pause between the two halves of a split reply, msec.
    static constexpr int splitPauseMs = 30;
    // Bytes left in a data socket's buffer before the next image is handed to it.
    static constexpr qint64 socketHighWater = 1 << 20;

signals:
    // One line for the operator's log.
    void logLine(const QString &line);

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
    struct Outgoing
    {
        QByteArray bytes;
        int images; // more than one when joined
    };
    struct DataClient
    {
        QPointer<QTcpSocket> socket;
        int imagesSent = 0;
        QQueue<Outgoing> out;
        qint64 offset = 0; // bytes of the head of out already written
        qint64 queued = 0; // bytes of out not yet written
        qint64 due = 0;    // earliest time of the next write, msec on the server's clock
        double rateAt = 0; // when the bytes written so far have used up the rate limit, msec
        QTimer timer;
        bool closing = false;
        // Inside pumpData: a flush there signals bytesWritten at once, and the write loop already
        // running goes on by itself.
        bool pumping = false;
    };

    void acceptCommand();
    void acceptData();
    void readCommands(CommandClient *client);
    void queueReply(CommandClient *client, const QByteArray &reply, bool closeAfter);
    void pump(CommandClient *client);
    void sendImage(const QByteArray &image);
    void queueData(DataClient *client, const Outgoing &item);
    void pumpData(DataClient *client);
    void pumpOut(DataClient *client, QTcpSocket *socket);
    void flushJoined();
    int replyDelay(const QByteArray &reply) const;
    static QString replyWord(const QByteArray &reply);
    void dropCommandClient(QTcpSocket *socket);
    void dropDataClient(QTcpSocket *socket);
    CommandClient *findCommand(QTcpSocket *socket);
    qint64 now() const;

    SimDetector *detector;
    Options opts;
    QTcpServer commandServer;
    QTcpServer dataServer;
    std::vector<std::unique_ptr<CommandClient>> commands;
    std::vector<std::unique_ptr<DataClient>> datas;
    QElapsedTimer clock;
    int joinLeft = 0;
    QByteArray joined;
    int joinedImages = 0;
    quint64 dropped = 0;
    WireFaults wire;
};

#endif
