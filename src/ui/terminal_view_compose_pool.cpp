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

void ComposePool::take_jobs() {
    for (size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) (*job_)(i);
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

void ComposePool::run(size_t count, const std::function<void(size_t)>& job) {
    if (count == 0) return;
    // One row is not worth waking anyone for.
    if (threads_.empty() || count == 1) {
        for (size_t i = 0; i < count; ++i) job(i);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        job_ = &job;
        count_ = count;
        next_.store(0);
        busy_ = unsigned(threads_.size());
        ++generation_;
    }
    start_.notify_all();
    take_jobs();
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
    job_ = nullptr;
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
