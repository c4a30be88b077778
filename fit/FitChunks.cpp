/*
 * Shares numbered chunks of work among threads that claim them from one atomic counter, the
 * calling thread working along as worker 0. A cancel flag, a progress callback returning false or
 * an exception in a chunk ends the run: workers look for a stop before each claim, so chunks
 * already begun still finish. Nothing here clears m_stopped, so later runs on the same runner
 * return false at once.
 */
#include "fit/FitChunks.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace qvx::fit {
namespace {

// More threads than this gain nothing on the chunk sizes used here.
constexpr int kMaxWorkers = 64;

}  // namespace

ChunkRunner::ChunkRunner(int threadCount, std::function<bool(double)> progress, const std::atomic<bool>* cancel)
    : m_progress(std::move(progress)), m_cancel(cancel) {
    int workers = threadCount;
    if (workers <= 0) {
        // This may be 0 when the count is unknown; the clamp then gives one worker.
        workers = static_cast<int>(std::thread::hardware_concurrency());
    }
    m_workers = std::clamp(workers, 1, kMaxWorkers);
}

bool ChunkRunner::Stopped() const {
    if (m_stopped.load(std::memory_order_relaxed)) {
        return true;
    }
    return m_cancel != nullptr && m_cancel->load(std::memory_order_relaxed);
}

bool ChunkRunner::Report(double fraction) {
    fraction = std::clamp(fraction, 0.0, 1.0);
    // With a map of 0.2 to 0.6, 0.5 becomes 0.4. The end is taken directly so that rounding cannot
    // miss it.
    fraction = fraction == 1.0 ? m_mapTo : m_mapFrom + (m_mapTo - m_mapFrom) * fraction;
    // Steps compute their shares of the bar each in their own way; rounding must not make the
    // bar go back.
    m_reported = std::max(m_reported, std::clamp(fraction, 0.0, 1.0));
    if (m_progress && !m_stopped.load(std::memory_order_relaxed) && !m_progress(m_reported)) {
        m_stopped.store(true, std::memory_order_relaxed);
    }
    return !Stopped();
}

bool ChunkRunner::Run(std::size_t chunkCount, double from, double to,
                      const std::function<void(std::size_t chunk, int worker)>& body) {
    if (Stopped()) {
        return false;
    }
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> completed{0};
    std::exception_ptr failure;
    std::mutex failureLock;

    const auto work = [&](int worker) {
        try {
            while (!Stopped()) {
                const std::size_t chunk = next.fetch_add(1, std::memory_order_relaxed);
                if (chunk >= chunkCount) {
                    break;
                }
                body(chunk, worker);
                const std::size_t done = completed.fetch_add(1, std::memory_order_relaxed) + 1;
                // Only the calling thread talks to the caller.
                if (worker == 0 && chunkCount > 0) {
                    Report(from + (to - from) * static_cast<double>(done) / static_cast<double>(chunkCount));
                }
            }
        } catch (...) {
            // An exception leaving a helper thread would terminate the process, so the first is
            // kept for the caller.
            const std::lock_guard<std::mutex> lock(failureLock);
            if (!failure) {
                failure = std::current_exception();
            }
            m_stopped.store(true, std::memory_order_relaxed);
        }
    };

    // The caller is one of the workers: 8 workers and 3 chunks need 2 helpers. No chunks gives -1,
    // hence the max below.
    const int helpers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(m_workers), chunkCount)) - 1;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(std::max(helpers, 0)));
    for (int worker = 1; worker <= helpers; ++worker) {
        try {
            threads.emplace_back(work, worker);
        } catch (const std::system_error&) {
            break;  // the threads already started and this one share the chunks between them
        }
    }
    work(0);
    for (std::thread& thread : threads) {
        // The helpers use this function's locals by reference, so they must end before it does;
        // afterwards failure can be read without the lock.
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (Stopped()) {
        return false;
    }
    // The callback can still refuse here, making the result false though every chunk ran.
    return Report(to);
}

}  // namespace qvx::fit
