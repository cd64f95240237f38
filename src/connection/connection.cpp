/*
 * Owns one open connection and the paths that write to it, resize it and close it. A
 * ConnectionHandle holds one connection kind (pty, socket, serial line or SSH engine), optional
 * telnet or rlogin state, a writer channel and an optional WriteQueue. Writes are telnet-escaped
 * when needed and routed through send_to_host. close_connection runs its work once per handle,
 * guarded by `closed`, and both the destructor and move assignment call it. DataBudget and
 * DataCredit count data bytes in flight, and WriteQueue counts answer bytes not yet written, each
 * signalling a wake when its count drops below its limit.
 */
#include "connection/connection.hpp"

#include "connection/rlogin.hpp"
#include "connection/serial_line.hpp"
#include "connection/telnet.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <termios.h>
#include <thread>

namespace tarnwick::connection {

// The moved-from handle is marked closed so its destructor's close_connection does nothing.
ConnectionHandle::ConnectionHandle(ConnectionHandle&& other) noexcept
    : writer(std::move(other.writer)),
      kind(std::move(other.kind)),
      telnet(std::move(other.telnet)),
      rlogin(std::move(other.rlogin)),
      raw_cr(other.raw_cr),
      closed(other.closed),
      close_wake(std::move(other.close_wake)),
      buffers(std::move(other.buffers)),
      queue(std::move(other.queue)) {
    // What was moved from holds nothing to close.
    other.closed = true;
}

ConnectionHandle& ConnectionHandle::operator=(ConnectionHandle&& other) noexcept {
    if (this == &other) return *this;
    // The current connection is closed first; otherwise it would be overwritten without its close
    // steps.
    close_connection(*this);
    writer = std::move(other.writer);
    kind = std::move(other.kind);
    telnet = std::move(other.telnet);
    rlogin = std::move(other.rlogin);
    raw_cr = other.raw_cr;
    closed = other.closed;
    close_wake = std::move(other.close_wake);
    buffers = std::move(other.buffers);
    queue = std::move(other.queue);
    other.closed = true;
    return *this;
}

ConnectionHandle::~ConnectionHandle() { close_connection(*this); }

// An empty pool returns an empty Bytes with no reserved capacity.
Bytes BufferPool::take() {
    std::lock_guard lock(mutex_);
    if (kept_.empty()) return {};
    Bytes bytes = std::move(kept_.back());
    kept_.pop_back();
    return bytes;
}

void BufferPool::give_back(Bytes bytes) {
    // Buffers smaller than kSmallest are dropped. Kept buffers are cleared but keep their
    // capacity, and at most kKept are held, any more being freed.
    if (bytes.capacity() < kSmallest) return;
    bytes.clear();
    std::lock_guard lock(mutex_);
    if (kept_.size() < kKept) kept_.push_back(std::move(bytes));
}

DataCredit& DataCredit::operator=(DataCredit&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::move(other.budget_);
        // The moved-from credit is left with zero bytes, so releasing it later gives nothing back
        // twice.
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void DataCredit::release() {
    if (budget_) budget_->give_back(bytes_);
    budget_.reset();
    bytes_ = 0;
}

void DataBudget::give_back(std::size_t bytes) {
    std::size_t before = in_flight_.fetch_sub(bytes);
    // fetch_sub returns the old count, so a wake fires only on crossing below the limit. With a
    // limit of 64, 70 minus 10 signals; 60 minus 10 does not.
    if (before >= limit_ && before - bytes < limit_) room_wake_.signal();
}

bool EventSender::send_data(Bytes bytes) const {
    // With no budget, the data travels with an empty credit.
    DataCredit credit;
    if (budget_) {
        budget_->take(bytes.size());
        credit = DataCredit(budget_, bytes.size());
    }
    return sender_.send(Data{std::move(bytes), std::move(credit)});
}

bool WriteQueue::send(const base::Sender<Bytes>& writer, Bytes bytes, bool answer) {
    const std::size_t size = bytes.size();
    std::lock_guard lock(mutex_);
    // The lock spans the send so that queued_ offsets follow channel order. A failed send leaves
    // every count unchanged.
    if (!writer.send(std::move(bytes))) return false;
    queued_ += size;
    if (answer && size != 0) {
        // Records the answer's cumulative end offset: with 100 bytes queued, a 20-byte answer ends
        // at 120.
        answer_ends_.emplace_back(queued_, size);
        answers_.fetch_add(size);
    }
    return true;
}

void WriteQueue::written(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    written_ += bytes;
    const std::size_t before = answers_.load();
    std::size_t released = 0;
    // An answer is released once written_ reaches its end offset, so the entry (120, 20) frees 20
    // bytes when written_ is at least 120.
    while (!answer_ends_.empty() && answer_ends_.front().first <= written_) {
        released += answer_ends_.front().second;
        answer_ends_.pop_front();
    }
    if (released == 0) return;
    answers_.fetch_sub(released);
    // Uses the same crossing rule as DataBudget::give_back.
    if (before >= limit_ && before - released < limit_) room_wake_.signal();
}

bool send_to_host(const base::Sender<Bytes>& writer, WriteQueue* queue, Bytes bytes, bool answer) {
    if (queue) return queue->send(writer, std::move(bytes), answer);
    return writer.send(std::move(bytes));
}

namespace {

void write_escaped(ConnectionHandle& handle, Bytes bytes, bool answer) {
    // IAC bytes are escaped before queueing, so the queue counts the escaped size.
    if (handle.telnet) bytes = telnet_escape_iac(bytes);
    send_to_host(handle.writer, handle.queue.get(), std::move(bytes), answer);
}

}  // namespace

void write_connection(ConnectionHandle& handle, Bytes bytes) { write_escaped(handle, std::move(bytes), false); }

void write_connection_answer(ConnectionHandle& handle, Bytes bytes) { write_escaped(handle, std::move(bytes), true); }

void write_connection_text(ConnectionHandle& handle, Bytes bytes) {
    if (!handle.telnet) {
        write_connection(handle, std::move(bytes));
        return;
    }
    bool binary = false;
    {
        std::lock_guard lock(handle.telnet->mutex);
        // The Binary option state is read under the telnet mutex because the telnet state is
        // shared through that lock.
        binary = handle.telnet->state.local_enabled[static_cast<std::size_t>(TelnetOption::Binary)];
    }
    // The escape flag is set when Binary is enabled locally or the handle has raw_cr.
    send_to_host(handle.writer, handle.queue.get(), telnet_escape_text(bytes, binary || handle.raw_cr), false);
}

void resize_connection(ConnectionHandle& handle, std::uint16_t columns, std::uint16_t rows) {
    if (auto* pty = std::get_if<ConnectionKind::Pty>(&handle.kind.value)) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        if (pty->master.valid()) ioctl(pty->master.get(), TIOCSWINSZ, &size);
        return;
    }
    if (auto* ssh = std::get_if<ConnectionKind::SshEngine>(&handle.kind.value)) {
        ssh->control.send(SshControl{SshControl::Resize{columns, rows}});
        return;
    }
    // The size is stored even when NAWS is off, and the message goes out through the writer and
    // queue held in the telnet state.
    if (handle.telnet) {
        std::lock_guard lock(handle.telnet->mutex);
        auto& state = handle.telnet->state;
        state.width = columns;
        state.height = rows;
        if (state.local_enabled[static_cast<std::size_t>(TelnetOption::Naws)])
            send_to_host(state.writer, state.queue.get(), telnet_naws_message(columns, rows), false);
        return;
    }
    if (handle.rlogin) {
        // The size is stored whether or not the server has asked for window sizes; a message is
        // sent only once it has.
        handle.rlogin->store(columns, rows);
        if (handle.rlogin->requested.load())
            send_to_host(handle.writer, handle.queue.get(), rlogin_window_message(columns, rows), false);
    }
}

std::expected<void, std::string> send_break(ConnectionHandle& handle, std::uint32_t break_ms) {
    auto* serial = std::get_if<ConnectionKind::Serial>(&handle.kind.value);
    if (!serial) return std::unexpected(std::string("Break can only be sent on serial sessions."));
    return send_serial_break(serial->fd.get(), break_ms, handle.close_wake);
}

std::optional<std::string> child_exit_status(ConnectionHandle& handle) {
    auto* pty = std::get_if<ConnectionKind::Pty>(&handle.kind.value);
    if (!pty || !pty->child) return std::nullopt;
    auto status = pty->child->try_wait();
    // No status, a child still running and exit status 0 all give none, while 2 gives "exit status
    // 2".
    if (!status || !*status || **status == 0) return std::nullopt;
    return "exit status " + std::to_string(**status);
}

void close_connection(ConnectionHandle& handle) {
    // A second call does nothing, so close runs its work at most once per handle.
    if (handle.closed) return;
    handle.closed = true;
    if (handle.close_wake) handle.close_wake->signal();
    std::visit(
        [](auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ConnectionKind::Pty>) {
                if (!kind.child) return;
                try {
                    // The child is reaped on a detached thread so closing does not wait for it,
                    // and it is killed only if it has not already ended.
                    std::thread([child = std::move(kind.child)] {
                        auto ended = child->try_wait();
                        if (!ended || !*ended) child->kill();
                        child->wait();
                    }).detach();
                } catch (const std::system_error&) {
                    std::fprintf(stderr, "failed to spawn thread\n");
                    // Failing to start the reaping thread ends the process.
                    std::abort();
                }
            } else if constexpr (std::is_same_v<Kind, ConnectionKind::Socket>) {
                // shutdown stops both directions; the descriptor itself stays owned by `fd`.
                if (kind.fd.valid()) shutdown(kind.fd.get(), SHUT_RDWR);
            } else if constexpr (std::is_same_v<Kind, ConnectionKind::Serial>) {
                if (kind.fd.valid()) flush_serial_line(kind.fd.get());
            } else if constexpr (std::is_same_v<Kind, ConnectionKind::SshEngine>) {
                kind.control.send(SshControl{SshControl::Close{}});
            }
        },
        handle.kind.value);
    // The serial writer holds a duplicate of the line (and so DTR up) until its queue ends.
    if (std::holds_alternative<ConnectionKind::Serial>(handle.kind.value)) handle.writer.reset();
}

}  // namespace tarnwick::connection
