// Runs the fitted-palette encoder's work in fixed chunks on a few threads, with progress reports
// and cancellation. The chunks are the same whatever the thread count, and results that are
// not plain integer sums are kept per chunk and combined in chunk order, so the outcome never
// depends on which thread ran which chunk.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace qvx::fit {

class ChunkRunner {
public:
    // threadCount 0 means the processor's hardware concurrency. progress may be empty, cancel
    // null.
    ChunkRunner(int threadCount, std::function<bool(double)> progress, const std::atomic<bool>* cancel);

    int WorkerCount() const { return m_workers; }

    // Calls body(chunk, worker) once for every chunk in [0, chunkCount), with worker in
    // [0, WorkerCount()), and reports progress from `from` towards `to` as chunks complete.
    // Returns false when the work was cancelled, in which case some chunks may not have run.
    // An exception thrown by body is rethrown here after every thread has stopped.
    bool Run(std::size_t chunkCount, double from, double to,
             const std::function<void(std::size_t chunk, int worker)>& body);

    // Reports progress from the calling thread; returns false once the work is cancelled.
    bool Report(double fraction);

    // From now on a fraction f given to Report or Run is reported as from + (to - from) * f, so
    // that work that reports from 0 to 1 in its own terms fills one part of the bar.
    void MapProgress(double from, double to) {
        m_mapFrom = from;
        m_mapTo = to;
    }

    bool Stopped() const;

private:
    int m_workers = 1;
    std::function<bool(double)> m_progress;
    const std::atomic<bool>* m_cancel = nullptr;
    std::atomic<bool> m_stopped{false};
    double m_mapFrom = 0.0;
    double m_mapTo = 1.0;
    double m_reported = 0.0;  // the last fraction reported
};

}  // namespace qvx::fit
