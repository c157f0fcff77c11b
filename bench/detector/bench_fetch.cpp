// Sustained rate of taking images in: vorex-sim on loopback streams 2048 x 2048 32-bit images.
//  BM_PanelFetch: the panel requests, receives, hands to its viewer (no processing) and saves.
//  BM_PlainCopy:  a bare client requests, reads the same bytes and writes them to a file.
// Both run in one process against their own simulator, so the figures compare directly.
#include "WidgetBenchMain.h"
#include "aVorex.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTextEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const int kSide = 2048;

// One simulator on free ports, for the lifetime of a benchmark.
class Sim
{
public:
    Sim()
    {
        QString exe = qEnvironmentVariable("VOREX_SIM", QStringLiteral(VOREX_SIM_PATH));
        proc.start(exe, {"--command-port", "0", "--data-port", "0", "--width", QString::number(kSide), "--height",
                         QString::number(kSide), "--type", "u32", "--seed", "5"});
        if (!proc.waitForStarted(10000))
            return;
        const QRegularExpression ready(QStringLiteral("listening command=(\\d+) data=(\\d+)"));
        QByteArray out;
        while (proc.waitForReadyRead(10000)) {
            out += proc.readAllStandardOutput();
            const auto m = ready.match(QString::fromLatin1(out));
            if (m.hasMatch()) {
                commandPort = quint16(m.captured(1).toInt());
                dataPort = quint16(m.captured(2).toInt());
                break;
            }
        }
    }
    ~Sim()
    {
        proc.terminate();
        if (!proc.waitForFinished(5000))
            proc.kill();
        proc.waitForFinished(5000);
    }
    QProcess proc;
    quint16 commandPort = 0;
    quint16 dataPort = 0;
};

// Runs the event loop until done() or the limit; false on time-out.
template<class F> bool spin(F done, int msec = 20000)
{
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    limit.start(msec);
    while (!done()) {
        if (!limit.isActive())
            return false;
        loop.processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

void BM_PanelFetch(benchmark::State &state)
{
    Sim sim;
    QTemporaryDir dir;
    if (!sim.commandPort || !dir.isValid()) {
        state.SkipWithError("no simulator");
        return;
    }
    aVorex panel;
    panel.setDataRoot(dir.path());
    panel.setServer(QStringLiteral("127.0.0.1"), sim.commandPort, sim.dataPort);
    auto *ext = panel.findChild<QLineEdit *>(QStringLiteral("Extention"));
    int saved = 0;
    QObject::connect(ext, &QLineEdit::textChanged, ext, [&] { ++saved; });
    if (!spin([&] { return panel.commandPortState() == 2 && panel.dataPortState() == 2; })) {
        state.SkipWithError("panel did not connect");
        return;
    }
    // The queries sent at connection are answered first: the status query among them, and the one the
    // panel sends when the reply to "ClearError" arrives, which goes out behind all the others. A
    // status reply to one of them that arrived after the snap had started would be taken for the end
    // of its exposure, and the fetch would come too early (refused: no image yet).
    auto *log = panel.findChild<QTextEdit *>(QStringLiteral("log"));
    if (!spin([&] {
            const QString text = log->toPlainText();
            return text.contains(QLatin1String("C/TempImgPath/")) && text.count(QLatin1String("C/GetState/")) >= 2;
        })) {
        state.SkipWithError("connection queries not answered");
        return;
    }
    // One exposure, fetched and saved as a snap does, so the simulator has an image to hand out.
    panel.snap(QStringLiteral("10"), true);
    const bool first = spin([&] { return saved == 1 && !panel.busy; }, 3000);
    if (!first) {
        state.SkipWithError("first snap failed");
        return;
    }
    qint64 bytes = 0;
    const qint64 imageBytes = QFileInfo(dir.filePath(QStringLiteral("testImage-0000.img"))).size();
    // Files are written on the panel's saving thread: an image counts once it has arrived and the
    // file of the one before it is complete, so the disk can fall behind by one image at most.
    auto file = [&](int n) { return dir.filePath(QStringLiteral("testImage-%1.img").arg(n, 4, 10, QLatin1Char('0'))); };
    for (auto _ : state) {
        const int before = saved;
        panel.getImage();
        if (!spin([&] { return saved > before && QFileInfo::exists(file(before - 1)); })) {
            state.SkipWithError("image did not arrive");
            return;
        }
        bytes += imageBytes;
    }
    panel.waitForSaves();
    state.SetBytesProcessed(bytes);
    state.counters["images/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_PlainCopy(benchmark::State &state)
{
    Sim sim;
    QTemporaryDir dir;
    if (!sim.commandPort || !dir.isValid()) {
        state.SkipWithError("no simulator");
        return;
    }
    QTcpSocket cmd, data;
    cmd.connectToHost(QStringLiteral("127.0.0.1"), sim.commandPort);
    data.connectToHost(QStringLiteral("127.0.0.1"), sim.dataPort);
    if (!cmd.waitForConnected(5000) || !data.waitForConnected(5000)) {
        state.SkipWithError("no connection");
        return;
    }
    auto command = [&](const QByteArray &c) {
        cmd.write("\x02" + c + "\r\n");
        cmd.flush();
    };
    auto waitReply = [&](const QByteArray &word) {
        QByteArray got;
        while (!got.contains("/" + word + "/") && cmd.waitForReadyRead(10000))
            got += cmd.readAll();
        return got.contains("/" + word + "/");
    };
    command("Snap/10");
    waitReply("Snap");
    // Until the exposure has ended the simulator refuses GetImage.
    QByteArray first;
    for (int tries = 0; tries < 200 && first.isEmpty(); ++tries) {
        command("GetImage///0/0");
        QByteArray reply;
        while (!reply.contains("GetImage") && cmd.waitForReadyRead(10000))
            reply += cmd.readAll();
        if (reply.startsWith("C/"))
            first = "ok";
        else
            QThread::msleep(10);
    }
    const qint64 pixelBytes = qint64(kSide) * kSide * 4; // the header length comes from the first image
    QByteArray buf;
    qint64 total = -1;
    auto readImage = [&]() -> bool {
        while (total < 0 || buf.size() < total) {
            if (!data.waitForReadyRead(10000))
                return false;
            buf += data.readAll();
            if (total < 0) {
                const int at = buf.indexOf("HEADER_BYTES=");
                const int end = at < 0 ? -1 : buf.indexOf(';', at);
                if (end > 0)
                    total = buf.mid(at + 13, end - at - 13).trimmed().toLongLong() + pixelBytes;
            }
        }
        return true;
    };
    if (!readImage()) {
        state.SkipWithError("first image did not arrive");
        return;
    }
    buf.remove(0, int(total));
    qint64 bytes = 0;
    int n = 0;
    for (auto _ : state) {
        command("GetImage///0/0");
        if (!readImage()) {
            state.SkipWithError("image did not arrive");
            return;
        }
        QFile f(dir.filePath(QStringLiteral("copy-%1.img").arg(n++, 4, 10, QLatin1Char('0'))));
        if (!f.open(QIODevice::WriteOnly) || f.write(buf.constData(), total) != total) {
            state.SkipWithError("write failed");
            return;
        }
        f.close();
        buf.remove(0, int(total));
        cmd.readAll(); // replies are not waited for, as the panel does not wait for them
        bytes += total;
    }
    state.SetBytesProcessed(bytes);
    state.counters["images/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_PanelFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5.0);

int main(int argc, char **argv)
{
    return runWidgetBenchmarks(argc, argv);
}
