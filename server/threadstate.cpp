#include "threadstate.h"

#include <QCoreApplication>
#include <QEvent>

#include <openssl/crypto.h>

namespace server {

void releaseThreadState() {
    OPENSSL_thread_stop();
}

void EventLoopThread::run() {
    exec();
    // The sockets of the last connections, deleted later, close their TLS sessions here first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    releaseThreadState();
}

}  // namespace server
