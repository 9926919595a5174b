#pragma once

#include "dispatch.h"
#include "rpcserver.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QThread;

namespace server {

// One turn of one connection's requests: its lines, answered in order by whichever executor is
// free, while the connection's worker goes on with its other connections.
struct Job {
    QList<QByteArray> lines;
    QByteArray peerText;  // the peer for the request log
    // The connection's socket: the executor asks it whether the client is still there, and sends
    // the answers straight to it when `sendDirect` (plaintext, nothing waiting before them).
    int descriptor = -1;
    bool sendDirect = false;
    bool tls = false;
    // Answers not yet sent, and whether the connection ends after them (a wrong secret).
    QByteArray out;
    bool close = false;
    // The peer has half-closed and was seen to be still there (a byte sent ahead drew no reset).
    bool peerReads = false;
    qint64 charged = 0;  // what the answer being made counts in the memory budget
    RpcServer::Shared* shared = nullptr;
    // Set by the executor once the job is done and it touches nothing of it but these two.
    std::atomic<bool> finished{false};
    // Set by the worker once it has something to do for the connection before its next input
    // (and so needs a wake-up when the job is done); a turn whose answers went straight to the
    // socket ends without one otherwise, and the worker takes it in as the client's next
    // request arrives.
    std::atomic<bool> awaited{false};
    // Called on the executor's thread once the job is done.
    std::function<void(const std::shared_ptr<Job>&)> done;
};

// The threads that run requests, each with its own handler (and so its own database connection),
// taking jobs in the order they come.
class Executors {
public:
    using Handler = Dispatcher::Handler;
    using HandlerFactory = std::function<Handler(int executor)>;

    // Starts `count` threads and makes each one's handler there before returning.
    Executors(int count, const HandlerFactory& factory, std::shared_ptr<RpcServer::Shared> shared);
    // Ends the jobs running, drops those waiting, and ends each handler on its own thread.
    ~Executors();
    Executors(const Executors&) = delete;
    Executors& operator=(const Executors&) = delete;

    void submit(std::shared_ptr<Job> job);

    // During a call: true once its client has closed or dropped the connection; a client that
    // has only stopped sending (a half-close) and still reads is there.
    static bool callerGone();
    // During a call: its client's address and port (behind a balancer, the one its PROXY header
    // named).
    static QString callerPeer();
    // During a call: the answer being made has grown to `bytes`; false when the server is over
    // its memory budget and the answer past its share (the call is then refused).
    static bool answerMayGrow(qint64 bytes);
    // Runs the job's lines through `dispatcher` on this thread and sends what it can of the
    // answers when the job may; the job's `done` is the caller's.
    static void runJob(Dispatcher& dispatcher, Job& job, RpcServer::Shared& shared);

private:
    void run(int index, const HandlerFactory& factory);
    std::shared_ptr<Job> next();

    std::shared_ptr<RpcServer::Shared> m_shared;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_ready;
    std::deque<std::shared_ptr<Job>> m_queue;
    int m_spinning = 0;
    int m_sleeping = 0;
    int m_started = 0;
    bool m_stopping = false;
    std::vector<QThread*> m_threads;
};

}  // namespace server
