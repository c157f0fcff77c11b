/*
 * Plays a client against the simulator over loopback TCP: commands and replies travel on one
 * socket, image files arrive on a second. The in-process tests build a detector and a server with
 * start(), join them with connectClient() and then exchange lines and images through the SimClient
 * helpers. Images follow each other as a bare byte stream, so a test keeps one buffer per data
 * socket across its reads and checks at the end that nothing is left in it. The last two tests
 * launch the program named by VOREX_SIM and judge it by its output, port file and exit code.
 */
#include "SimClient.h"

#include "ImageMaker.h"
#include "SimDetector.h"
#include "SimServer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <memory>

// The simulator as a real server on loopback: command and data ports, the image files it streams,
// the fault options, and the executable's command line.
class TestSimServer : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function and each data row, also after a failed check, so
    // no server outlives its test.
    void cleanup();

    void imageFile_data();
    void imageFile();
    void imagesBackToBack();
    void shapedImagesStayWhole_data();
    void shapedImagesStayWhole();
    void splitReplies();
    void replyDelayKeepsOrder();
    void dropAfterCommands();
    void dropDataAfterImages();
    void overlongLine();
    void getStateWhileImageIsMade();
    void portInUse();
    void serverClosesWithClients();
    void executableReports();
    void executableRejects_data();
    void executableRejects();

private:
    // Returns void because QVERIFY leaves the enclosing function with a plain return;
    // connectClient() reports by bool instead, and its callers check that.
    void start(const SimServer::Options &options, PixelType type = PixelType::UShort, int w = 66, int h = 50);
    // Pass a null data socket for tests that need only the command port.
    bool connectClient(QTcpSocket *command, QTcpSocket *data);

    // Declared before the server, so it is destroyed after it: the server works on a plain pointer
    // to this detector.
    std::unique_ptr<SimDetector> det;
    std::unique_ptr<SimServer> server;
};

using namespace SimClient;

namespace {

// Port 0 lets the system pick a free port, so parallel runs do not collide; the ports in use are
// read back from the server after listen().
SimServer::Options freePorts()
{
    SimServer::Options o;
    o.commandPort = 0;
    o.dataPort = 0;
    return o;
}

} // namespace

void TestSimServer::cleanup()
{
    // The server goes first because it holds a plain pointer to the detector.
    server.reset();
    det.reset();
}

void TestSimServer::start(const SimServer::Options &options, PixelType type, int w, int h)
{
    ImageMaker::Params p;
    p.width = w;
    p.height = h;
    p.type = type;
    // Assigning det below deletes the previous detector, so a server still pointing at it has to
    // be gone by then.
    server.reset();
    det = std::make_unique<SimDetector>(std::make_unique<ImageMaker>(p));
    server = std::make_unique<SimServer>(det.get(), options);
    QString error;
    QVERIFY2(server->listen(&error), qPrintable(error));
    QVERIFY(server->commandPort() != 0);
    QVERIFY(server->dataPort() != 0);
}

bool TestSimServer::connectClient(QTcpSocket *command, QTcpSocket *data)
{
    // Counted before connecting, so that the wait below sees this client arrive even when others
    // are already there.
    const int before = server->dataClients();
    command->connectToHost(QHostAddress::LocalHost, server->commandPort());
    if (data)
        data->connectToHost(QHostAddress::LocalHost, server->dataPort());
    // A client socket can report connected before the server has accepted it. Waiting for the
    // server's own count to rise makes sure that an image requested next has this client as a
    // receiver.
    return waitUntil([&] {
        return command->state() == QAbstractSocket::ConnectedState
               && (!data || (data->state() == QAbstractSocket::ConnectedState && server->dataClients() > before));
    });
}

