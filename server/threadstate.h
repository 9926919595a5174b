#pragma once

#include <QThread>

namespace server {

// Frees what the TLS library keeps for the calling thread (its random generators, its error
// queue). The library frees it by itself only once the thread has exited, which is after
// QThread::wait() returns: a process ending right after would lose it.
void releaseThreadState();

// A thread running an event loop whose TLS state is freed on the thread itself, after the loop and
// the deletions it left pending.
class EventLoopThread : public QThread {
public:
    using QThread::QThread;

protected:
    void run() override;
};

}  // namespace server
