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

void ComposePool::call(const std::function<void(size_t)>& job, size_t i) {
    job(i);
    done_[i].store(true, std::memory_order_release);
}

bool ComposePool::claim(uint64_t generation, size_t count, size_t& i) {
    uint64_t now = next_.load(std::memory_order_relaxed);
    for (;;) {
        if (now >> 32 != (generation & 0xFFFFFFFFu) || (now & 0xFFFFFFFFu) >= count) return false;
        if (next_.compare_exchange_weak(now, now + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
            i = size_t(now & 0xFFFFFFFFu);
            return true;
        }
    }
}

void ComposePool::work() {
    uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        start_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        // What the jobs of this generation are; once a claim succeeds, the caller is still
        // waiting for that job, so they stay valid while it runs.
        const std::function<void(size_t)>* job = job_;
        const size_t count = count_;
        lock.unlock();
        for (size_t i = 0; claim(seen, count, i);) call(*job, i);
        lock.lock();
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
        ++generation_;
        // Claims of this generation start at job 0; a worker that wakes late for an earlier
        // one finds its generation gone and claims nothing.
        next_.store((generation_ & 0xFFFFFFFFu) << 32, std::memory_order_release);
    }
    start_.notify_all();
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
    const uint64_t generation = generation_;
    size_t handed = 0;
    while (handed < count) {
        size_t end = handed;
        while (end < count && done_[end].load(std::memory_order_acquire)) ++end;
        if (end > handed && (end == count || end - handed >= batch)) {
            ready(handed, end);
            handed = end;
        } else if (size_t i = 0; claim(generation, count, i)) {
            call(job, i);
        } else {
            // The next job in order is still running on a worker, for some microseconds.
            std::this_thread::yield();
        }
    }
    // Every job has returned: the workers that took none (woken late, on a loaded machine)
    // are not waited for; the frame goes on without them.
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
