/*
 * Turns SIGTERM, SIGINT and SIGHUP into work for the Qt event loop. The handler writes the signal
 * number as one byte into a pipe, and the notifier on the other end calls readSignal. The first
 * byte emits quitRequested and the next one ends the process.
 */
#include "SignalQuit.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

int writeFd = -1;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onSignal(int sig)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(sig);
    if (writeFd >= 0)
        (void)!::write(writeFd, &byte, 1);
    errno = saved;
}

} // namespace

SignalQuit::SignalQuit(QObject *parent) : QObject(parent)
{
    int fds[2];
    // Non-blocking at both ends: a full pipe cannot stall the handler, and the loop in readSignal
    // ends once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning("Signals cannot be handled: %s", std::strerror(errno));
        return;
    }
    readFd = fds[0];
    writeFd = fds[1];
    notifier = std::make_unique<QSocketNotifier>(readFd, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &SignalQuit::readSignal);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
}

SignalQuit::~SignalQuit()
{
    if (readFd < 0)
        return;
    // The default actions return before the pipe closes, so that no handler writes to a closed
    // descriptor.
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (const int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    notifier.reset();
    ::close(writeFd);
    writeFd = -1;
    ::close(readFd);
}

void SignalQuit::readSignal()
{
    unsigned char byte = 0;
    while (::read(readFd, &byte, 1) == 1) {
        const int sig = byte;
        if (++received == 1) {
            qWarning("Signal %d (%s): ending as when the main window is closed; images received are written first",
                     sig, strsignal(sig));
            emit quitRequested(sig);
            continue;
        }
        // Asked for now, since _exit runs no destructors; SIGTERM (15) gives status 143.
        const QString lost = lostText ? lostText() : QString();
        qWarning("Signal %d (%s) again: exiting at once%s%s", sig, strsignal(sig), lost.isEmpty() ? "" : "; ",
                 qPrintable(lost));
        ::_exit(128 + sig);
    }
}
