#include "ui/terminal_view_compose_pool.hpp"

#include "base/thread.hpp"

#include <algorithm>

namespace tarnwick::ui {

ComposePool::ComposePool(unsigned workers) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i)
        threads_.push_back(base::spawn_named("compose-" + std::to_string(i + 1), [this] { work(); }));
}

ComposePool::~ComposePool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
}

void ComposePool::call(size_t i) {
    (*job_)(i);
    done_[i].store(true, std::memory_order_release);
}

void ComposePool::take_jobs() {
    for (size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) call(i);
}

void ComposePool::work() {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        lock.unlock();
        take_jobs();
        lock.lock();
        if (--busy_ == 0) finished_.notify_one();
    }
}

void ComposePool::start(size_t count, const std::function<void(size_t)>& job) {
    if (done_size_ < count) {
        done_.reset(new std::atomic<bool>[count]);
        done_size_ = count;
    }
    for (size_t i = 0; i < count; ++i) done_[i].store(false, std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        count_ = count;
        next_.store(0);
        busy_ = unsigned(threads_.size());
        ++generation_;
    }
    start_.notify_all();
}

void ComposePool::wait_for_workers() {
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
}

void ComposePool::run(size_t count, const std::function<void(size_t)>& job) {
    run_ordered(count, job, count, [](size_t, size_t) {});
}

void ComposePool::run_ordered(size_t count, const std::function<void(size_t)>& job, size_t batch,
                              const std::function<void(size_t, size_t)>& ready) {
    if (count == 0) return;
    // One job is not worth waking anyone for.
    if (threads_.empty() || count == 1) {
        for (size_t i = 0; i < count; ++i) job(i);
        ready(0, count);
        return;
    }
    batch = std::max<size_t>(batch, 1);
    start(count, job);
    size_t handed = 0;
    while (handed < count) {
        size_t end = handed;
        while (end < count && done_[end].load(std::memory_order_acquire)) ++end;
        if (end > handed && (end == count || end - handed >= batch)) {
            ready(handed, end);
            handed = end;
        } else if (const size_t i = next_.fetch_add(1); i < count) {
            call(i);
        } else {
            // The next job in order is still running on a worker, for some microseconds.
            std::this_thread::yield();
        }
    }
    wait_for_workers();
}

std::shared_ptr<ComposePool> shared_compose_pool() {
    static std::mutex mutex;
    static std::weak_ptr<ComposePool> shared;
    std::lock_guard lock(mutex);
    if (auto pool = shared.lock()) return pool;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    auto pool = std::make_shared<ComposePool>(std::clamp(cores / 2, 1u, 4u) - 1);
    shared = pool;
    return pool;
}

}  // namespace tarnwick::ui
