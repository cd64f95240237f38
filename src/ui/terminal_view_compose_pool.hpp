// A few named threads that compose the changed rows of the terminal grid side by side with the
// drawing thread. Each row writes only its own band of pixels and reads only data prepared
// before the rows are handed out, so the rows need no lock; the drawing thread takes rows too
// and returns once all are done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwick::ui {

class ComposePool {
public:
    // `workers` threads besides the caller of `run` (0: everything runs on the caller).
    explicit ComposePool(unsigned workers);
    ~ComposePool();  // joins the workers
    ComposePool(const ComposePool&) = delete;
    ComposePool& operator=(const ComposePool&) = delete;

    // Calls `job(i)` once for each i in [0, count), on the workers and the calling thread, and
    // returns when every call has returned. Called from one thread at a time.
    void run(size_t count, const std::function<void(size_t)>& job);
    // As `run`, and hands the caller the finished jobs in order while the others still run:
    // `ready(first, end)` is called on the calling thread for runs [first, end) of jobs that
    // have returned, each job in exactly one run, the runs in order (at least `batch` jobs
    // each, but for the last). The caller goes on with jobs of its own between runs.
    void run_ordered(size_t count, const std::function<void(size_t)>& job, size_t batch,
                     const std::function<void(size_t, size_t)>& ready);
    unsigned workers() const { return unsigned(threads_.size()); }

private:
    void work();
    void start(size_t count, const std::function<void(size_t)>& job);
    // Takes the next job of `generation` into `i`; false once they are all taken or another
    // generation began.
    bool claim(uint64_t generation, size_t count, size_t& i);
    void call(const std::function<void(size_t)>& job, size_t i);

    std::mutex mutex_;
    std::condition_variable start_;
    std::vector<std::thread> threads_;
    const std::function<void(size_t)>* job_ = nullptr;
    size_t count_ = 0;
    // The generation (high half) and the next job to take (low half).
    std::atomic<uint64_t> next_{0};
    std::unique_ptr<std::atomic<bool>[]> done_;  // per job: returned
    size_t done_size_ = 0;
    uint64_t generation_ = 0;
    bool stopping_ = false;
};

// The pool all windows share, made at the first call after none was left: a handful of threads
// (half the cores, at most four with the caller) that stop when the last holder lets go.
std::shared_ptr<ComposePool> shared_compose_pool();

}  // namespace tarnwick::ui