void TestSimServer::imageFile_data()
{
    // The pixel type travels as an int, which needs no meta type registration; imageFile() casts
    // it back.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<int>("bin");

    const QList<QPair<PixelType, QString>> types = {
        {PixelType::UShort, "unsigned short int"},
        {PixelType::ULong, "unsigned long int"},
        {PixelType::Float, "float"},
        {PixelType::FloatIeee, "float IEEE"},
    };
    // Four types with three binnings each give twelve rows.
    for (const auto &t : types)
        for (int bin = 0; bin < 3; ++bin)
            QTest::addRow("%s bin %d", qPrintable(t.second), bin) << int(t.first) << t.second << bin;
}

// GetImage///0/B writes exactly one well-formed .img file: header keys present, the length
// HEADER_BYTES + SIZE1 x SIZE2 x pixel size, pixels the block sums of the unbinned image.
void TestSimServer::imageFile()
{
    QFETCH(int, type);
    QFETCH(QString, typeName);
    QFETCH(int, bin);
    start(freePorts(), PixelType(type));
    QTcpSocket command, data;
    QVERIFY(connectClient(&command, &data));

    QCOMPARE(ask(&command, "Snap/5"), QByteArray("C/Snap/5\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);

    // One buffer serves both reads, so bytes beyond the first image count towards the second, and
    // any surplus shows up in the size check below.
    QByteArray buffer, full, binned;
    ImgHeader fh, bh;
    QVERIFY(ask(&command, "GetImage///0/0").startsWith("C/GetImage/"));
    QVERIFY(readImage(&data, &buffer, &fh, &full));
    QVERIFY(ask(&command, "GetImage///0/" + QByteArray::number(bin)).startsWith("C/GetImage/"));
    QVERIFY(readImage(&data, &buffer, &bh, &binned));
    // Nothing else on the data port: a further command round trip brings no more bytes.
    QVERIFY(ask(&command, "GetState").startsWith("C/GetState/"));
    // Gives stray bytes time to arrive; without the pause an extra image could come in just after
    // the check.
    QTest::qWait(20);
    buffer += data.readAll();
    QCOMPARE(buffer.size(), 0);

    QCOMPARE(fh.width, 66);
    QCOMPARE(fh.height, 50);
    QCOMPARE(fh.dataType, typeName);
    QVERIFY(fh.hasFileName && !fh.fileName.isEmpty());
    QVERIFY(fh.hasCreateTime && !fh.createTime.isEmpty());
    // Bin 0, 1 and 2 mean blocks of 1, 2 and 4 pixels a side.
    const int factor = 1 << bin;
    // Sizes round down: at bin 2 the image is 16 x 12, and the last two columns and two rows of
    // the 66 x 50 original belong to no block.
    QCOMPARE(bh.width, 66 / factor);
    QCOMPARE(bh.height, 50 / factor);
    QCOMPARE(bh.dataType, typeName);
    QCOMPARE(qint64(binned.size()), bh.headerBytes + qint64(bh.width) * bh.height * bh.pixelBytes());
    // The same exposure, so the same creation time.
    QCOMPARE(bh.createTime, fh.createTime);

    // Sums in 2-byte pixels are expected to stop at 65535; for the wider types 1e300 stands for no
    // limit.
    const double cap = bh.pixelBytes() == 2 ? 65535.0 : 1e300;
    for (int y = 0; y < bh.height; ++y) {
        for (int x = 0; x < bh.width; ++x) {
            // Adds up the block of the full image behind one binned pixel. At bin 1, pixel (3,2)
            // covers columns 6 and 7 of rows 4 and 5, which are indexes 270, 271, 336 and 337 at a
            // width of 66.
            double sum = 0;
            for (int dy = 0; dy < factor; ++dy)
                for (int dx = 0; dx < factor; ++dx)
                    sum += pixel(full, fh, (y * factor + dy) * fh.width + x * factor + dx);
            const double got = pixel(binned, bh, y * bh.width + x);
            // The tolerance is relative, for float rounding, with a floor of 1e-5 for sums below
            // 1. A sum of 20000 may be off by 0.2, so whole-number pixels have to match exactly
            // there.
            QVERIFY2(std::abs(got - std::min(sum, cap)) <= 1e-5 * std::max(1.0, sum),
                     qPrintable(QString("(%1,%2): %3 vs %4").arg(x).arg(y).arg(got).arg(sum)));
        }
    }
}

// Monitoring: images requested in a row follow each other on the data port without framing,
// each new exposure with its own creation time.
void TestSimServer::imagesBackToBack()
{
    start(freePorts(), PixelType::FloatIeee, 40, 30);
    QTcpSocket command, data;
    QVERIFY(connectClient(&command, &data));
    QCOMPARE(ask(&command, "ExpTime/5"), QByteArray("C/ExpTime/5\r\n"));
    QCOMPARE(ask(&command, "Monitor"), QByteArray("C/Monitor/5\r\n"));
    QStringList times;
    quint64 lastFrames = 0;
    for (int i = 0; i < 3; ++i) {
        // Waits for an exposure newer than the last request; two requests within one exposure
        // would bring the same creation time and fail the duplicate check.
        QVERIFY(waitUntil([&] { return det->imagesTaken() > lastFrames; }));
        // The images pile up unread on the data port.
        QVERIFY(ask(&command, "GetImage///0/0").startsWith("C/GetImage/"));
        // Counted after the request, which may itself have taken the next frame.
        lastFrames = det->imagesTaken();
    }
    // The buffer lives outside the loop because one read from the socket may already hold the
    // start of the next image.
    QByteArray buffer, image;
    for (int i = 0; i < 3; ++i) {
        ImgHeader h;
        QVERIFY(readImage(&data, &buffer, &h, &image));
        QCOMPARE(h.width, 40);
        times << h.createTime;
    }
    // removeDuplicates() returns how many entries it removed, so 0 means that all three times
    // differ.
    QCOMPARE(times.removeDuplicates(), 0);
    QVERIFY(ask(&command, "StopAcq").startsWith("C/StopAcq/"));
}

void TestSimServer::shapedImagesStayWhole_data()
{
    QTest::addColumn<int>("chunkBytes");
    QTest::addColumn<int>("join");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");

    // Pieces with no pause: every write the socket passes on at once asks for the next piece.
    QTest::newRow("pieces, small images") << 4096 << 0 << 128 << 96;
    // 128 x 96 pixels of 2 bytes are 24576 bytes, six times the piece size before the header is
    // counted.
    QTest::newRow("pieces, joined images") << 4096 << 2 << 128 << 96;
    // Here the pixels alone take 1572864 bytes, or 24 pieces of 65536.
    QTest::newRow("pieces, images above the socket's high water") << 65536 << 0 << 1024 << 768;
}

// Images sent in pieces reach two data clients whole, in order and each exactly once, while
// further requests queue behind the image going out.
void TestSimServer::shapedImagesStayWhole()
{
    QFETCH(int, chunkBytes);
    QFETCH(int, join);
    QFETCH(int, width);
    QFETCH(int, height);
    SimServer::Options o = freePorts();
    o.chunkBytes = chunkBytes;
    o.chunkPauseMs = 0;
    o.joinNext = join;
    start(o, PixelType::UShort, width, height);
    QTcpSocket command, data, tap;
    QVERIFY(connectClient(&command, &data));
    tap.connectToHost(QHostAddress::LocalHost, server->dataPort());
    // The second data client has to be counted before the first request, or it could miss the
    // first image and fail the comparison below.
    QVERIFY(waitUntil([&] { return server->dataClients() == 2; }));
    QCOMPARE(ask(&command, "ExpTime/5"), QByteArray("C/ExpTime/5\r\n"));
    QCOMPARE(ask(&command, "Monitor"), QByteArray("C/Monitor/5\r\n"));

    const int requests = 4;
    quint64 lastFrames = 0;
    for (int i = 0; i < requests; ++i) {
        QVERIFY(waitUntil([&] { return det->imagesTaken() > lastFrames; }));
        const QByteArray reply = ask(&command, "GetImage///0/0");
        QVERIFY2(reply.startsWith("C/GetImage/"), reply.constData());
        // Counted after the request, so the next one is for a later exposure.
        lastFrames = det->imagesTaken();
    }
    QVERIFY(ask(&command, "StopAcq").startsWith("C/StopAcq/"));

    // Nothing is read until all requests are in, so both sockets hold a backlog; each client then
    // has its own buffer and must see the full sequence.
    for (QTcpSocket *client : {&data, &tap}) {
        QByteArray buffer, image;
        QStringList seen;
        for (int i = 0; i < requests; ++i) {
            ImgHeader h;
            QVERIFY2(readImage(client, &buffer, &h, &image), qPrintable(QString("image %1").arg(i + 1)));
            QCOMPARE(h.width, width);
            QCOMPARE(h.height, height);
            seen << QString::fromLatin1(headerItem(image, "FRAME_NUMBER="));
        }
        // Leaves time for a repeated image or a stray piece to arrive before the buffer is
        // checked.
        QTest::qWait(50);
        buffer += client->readAll();
        QCOMPARE(buffer.size(), 0);
        // Frame numbers rise: no image lost, repeated or cut.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY2(seen[i].toULongLong() > seen[i - 1].toULongLong(), qPrintable(seen.join(' ')));
    }
    // The images must have arrived without the server giving one up or losing a client on the way.
    QCOMPARE(server->droppedImages(), quint64(0));
    QCOMPARE(server->dataClients(), 2);
}

void TestSimServer::splitReplies()
{
    SimServer::Options o = freePorts();
    o.splitReplies = true;
    start(o);
    QTcpSocket command;
    QVERIFY(connectClient(&command, nullptr));
    // The literal is cut after the escape because a hex escape takes in every hex digit that
    // follows: the E of ExpTime would become part of it. Commands starting with G, as in
    // getStateWhileImageIsMade(), need no cut.
    command.write("\x02" "ExpTime\r\n");
    QVERIFY(waitUntil([&] { return command.bytesAvailable() > 0; }));
    QByteArray got = command.readAll();
    // The first write is only part of the line; the rest follows in a later write.
    QVERIFY2(!got.contains('\n'), got.constData());
    QVERIFY(waitUntil([&] {
        got += command.readAll();
        return got.contains('\n');
    }));
    QCOMPARE(got, QByteArray("C/ExpTime/100\r\n"));
}

void TestSimServer::replyDelayKeepsOrder()
{
    SimServer::Options o = freePorts();
    o.replyDelayMs = 150;
    start(o);
    QTcpSocket command;
    QVERIFY(connectClient(&command, nullptr));
    QElapsedTimer sinceSent;
    sinceSent.start();
    // All three commands go out in one write. The second asks for the value the first one sets, so
    // an answer of 20 instead of the initial 100 shows that they ran in order.
    command.write("\x02" "ExpTime/20\r\n\x02" "ExpTime\r\n\x02" "NumFrame\r\n");
    QVERIFY(waitUntil([&] { return command.canReadLine(); }));
    // The timer starts before the write, so it covers at least the whole reply delay.
    QVERIFY(sinceSent.elapsed() >= 150);
    QCOMPARE(command.readLine(), QByteArray("C/ExpTime/20\r\n"));
    // Waits for the full 28 bytes of the two remaining replies, since they may arrive separately.
    QVERIFY(waitUntil([&] { return command.bytesAvailable() >= qint64(qstrlen("C/ExpTime/20\r\nC/NumFrame/1\r\n")); }));
    QCOMPARE(command.readAll(), QByteArray("C/ExpTime/20\r\nC/NumFrame/1\r\n"));
}

void TestSimServer::dropAfterCommands()
{
    SimServer::Options o = freePorts();
    o.dropAfter = 3;
    start(o);
    QTcpSocket command;
    QVERIFY(connectClient(&command, nullptr));
    // Blank lines are not commands; the fourth command is never answered.
    command.write("\x02" "ExpTime\r\n\r\n\x02" "NumFrame\r\n\x02" "Bogus\r\n\x02" "ExpInterval\r\n");
    QVERIFY(waitUntil([&] { return command.state() == QAbstractSocket::UnconnectedState; }));
    // The unknown command counts towards the three as well. The replies can still be read after
    // the disconnect because the socket keeps what it has received.
    QCOMPARE(command.readAll(), QByteArray("C/ExpTime/100\r\nC/NumFrame/1\r\nE/Bogus/Unknown command\r\n"));
    // The server notices the closed connection on its own side, perhaps later than the client
    // does.
    QVERIFY(waitUntil([&] { return server->commandClients() == 0; }));
    // A new connection is served again, with its own count.
    QTcpSocket again;
    QVERIFY(connectClient(&again, nullptr));
    QCOMPARE(ask(&again, "ExpInterval"), QByteArray("C/ExpInterval/0\r\n"));
}

void TestSimServer::dropDataAfterImages()
{
    SimServer::Options o = freePorts();
    o.dropDataAfter = 1;
    start(o, PixelType::UShort, 20, 10);
    QTcpSocket command, data;
    QVERIFY(connectClient(&command, &data));
    QCOMPARE(ask(&command, "Snap/5"), QByteArray("C/Snap/5\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(det->acqStatus(), int(SimDetector::NormalEnd), 10000);
    QVERIFY(ask(&command, "GetImage///0/0").startsWith("C/GetImage/"));
    QByteArray buffer, image;
    ImgHeader h;
    QVERIFY(readImage(&data, &buffer, &h, &image));
    // The connection closes only after the image has come through whole, as the read above shows.
    QVERIFY(waitUntil([&] { return data.state() == QAbstractSocket::UnconnectedState; }));
    // The error reply below depends on the server having no data client left, so its count has to
    // reach zero first.
    QVERIFY(waitUntil([&] { return server->dataClients() == 0; }));
    QCOMPARE(ask(&command, "GetImage///0/0"), QByteArray("E/GetImage/No data connection\r\n"));
}

void TestSimServer::overlongLine()
{
    start(freePorts());
    QTcpSocket command;
    QVERIFY(connectClient(&command, nullptr));
    // The line passes the limit before its end is sent. The remainder up to the line end must be
    // discarded too: exactly one error is expected, and the command after it is answered normally.
    command.write(QByteArray(SimServer::maxLineBytes + 5000, 'x'));
    command.write("\r\n\x02" "ExpTime\r\n");
    QVERIFY(waitUntil([&] { return command.bytesAvailable() >= qint64(qstrlen("E//Command line too long\r\nC/ExpTime/100\r\n")); }));
    QCOMPARE(command.readAll(), QByteArray("E//Command line too long\r\nC/ExpTime/100\r\n"));
}

// A large image is made on a worker: a GetState right behind its GetImage is answered at once,
// while the image is still being made (operation state 3), and the image follows whole.
void TestSimServer::getStateWhileImageIsMade()
{
    // About four million pixels, so that making the image takes long enough for GetState to find
    // it in progress.
    start(freePorts(), PixelType::ULong, 2048, 2048);
    QTcpSocket command, data;
    QVERIFY(connectClient(&command, &data));
    QCOMPARE(ask(&command, "ExpTime/1"), QByteArray("C/ExpTime/1\r\n"));
    // Stopped monitoring: its newest frame has not been made ahead.
    QCOMPARE(ask(&command, "Monitor"), QByteArray("C/Monitor/1\r\n"));
    QVERIFY(waitUntil([&] { return det->imagesTaken() > 2; }));
    QVERIFY(ask(&command, "StopAcq").startsWith("C/StopAcq/"));

    QElapsedTimer t;
    t.start();
    // Both commands go in one write, so no client round trip separates the state request from the
    // image request.
    command.write("\x02GetImage///0/1\r\n\x02GetState\r\n");
    QVERIFY(waitUntil([&] { return command.canReadLine(); }));
    QVERIFY(command.readLine().startsWith("C/GetImage/"));
    QVERIFY(waitUntil([&] { return command.canReadLine(); }));
    const qint64 answered = t.elapsed();
    // The reply splits into C, the command name and then the values, which puts the operation
    // state at index 2.
    const QList<QByteArray> state = command.readLine().trimmed().split('/');
    QCOMPARE(state.value(1), QByteArray("GetState"));
    QCOMPARE(state.value(2), QByteArray("3"));
    // The goal is a few msec (see bench/sim); this bound only catches a command port that waits
    // for the image.
    QVERIFY2(answered < 150, qPrintable(QString::number(answered)));

    QByteArray buffer, image;
    ImgHeader h;
    QVERIFY(readImage(&data, &buffer, &h, &image, 30000));
    QCOMPARE(h.width, 1024);
    // The image can be complete at the client before the server's pending count drops, so this
    // waits before asking for the idle state.
    QVERIFY(waitUntil([&] { return det->imagesPending() == 0; }));
    QCOMPARE(ask(&command, "GetState").split('/').value(2), QByteArray("1"));
}

void TestSimServer::portInUse()
{
    start(freePorts());
    // The second server gets a detector of its own, and its command port is free, so only the
    // occupied data port can make listen() fail; the error has to name that port.
    SimDetector other(std::make_unique<ImageMaker>(ImageMaker::Params{8, 8, PixelType::UShort, 1}));
    SimServer::Options o = freePorts();
    o.dataPort = server->dataPort();
    SimServer second(&other, o);
    QString error;
    QVERIFY(!second.listen(&error));
    QVERIFY(error.contains(QString::number(server->dataPort())));
}

// Shutting down with connected clients, a delayed reply pending and an exposure running.
void TestSimServer::serverClosesWithClients()
{
    SimServer::Options o = freePorts();
    // Far longer than the test needs, so the reply to Monitor is still waiting when the server is
    // destroyed.
    o.replyDelayMs = 5000;
    start(o);
    QTcpSocket command, data;
    QVERIFY(connectClient(&command, &data));
    command.write("\x02" "Monitor\r\n");
    // A running detector shows that the command was carried out although its reply is still held
    // back.
    QVERIFY(waitUntil([&] { return det->isRunning(); }));
    server.reset();
    det.reset();
    QVERIFY(waitUntil([&] {
        return command.state() == QAbstractSocket::UnconnectedState
               && data.state() == QAbstractSocket::UnconnectedState;
    }));
    // The pending reply is dropped on shutdown, not sent early.
    QCOMPARE(command.readAll(), QByteArray());
}

void TestSimServer::executableReports()
{
    const QString exe = qEnvironmentVariable("VOREX_SIM");
    if (exe.isEmpty())
        QSKIP("VOREX_SIM not set (run through ctest)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString portFile = dir.filePath("ports");
    QProcess proc;
    proc.start(exe, {"--command-port", "0", "--data-port", "0", "--port-file", portFile, "--width", "32",
                     "--height", "16", "--type", "float IEEE"});
    QVERIFY(proc.waitForStarted(10000));
    QByteArray out;
    // Also stops when the process ends, so a program that fails at startup is reported at once and
    // not after 30 seconds.
    QVERIFY(waitUntil([&] {
        out += proc.readAllStandardOutput();
        return out.contains('\n') || proc.state() == QProcess::NotRunning;
    }, 30000));
    const QRegularExpressionMatch m
        = QRegularExpression("^listening command=(\\d+) data=(\\d+)\n$").match(QString::fromLatin1(out));
    QVERIFY2(m.hasMatch(), out.constData());
    QFile f(portFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The port file must hold the very line printed on standard output.
    QCOMPARE(f.readAll(), out);

    QTcpSocket command, data;
    command.connectToHost(QHostAddress::LocalHost, quint16(m.captured(1).toUInt()));
    data.connectToHost(QHostAddress::LocalHost, quint16(m.captured(2).toUInt()));
    QVERIFY(waitUntil([&] {
        return command.state() == QAbstractSocket::ConnectedState && data.state() == QAbstractSocket::ConnectedState;
    }));
    const QByteArray state = ask(&command, "GetState");
    // C and the command name, followed by eleven values.
    QCOMPARE(state.trimmed().split('/').size(), 2 + 11);
    QCOMPARE(ask(&command, "Snap/5"), QByteArray("C/Snap/5\r\n"));
    // The detector is in another process, so the end of the exposure is polled over the command
    // port; index 11 is the tenth of the eleven values.
    QVERIFY(waitUntil([&] { return ask(&command, "GetState").trimmed().split('/').value(11) == "2"; }));
    QVERIFY(ask(&command, "GetImage///0/0").startsWith("C/GetImage/"));
    QByteArray buffer, image;
    ImgHeader h;
    QVERIFY(readImage(&data, &buffer, &h, &image));
    QCOMPARE(h.width, 32);
    QCOMPARE(h.dataType, QString("float IEEE"));

    proc.terminate();
    QVERIFY(proc.waitForFinished(10000));
}

void TestSimServer::executableRejects_data()
{
    // Each row holds only the faulty arguments; executableRejects() puts them behind two valid
    // port options.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("unknown type") << QStringList{"--type", "double"};
    // Above 65535, the highest TCP port.
    QTest::newRow("bad port") << QStringList{"--command-port", "70000"};
    QTest::newRow("bad address") << QStringList{"--listen", "not-an-address"};
    QTest::newRow("zero width") << QStringList{"--width", "0"};
    QTest::newRow("negative delay") << QStringList{"--reply-delay", "-5"};
    QTest::newRow("folder without images") << QStringList{"--images", "/nonexistent-vorex-folder"};
    QTest::newRow("control port") << QStringList{"--control-port", "x"};
    QTest::newRow("delay without ms") << QStringList{"--delay", "GetState"};
    QTest::newRow("delay negative") << QStringList{"--delay", "GetState:-1"};
    QTest::newRow("chunks one value") << QStringList{"--chunks", "100"};
    QTest::newRow("join negative") << QStringList{"--join", "-2"};
    QTest::newRow("rate text") << QStringList{"--rate", "fast"};
    QTest::newRow("terminate-every negative") << QStringList{"--terminate-every", "-1"};
    QTest::newRow("trigger period text") << QStringList{"--trigger-period", "often"};
    QTest::newRow("drop-reply without n") << QStringList{"--drop-reply", "ExpTime"};
    QTest::newRow("drop-reply zero") << QStringList{"--drop-reply", "ExpTime:0"};
    QTest::newRow("misframe unknown kind") << QStringList{"--misframe", "sideways:4"};
    QTest::newRow("misframe without n") << QStringList{"--misframe", "claim-extra"};
}

void TestSimServer::executableRejects()
{
    QFETCH(QStringList, args);
    const QString exe = qEnvironmentVariable("VOREX_SIM");
    if (exe.isEmpty())
        QSKIP("VOREX_SIM not set (run through ctest)");
    QProcess proc;
    // With free ports given, a faulty option that was accepted would leave the server running, and
    // the wait below would time out.
    proc.start(exe, QStringList{"--command-port", "0", "--data-port", "0"} + args);
    QVERIFY(proc.waitForFinished(30000));
    // Checked first because an exit code means nothing after a crash.
    QCOMPARE(proc.exitStatus(), QProcess::NormalExit);
    QCOMPARE(proc.exitCode(), 2);
    // Standard output is where the listening line goes, so a rejected start must leave it empty
    // and explain itself on standard error.
    QVERIFY(proc.readAllStandardOutput().isEmpty());
    QVERIFY(proc.readAllStandardError().startsWith("vorex-sim: "));
}

// Sockets, timers and processes need an event loop but no display, so a core application is
// enough.
QTEST_GUILESS_MAIN(TestSimServer)
#include "tst_simserver.moc"
