/*
 * Implements the reader and writer threads that transports share. A reader loops on
 * `read_for_reader`, which waits in `wait_for_source` on the close wake, the answer queue and the
 * attempt's data budget before each read, and posts every chunk as Data. A writer drains a byte
 * channel into its sink, then reports each written buffer to the answer counts and hands it to the
 * pool. All threads are detached, and a refused thread start ends the program.
 */
#include "connection/io_threads.hpp"

#include "base/thread.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick::connection {

// A refused start is caught as std::system_error, and the refusal text goes to stderr before the
// abort.
void spawn_or_abort(const char* name, const char* refusal, std::function<void()> body) {
    try {
        base::spawn_detached(name, std::move(body));
    } catch (const std::system_error&) {
        std::fprintf(stderr, "%s\n", refusal);
        std::abort();
    }
}

WaitResult wait_for_source(int fd, short events, const WakeFd* close_wake, const DataBudget* budget,
                           const WriteQueue* queue) {
    const int wake_fd = close_wake ? close_wake->fd() : -1;
    while (true) {
        // The answer bound is checked before the data budget. While the queue is full, `fd` is
        // polled only for POLLRDHUP, so no read happens until the writer has written answers or
        // the tab closes.
        if (queue && !queue->has_room()) {
            pollfd fds[3] = {{wake_fd, POLLIN, 0}, {queue->room_wake().fd(), POLLIN, 0}, {fd, POLLRDHUP, 0}};
            if (poll(fds, 3, -1) < 0) {
                if (errno == EINTR) continue;
                return {WaitOutcome::Failed, 0};
            }
            if (fds[0].revents) return {WaitOutcome::Closed, 0};
            // After draining, the loop checks the count again rather than trusting the wake,
            // because other answers may have been queued in the meantime.
            if (fds[1].revents) queue->room_wake().drain();
            // A host that went away is still noticed: the read then reports the end.
            if (fds[2].revents) return {WaitOutcome::Ready, static_cast<short>(fds[2].revents | POLLIN)};
            continue;
        }
        // With the budget spent, `fd` is left out of the poll entirely, so unread bytes stay with
        // the host's flow control until the tab destroys enough Data events.
        if (budget && !budget->has_room()) {
            pollfd fds[2] = {{wake_fd, POLLIN, 0}, {budget->room_wake().fd(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return {WaitOutcome::Failed, 0};
            }
            if (fds[0].revents) return {WaitOutcome::Closed, 0};
            if (fds[1].revents) budget->room_wake().drain();
            continue;
        }
        pollfd fds[2] = {{wake_fd, POLLIN, 0}, {fd, events, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return {WaitOutcome::Failed, 0};
        }
        if (fds[0].revents) return {WaitOutcome::Closed, 0};
        // Any revents counts as ready, including POLLERR and POLLHUP, which are reported even
        // though they were not asked for.
        if (fds[1].revents) return {WaitOutcome::Ready, fds[1].revents};
    }
}

std::optional<std::size_t> read_for_reader(int fd, std::span<std::uint8_t> buffer, const WakeFd* close_wake,
                                           const DataBudget* budget, const WriteQueue* queue) {
    while (true) {
        auto waited = wait_for_source(fd, POLLIN, close_wake, budget, queue);
        if (waited.outcome == WaitOutcome::Closed) return std::nullopt;
        // A failed poll is returned as a zero count, so the reader posts Disconnected just as it
        // does at end of stream.
        if (waited.outcome == WaitOutcome::Failed) return 0;
        ssize_t n;
        do {
            n = ::read(fd, buffer.data(), buffer.size());
        } while (n < 0 && errno == EINTR);
        // A non-blocking source can report readiness and then have nothing to read; the wait is
        // simply repeated.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return n < 0 ? 0 : static_cast<std::size_t>(n);
    }
}

void run_connection_reader(UniqueFd source, EventSender events, std::shared_ptr<WakeFd> close_wake,
                           std::shared_ptr<WriteQueue> queue) {
    Bytes buffer(kReadChunk);
    // The loop ends without any event when the close wake fires (nullopt), and it posts
    // Disconnected once on a zero count.
    while (auto n = read_for_reader(source.get(), buffer, close_wake.get(), events.budget().get(), queue.get())) {
        if (*n == 0) {
            events.send(Disconnected{"Disconnected"});
            return;
        }
        // Only the `n` bytes read are copied out, so one fixed buffer serves every read; a false
        // send means the receiver is gone, and the thread ends.
        if (!events.send_data(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n)))) return;
    }
}

void spawn_connection_reader(UniqueFd source, EventSender events, std::shared_ptr<WakeFd> close_wake,
                             std::shared_ptr<WriteQueue> queue) {
    // The descriptor goes behind a shared pointer so that the lambda stays copyable for
    // std::function.
    auto shared_source = std::make_shared<UniqueFd>(std::move(source));
    spawn_or_abort("connection-reader", "start reader thread",
                   [shared_source, events = std::move(events), close_wake = std::move(close_wake),
                    queue = std::move(queue)]() mutable {
                       run_connection_reader(std::move(*shared_source), std::move(events), std::move(close_wake),
                                             std::move(queue));
                   });
}

int write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    // Starts by treating `fd` as a socket: MSG_NOSIGNAL turns a closed peer into an EPIPE error
    // instead of SIGPIPE. On ENOTSOCK (a pseudo-terminal or serial line) the call switches to
    // plain write for the rest of its bytes.
    bool socket = true;
    while (done < bytes.size()) {
        ssize_t n = socket ? ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL)
                           : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOTSOCK && socket) {
                socket = false;
                continue;
            }
            // A full non-blocking sink is waited on for writability, and the same bytes are
            // written again.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                pollfd out{fd, POLLOUT, 0};
                poll(&out, 1, -1);
                continue;
            }
            return errno;
        }
        // -1 cannot be mistaken for an error number, since every errno value is positive.
        if (n == 0) return -1;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

void run_connection_writer(base::Receiver<Bytes> queue, UniqueFd sink, std::shared_ptr<BufferPool> pool,
                           std::shared_ptr<WriteQueue> counts) {
    while (auto bytes = queue.recv()) {
        // On a failed write the thread ends and its receiver goes with it, so any later send on
        // the handle's writer fails.
        if (write_all(sink.get(), *bytes) != 0) return;
        // The size is reported before the buffer is moved into the pool, which leaves `bytes`
        // empty.
        if (counts) counts->written(bytes->size());
        if (pool) pool->give_back(std::move(*bytes));
    }
}

base::Sender<Bytes> spawn_connection_writer(UniqueFd sink, std::shared_ptr<BufferPool> pool,
                                            std::shared_ptr<WriteQueue> counts) {
    auto [sender, receiver] = base::channel<Bytes>();
    // The receiver and sink go into one shared pair so the lambda stays copyable for
    // std::function.
    auto state = std::make_shared<std::pair<base::Receiver<Bytes>, UniqueFd>>(std::move(receiver), std::move(sink));
    spawn_or_abort("connection-writer", "start writer thread",
                   [state, pool = std::move(pool), counts = std::move(counts)]() mutable {
                       run_connection_writer(std::move(state->first), std::move(state->second), std::move(pool),
                                             std::move(counts));
                   });
    return sender;
}

}  // namespace tarnwick::connection
