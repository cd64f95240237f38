// The generic reader and writer threads that most transports use, and the wait that every
// reader shares: its source, the handle's close wake and the attempt's in-flight budget.
#pragma once

#include "connection/connection.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace tarnwick::connection {

inline constexpr std::size_t kReadChunk = 16384;

enum class WaitOutcome { Ready, Closed, Failed };

struct WaitResult {
    WaitOutcome outcome = WaitOutcome::Failed;
    short revents = 0;
};

// Waits until `fd` reports any of `events` (or an error or hang-up). While the budget is
// spent it does not look at `fd` at all, so the host is held back by flow control; while the
// writer queue holds its bound of answers it watches `fd` only for errors and hang-up, so a
// host that reads nothing gets nothing more read either. A signalled close wake gives Closed;
// interrupted waits are repeated.
WaitResult wait_for_source(int fd, short events, const WakeFd* close_wake, const DataBudget* budget,
                           const WriteQueue* queue = nullptr);

// One read of a reader thread: waits as above, then reads into `buffer`, repeating
// interrupted reads. The count read; 0 at end of stream or on an error; nullopt when the
// close wake fired (the reader then ends without an event).
std::optional<std::size_t> read_for_reader(int fd, std::span<std::uint8_t> buffer, const WakeFd* close_wake,
                                           const DataBudget* budget, const WriteQueue* queue = nullptr);

// Reads up to 16384 bytes at a time and posts each read as Data; end of stream or an error
// posts Disconnected "Disconnected"; a close wake ends it silently; a lost receiver ends it
// at once. Thread "connection-reader".
void run_connection_reader(UniqueFd source, EventSender events, std::shared_ptr<WakeFd> close_wake,
                           std::shared_ptr<WriteQueue> queue = {});
void spawn_connection_reader(UniqueFd source, EventSender events, std::shared_ptr<WakeFd> close_wake,
                             std::shared_ptr<WriteQueue> queue = {});

// Writes every buffer queued on the returned sender, whole, until every sender is gone or a
// write fails (silently: the reader reports the loss); written buffers go back to `pool` when
// there is one, and each written buffer is reported to `counts` when there is one. Thread
// "connection-writer".
void run_connection_writer(base::Receiver<Bytes> queue, UniqueFd sink, std::shared_ptr<BufferPool> pool = {},
                           std::shared_ptr<WriteQueue> counts = {});
base::Sender<Bytes> spawn_connection_writer(UniqueFd sink, std::shared_ptr<BufferPool> pool = {},
                                            std::shared_ptr<WriteQueue> counts = {});

// Writes all of `bytes`: partial writes continue, interrupted ones are retried, and a broken
// socket raises no signal. 0, the error number, or -1 when nothing more was accepted.
int write_all(int fd, std::span<const std::uint8_t> bytes);

// Starts a detached named thread; when the system refuses, the program stops with `refusal`.
void spawn_or_abort(const char* name, const char* refusal, std::function<void()> body);

}  // namespace tarnwick::connection
