// Channels between threads: many senders, one receiver. Unbounded, or bounded with a
// non-blocking try_send (a capacity-1 channel is the "wake" channel: a full one already
// holds a wake-up, so dropping the new one loses nothing).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarnwick::base {

namespace detail {
// State shared by every Sender and the Receiver of one channel, read and written only under
// `mutex`. `senders` counts the attached senders; when it reaches zero, receive waits end. When
// `receiver_alive` is false, senders give up.
template <class T>
struct ChannelState {
    std::mutex mutex;
    // readable is signalled on a push or when the last sender leaves; writable is signalled on a
    // pop or when the receiver closes.
    std::condition_variable readable;
    std::condition_variable writable;
    std::deque<T> queue;
    std::size_t capacity = 0;  // 0: unbounded
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

enum class TrySendResult { Sent, Full, Disconnected };
enum class RecvStatus { Value, Timeout, Disconnected };

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    // Each sender that holds state counts itself once; a moved-from sender holds none, so a move
    // leaves the count unchanged.
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }
    Sender(const Sender& other) : state_(other.state_) { attach(); }
    Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
    // The by-value parameter does the counting through its copy or move, and its destructor
    // releases whatever this sender held before the swap.
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { reset(); }

    // Blocks while a bounded channel is full. False when the receiver is gone.
    bool send(T value) const {
        if (!state_) return false;
        std::unique_lock lock(state_->mutex);
        // Unbounded channels never wait; a closed receiver also ends the wait, so the sender
        // reports failure instead of blocking forever.
        state_->writable.wait(lock, [&] {
            return !state_->receiver_alive || state_->capacity == 0 || state_->queue.size() < state_->capacity;
        });
        if (!state_->receiver_alive) return false;
        state_->queue.push_back(std::move(value));
        state_->readable.notify_one();
        return true;
    }

    // Never blocks.
    TrySendResult try_send(T value) const {
        if (!state_) return TrySendResult::Disconnected;
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) return TrySendResult::Disconnected;
        // Example: capacity 1 with one value already queued returns Full, and `value` is dropped.
        if (state_->capacity != 0 && state_->queue.size() >= state_->capacity) return TrySendResult::Full;
        state_->queue.push_back(std::move(value));
        state_->readable.notify_one();
        return TrySendResult::Sent;
    }

    bool receiver_alive() const {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        return state_->receiver_alive;
    }

    explicit operator bool() const { return static_cast<bool>(state_); }

    void reset() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            // The last sender wakes every waiting receive so it can see that the channel has no
            // senders left.
            if (--state_->senders == 0) state_->readable.notify_all();
        }
        state_.reset();
    }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    // The receiver is not counted; its presence is the receiver_alive flag, which close() clears.
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            // Closing the old channel first tells its senders this end is gone before the new
            // state is taken.
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // Blocks until a value arrives; nullopt once the queue is empty and every sender is gone.
    std::optional<T> recv() {
        if (!state_) return std::nullopt;
        std::unique_lock lock(state_->mutex);
        // Wakes on a value or when no senders remain; values still queued are delivered one per
        // call after the senders leave.
        state_->readable.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
        return pop_locked();
    }

    std::optional<T> try_recv() {
        if (!state_) return std::nullopt;
        std::lock_guard lock(state_->mutex);
        return pop_locked();
    }

    // Waits until the deadline. `status` tells a timeout from a closed channel.
    std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline, RecvStatus* status = nullptr) {
        if (!state_) {
            if (status) *status = RecvStatus::Disconnected;
            return std::nullopt;
        }
        std::unique_lock lock(state_->mutex);
        // If the deadline passes first, pop_locked finds the queue empty and returns nullopt.
        state_->readable.wait_until(lock, deadline, [&] { return !state_->queue.empty() || state_->senders == 0; });
        auto value = pop_locked();
        if (status) {
            if (value) *status = RecvStatus::Value;
            else *status = state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
        }
        return value;
    }

    template <class Rep, class Period>
    std::optional<T> recv_for(std::chrono::duration<Rep, Period> timeout, RecvStatus* status = nullptr) {
        // Converted to an absolute steady_clock deadline, so spurious wakeups never extend the
        // total wait.
        return recv_until(std::chrono::steady_clock::now() + timeout, status);
    }

    // True when every sender is gone (values may still be queued).
    bool senders_gone() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0;
    }

    bool disconnected() const {
        if (!state_) return true;
        std::lock_guard lock(state_->mutex);
        return state_->senders == 0 && state_->queue.empty();
    }

    explicit operator bool() const { return static_cast<bool>(state_); }

    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            // Queued values are destroyed, and senders blocked on a full channel wake and return
            // false.
            state_->queue.clear();
            state_->writable.notify_all();
        }
        state_.reset();
    }

private:
    std::optional<T> pop_locked() {
        if (state_->queue.empty()) return std::nullopt;
        std::optional<T> value(std::in_place, std::move(state_->queue.front()));
        state_->queue.pop_front();
        // Frees one slot, waking one sender blocked on a full bounded channel.
        state_->writable.notify_one();
        return value;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

// capacity 0 makes an unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity = 0) {
    auto state = std::make_shared<detail::ChannelState<T>>();
    state->capacity = capacity;
    // Both ends share one state; the Sender constructor sets the count of senders to 1.
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tarnwick::base
