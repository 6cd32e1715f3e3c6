#include "view/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tessaline::view {

namespace {

// Enough slices per worker that one held up by the system costs little.
constexpr int kSlicesPerWorker = 8;
constexpr unsigned kMostPoolThreads = 3;

// One call's rows. Shared with the pool threads, which may look at it after
// the call has returned; they then find no slice left and never touch `work`.
struct Job {
    const std::function<void(int, int, int)>* work = nullptr;
    int rows = 0;
    int sliceRows = 1;
    int slices = 0;
    int workers = 1;
    std::atomic<int> nextSlice{0};
    std::atomic<int> nextWorker{1};
    std::atomic<int> slicesDone{0};
    std::mutex doneMutex;
    std::condition_variable allDone;

    void runSlices(int worker) {
        for (;;) {
            const int slice = nextSlice.fetch_add(1);
            if (slice >= slices)
                return;
            const int begin = slice * sliceRows;
            (*work)(worker, begin, std::min(rows, begin + sliceRows));
            if (slicesDone.fetch_add(1) + 1 == slices) {
                std::lock_guard lock(doneMutex);
                allDone.notify_all();
            }
        }
    }

    void waitUntilDone() {
        std::unique_lock lock(doneMutex);
        allDone.wait(lock, [this] { return slicesDone.load() == slices; });
    }
};

// Threads kept for row work, so that a redraw does not pay for starting
// threads. One job at a time; a second caller meanwhile works alone.
class Pool {
public:
    static Pool& instance() {
        static Pool pool;
        return pool;
    }

    // Offers the job to the pool's threads; false when they are taken.
    bool lend(const std::shared_ptr<Job>& job) {
        bool idle = false;
        if (m_threads.empty() || !m_busy.compare_exchange_strong(idle, true))
            return false;
        {
            std::lock_guard lock(m_mutex);
            m_job = job;
            ++m_generation;
        }
        m_wake.notify_all();
        return true;
    }

    void takeBack() {
        {
            std::lock_guard lock(m_mutex);
            m_job.reset();
        }
        m_busy = false;
    }

    ~Pool() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    Pool() {
        const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
        const unsigned threads = std::min(cores - 1, kMostPoolThreads);
        try {
            for (unsigned i = 0; i < threads; ++i)
                m_threads.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            // Fewer threads only means slower work.
        }
    }

    void serve() {
        std::uint64_t seen = 0;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
                if (m_stop)
                    return;
                seen = m_generation;
                job = m_job;
            }
            if (!job)
                continue;
            const int worker = job->nextWorker.fetch_add(1);
            if (worker < job->workers)
                job->runSlices(worker);
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<Job> m_job;
    std::uint64_t m_generation = 0;
    bool m_stop = false;
    std::atomic<bool> m_busy{false};
};

} // namespace

void forEachRowSlice(int rows, int workers, const std::function<void(int, int, int)>& work) {
    if (rows <= 0)
        return;
    workers = std::clamp(workers, 1, rows);
    if (workers == 1) {
        work(0, 0, rows);
        return;
    }
    auto job = std::make_shared<Job>();
    job->work = &work;
    job->rows = rows;
    job->workers = workers;
    job->sliceRows = std::max(1, rows / (workers * kSlicesPerWorker));
    job->slices = (rows + job->sliceRows - 1) / job->sliceRows;
    Pool& pool = Pool::instance();
    const bool lent = pool.lend(job);
    job->runSlices(0);
    if (lent) {
        job->waitUntilDone();
        pool.takeBack();
    }
}

} // namespace tessaline::view
