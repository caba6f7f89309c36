/*
 * Turns SIGTERM, SIGINT and SIGHUP into a quit of the event loop: the handler writes one byte into
 * a non-blocking pipe, and a socket notifier on its read end drains the pipe on the main thread
 * and calls quit. The pipe ends are shared through a global, and the destructor restores default
 * handling before closing them.
 */
#include "platform/desktop/QuitSignals.h"

#include "platform/base/SystemLog.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// Written by the handler, read on the main thread: a handler may only do async-signal-safe work.
int pipeEnds[2] = {-1, -1};

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // When the pipe is full a byte is already pending, so the failed write loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals() {
    // On failure notifier_ stays null, no handler is installed and the destructor does nothing.
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        SystemLog::write(QStringLiteral("Zuvo: sem aviso de encerramento da sessão: %1")
                             .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [] {
        std::array<char, 16> drain{};
        // Reads until the non-blocking pipe is empty, so several signals cause a single quit.
        while (::read(pipeEnds[0], drain.data(), drain.size()) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls on the main thread resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (!notifier_)
        return;
    // Handlers go back to default before the pipe closes, so a late signal never writes to a
    // closed descriptor.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}
