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
    unsigned workers() const { return unsigned(threads_.size()); }

private:
    void work();
    void take_jobs();

    std::mutex mutex_;
    std::condition_variable start_, finished_;
    std::vector<std::thread> threads_;
    const std::function<void(size_t)>* job_ = nullptr;
    size_t count_ = 0;
    std::atomic<size_t> next_{0};
    uint64_t generation_ = 0;
    unsigned busy_ = 0;  // workers still inside the current generation
    bool stopping_ = false;
};

// The pool all windows share, made at the first call after none was left: a handful of threads
// (half the cores, at most four with the caller) that stop when the last holder lets go.
std::shared_ptr<ComposePool> shared_compose_pool();

}  // namespace tarnwick::ui
