#pragma once

// A few worker threads that run one job at a time together with the calling thread:
// Run(n, job) calls job(i) for every i in [0, n), each i exactly once, on whichever
// thread takes it first, and returns when all are done. The job must not throw.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace reaching_detail {

class WorkerPool {
public:
    // threads: how many threads work on a job, the caller's included.
    explicit WorkerPool(int threads)
    {
        for (int i = 1; i < threads; ++i)
            m_threads.emplace_back([this] { Work(); });
    }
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

    int Threads() const { return static_cast<int>(m_threads.size()) + 1; }

    template <class Job>
    void Run(size_t n, Job&& job)
    {
        if (n == 0)
            return;
        if (m_threads.empty() || n == 1) {
            for (size_t i = 0; i < n; ++i)
                job(i);
            return;
        }
        std::function<void(size_t)> f = std::ref(job);
        {
            std::lock_guard lock(m_mutex);
            m_job = &f;
            m_count = n;
            m_next.store(0, std::memory_order_relaxed);
            m_busy = m_threads.size();
            ++m_generation;
        }
        m_wake.notify_all();
        Take(f);
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [&] { return m_busy == 0; });
        m_job = nullptr;
    }

private:
    void Take(const std::function<void(size_t)>& f)
    {
        for (;;) {
            const size_t i = m_next.fetch_add(1, std::memory_order_relaxed);
            if (i >= m_count)
                return;
            f(i);
        }
    }

    void Work()
    {
        uint64_t seen = 0;
        for (;;) {
            const std::function<void(size_t)>* f = nullptr;
            {
                std::unique_lock lock(m_mutex);
                m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
                if (m_stop)
                    return;
                seen = m_generation;
                f = m_job;
            }
            Take(*f);
            {
                std::lock_guard lock(m_mutex);
                --m_busy;
            }
            m_done.notify_one();
        }
    }

    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    const std::function<void(size_t)>* m_job = nullptr;
    size_t m_count = 0;
    std::atomic<size_t> m_next{0};
    size_t m_busy = 0;
    uint64_t m_generation = 0;
    bool m_stop = false;
};

}  // namespace reaching_detail
