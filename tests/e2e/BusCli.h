#ifndef E2E_BUSCLI_H
#define E2E_BUSCLI_H

#include <QByteArray>
#include <QString>
#include <QStringList>

class QProcess;

// Requests on the bus through the real corva-cli, one process per call. The event loop runs while
// the call waits, so a node living in the test process goes on serving.
class BusCli
{
public:
    struct Result
    {
        int exitCode = -1; // 0 answer, 1 "Er:" answer, 2 time-out or failure; -1 did not finish
        QString out;       // standard output without the last line end
        QString err;
    };

    BusCli(const QString &program, const QString &name, const QString &keyBase);
    void setPort(quint16 p) { port = p; }

    // "TARGET COMMAND PARAMETERS..." as separate words; answerSeconds bounds the wait for the answer.
    Result ask(const QStringList &words, double answerSeconds = 20) const;
    // Several requests in one login, one "TARGET COMMAND ..." line each, answers in order.
    Result askLines(const QStringList &lines, double answerSeconds = 20) const;

    // The same without waiting: start() sends the requests, finish() waits (bounded) for the answers.
    bool start(QProcess &proc, const QStringList &lines, double answerSeconds = 20) const;
    static Result finish(QProcess &proc, double answerSeconds = 20);

private:
    bool start(QProcess &proc, const QStringList &args, const QByteArray &input, double answerSeconds) const;

    QString program;
    QString name;
    QString keyBase;
    quint16 port = 0;
};

#endif
