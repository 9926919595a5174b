/*
 * Passes rows from the calling thread to another writer through a bounded queue of batches. add()
 * collects the values in one flat vector, hand() queues that vector once it is full, and work()
 * takes batches in order and writes them row by row. One mutex guards the queue, the emptied
 * batches, the failure and the done flag, with one condition variable for each direction of
 * waiting. A failure of the other writer is kept and thrown again on the calling thread, at the
 * next hand-over or in finish().
 */
#include "host/report/threadedwriter.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace report {

namespace {

// Hands rows to another writer on a thread of its own, in batches, so that the reading and
// the writing overlap: the run then costs about the larger of the two. Progress is reported
// here, on the calling thread; the other writer gets none.
class ThreadedWriter final : public RowWriter {
public:
    ThreadedWriter(std::unique_ptr<RowWriter> writer, qsizetype columns, Progress progress)
        : m_writer(std::move(writer)),
          m_columns(static_cast<size_t>(columns)),
          m_progress(std::move(progress)) {
        m_filling.reserve(m_columns * kBatchRows);
        // Started last, once the members that work() reads have been initialised.
        m_thread = std::thread([this] { work(); });
    }
    // Abandoned (finish not reached): what is queued is not written.
    ~ThreadedWriter() override {
        {
            // Without the clearing, work() would drain the queue before it ends. A batch it has
            // already taken is still written, and stop() waits for that.
            const std::lock_guard lock(m_mutex);
            m_queue.clear();
        }
        stop();
    }
    ThreadedWriter(const ThreadedWriter&) = delete;
    ThreadedWriter& operator=(const ThreadedWriter&) = delete;

    void add(const QString* values) override {
        m_filling.insert(m_filling.end(), values, values + m_columns);
        if (m_filling.size() >= m_columns * kBatchRows) {
            hand();
        }
        reportProgress(m_progress, Stage::Writing, static_cast<size_t>(++m_rows), 0);
    }

    void finish() override {
        reportProgress(m_progress, Stage::Writing, static_cast<size_t>(m_rows),
                       static_cast<size_t>(m_rows), true);
        // The order matters: queue the partly filled batch, let the thread drain and end, throw
        // what it met, and only then finish the other writer, which no other thread is using by
        // now.
        hand();
        stop();
        rethrow();
        m_writer->finish();
    }

private:
    static constexpr size_t kBatchRows = 256;
    // At most 16 * 256 = 4096 rows wait here, besides the batch being filled and the one being
    // written.
    static constexpr size_t kQueued = 16;  // batches waiting at most: memory stays bounded

    void hand() {
        std::unique_lock lock(m_mutex);
        m_space.wait(lock, [this] { return m_queue.size() < kQueued || m_failure; });
        if (m_failure) {
            // rethrow() locks the same mutex, which is not recursive.
            lock.unlock();
            rethrow();
        }
        if (!m_filling.empty()) {
            m_queue.push_back(std::move(m_filling));
            m_filling = {};
            if (!m_spare.empty()) {
                m_filling = std::move(m_spare.back());
                m_spare.pop_back();
            }
            m_filling.reserve(m_columns * kBatchRows);
            m_ready.notify_one();
        }
    }

    void work() {
        for (;;) {
            std::vector<QString> batch;
            {
                std::unique_lock lock(m_mutex);
                // Being done does not end the loop while batches are left: the queue is emptied
                // first.
                m_ready.wait(lock, [this] { return !m_queue.empty() || m_done; });
                if (m_queue.empty()) {
                    return;
                }
                // Taken out under the lock but written without it, so hand() can queue more
                // meanwhile.
                batch = std::move(m_queue.front());
                m_queue.pop_front();
                m_space.notify_one();
            }
            try {
                for (size_t i = 0; i < batch.size(); i += m_columns) {
                    m_writer->add(batch.data() + i);
                }
            } catch (...) {
                // An exception leaving the thread's function would end the program.
                const std::lock_guard lock(m_mutex);
                m_failure = std::current_exception();
                m_queue.clear();
                m_space.notify_all();
                return;
            }
            // Clearing keeps the capacity, which hand() uses again, and frees the strings before
            // the lock is taken.
            batch.clear();
            const std::lock_guard lock(m_mutex);
            m_spare.push_back(std::move(batch));
        }
    }

    // Can run twice, from finish() and then from the destructor: the second time the thread is no
    // longer joinable.
    void stop() {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ready.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void rethrow() {
        std::exception_ptr failure;
        {
            const std::lock_guard lock(m_mutex);
            failure = m_failure;
        }
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    std::unique_ptr<RowWriter> m_writer;
    const size_t m_columns;
    Progress m_progress;
    qint64 m_rows = 0;
    std::vector<QString> m_filling;  // the batch being filled, row after row
    std::mutex m_mutex;
    std::condition_variable m_ready, m_space;
    std::deque<std::vector<QString>> m_queue;
    std::vector<std::vector<QString>> m_spare;  // emptied batches, their room kept
    std::exception_ptr m_failure;
    bool m_done = false;
    std::thread m_thread;
};

}  // namespace

std::unique_ptr<RowWriter> threadedWriter(std::unique_ptr<RowWriter> writer, qsizetype columns,
                                          const Progress& progress) {
    return std::make_unique<ThreadedWriter>(std::move(writer), columns, progress);
}

}  // namespace report
