#pragma once

// A few worker threads that run one job at a time together with the calling thread:
// Run(n, job) calls job(i) for every i in [0, n), each i exactly once, on whichever
// thread takes it first, and returns when all are done. The threads start with the
// first job of more than one piece, and a job does not wait for a thread that has
// not come to it yet (on a busy machine the ones that run do all the pieces). When
// a piece throws (out of memory, say), the pieces not yet begun are skipped and Run
// rethrows the first exception on the calling thread once every thread has let go
// of the job. Between jobs the threads spin a little before they sleep,
// and the caller spins a little before it waits, so that a search that runs many
// short jobs in a row (a narrow tier after another) does not pay for waking them.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orvella {

class WorkerPool {
public:
    // threads: how many threads work on a job, the caller's included.
    explicit WorkerPool(int threads) : m_wanted(std::max(threads, 1)) {}
    ~WorkerPool()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int Threads() const { return m_wanted; }

    template <class Job>
    void Run(size_t n, Job&& job)
    {
        if (n == 0)
            return;
        if (m_wanted == 1 || n == 1) {
            for (size_t i = 0; i < n; ++i)
                job(i);
            return;
        }
        if (m_threads.empty())
            for (int i = 1; i < m_wanted; ++i)
                m_threads.emplace_back([this] { Work(); });
        std::function<void(size_t)> f = std::ref(job);
        bool sleeping = false;
        {
            std::lock_guard lock(m_mutex);
            m_job = &f;
            m_count = n;
            m_next.store(0, std::memory_order_relaxed);
            m_finished.store(0, std::memory_order_relaxed);
            m_failed.store(false, std::memory_order_relaxed);
            m_generation.fetch_add(1, std::memory_order_release);
            sleeping = m_sleeping > 0;
        }
        if (sleeping)
            m_wake.notify_all();
        Take(f);
        for (int spin = 0; spin < kSpins && !Finished(); ++spin)
            Pause();
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return Finished(); });
        m_job = nullptr;
        if (m_error) {
            std::exception_ptr error = std::move(m_error);
            m_error = nullptr;
            lock.unlock();
            std::rethrow_exception(error);
        }
    }

private:
    void Take(const std::function<void(size_t)>& f)
    {
        size_t done = 0;
        for (;;) {
            const size_t i = m_next.fetch_add(1, std::memory_order_relaxed);
            if (i >= m_count)
                break;
            if (!m_failed.load(std::memory_order_relaxed)) {
                try {
                    f(i);
                } catch (...) {
                    std::unique_lock lock(m_mutex, std::defer_lock);
                    Lock(lock);
                    if (!m_error)
                        m_error = std::current_exception();
                    m_failed.store(true, std::memory_order_relaxed);
                }
            }
            ++done;
        }
        // Without the lock: the caller waits for m_active to reach zero as well,
        // which a worker lowers under the lock after this.
        if (done)
            m_finished.fetch_add(done, std::memory_order_release);
    }
    // The threads hold the lock for a few instructions at a time, so one that wants
    // it spins rather than sleeping in the mutex (a job's start would otherwise
    // wake them one after the other).
    void Lock(std::unique_lock<std::mutex>& lock)
    {
        while (!lock.try_lock())
            Pause();
    }

    bool Finished() const
    {
        return m_finished.load(std::memory_order_acquire) == m_count && m_active.load(std::memory_order_acquire) == 0;
    }
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    void Work()
    {
        uint64_t seen = 0;
        for (;;) {
            const std::function<void(size_t)>* f = nullptr;
            for (int spin = 0; spin < kSpins && m_generation.load(std::memory_order_acquire) == seen; ++spin)
                Pause();
            {
                std::unique_lock lock(m_mutex, std::defer_lock);
                Lock(lock);
                ++m_sleeping;
                m_wake.wait(lock, [&] { return m_stop || m_generation.load(std::memory_order_relaxed) != seen; });
                --m_sleeping;
                if (m_stop)
                    return;
                seen = m_generation.load(std::memory_order_relaxed);
                f = m_job;  // null once that job has finished without this thread
                if (!f)
                    continue;
                m_active.fetch_add(1, std::memory_order_relaxed);
            }
            Take(*f);
            {
                std::unique_lock lock(m_mutex, std::defer_lock);
                Lock(lock);
                m_active.fetch_sub(1, std::memory_order_release);
            }
            m_done.notify_one();
        }
    }

    int m_wanted;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    const std::function<void(size_t)>* m_job = nullptr;
    // About 20 to 60 microseconds of spinning.
    static constexpr int kSpins = 2000;
    size_t m_count = 0;
    std::atomic<size_t> m_next{0};
    // Changed under m_mutex, read without it while spinning.
    std::atomic<size_t> m_finished{0};
    std::atomic<size_t> m_active{0};
    std::atomic<uint64_t> m_generation{0};
    std::atomic<bool> m_failed{false};  // a piece of this job threw: skip the rest
    std::exception_ptr m_error;         // the first it threw, under m_mutex
    int m_sleeping = 0;
    bool m_stop = false;
};

}  // namespace orvella
