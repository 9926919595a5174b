/*
 * Carries process signals into the Qt event loop: the handler writes one byte into a socket pair,
 * and a notifier on the other end reads it and emits the matching Qt signal, where ordinary code
 * may run. The pair is global because a plain signal handler receives no object pointer.
 */
#include "terminationsignal.h"

#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <stdexcept>

namespace service {

namespace {
int pipeEnds[2] = {-1, -1};

void onSignal(int number) {
    const char byte = number == SIGHUP ? 'H' : 'T';
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[0], &byte, 1);
}
}  // namespace

TerminationSignal::TerminationSignal(QObject* parent) : QObject(parent) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pipeEnds) != 0) {
        throw std::runtime_error("cannot create the signal pipe");
    }
    m_notifier = new QSocketNotifier(pipeEnds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(pipeEnds[1], &byte, 1) != 1) {
            return;
        }
        if (byte == 'H') {
            Q_EMIT reloadRequested();
        } else {
            Q_EMIT received();
        }
    });
    // Handlers are installed last, once the pair exists; earlier, a signal would write to
    // descriptor -1.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls resume where they can, instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

TerminationSignal::~TerminationSignal() {
    // Default actions return before the descriptors close, or a late signal would write to a
    // closed or reused one.
    std::signal(SIGTERM, SIG_DFL);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGHUP, SIG_DFL);
    delete m_notifier;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

}  // namespace service
