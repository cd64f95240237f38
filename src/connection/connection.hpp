// What a connect attempt hands a tab: the handle it writes, resizes and closes through, and
// the events it reports. The tab never blocks on the network: reading happens on reader
// threads, writing on a writer thread, and closing only signals.
#pragma once

#include "base/channel.hpp"
#include "config/session_profile.hpp"
#include "connection/fd.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::connection {

using Bytes = std::vector<std::uint8_t>;

// What a tab hands to `start_connection`.
struct ConnectRequest {
    config::SessionProfile profile;
    std::string client_user;  // may hold a stored password: never log it
    std::string server_user;
    std::uint16_t columns = 80;
    std::uint16_t rows = 24;
};

// A message to the SSH session thread.
struct SshControl {
    struct Resize {
        std::uint16_t columns = 0;
        std::uint16_t rows = 0;
    };
    struct Close {};
    std::variant<Resize, Close> message;
};

// A pseudo-terminal child as the handle sees it; the pseudo-terminal code supplies it.
class PtyChild {
public:
    virtual ~PtyChild() = default;
    // Asks without waiting: nullopt while it runs, else the exit code the spawner reports
    // (non-zero for a signal). An error text when it cannot be asked.
    virtual std::expected<std::optional<int>, std::string> try_wait() = 0;
    virtual void kill() = 0;
    virtual void wait() = 0;
};

// The transport behind a handle. The nested structs live in this variant so that
// `ConnectionKind::SshEngine` stays apart from the setting `config::SshEngine`.
struct ConnectionKind {
    struct Pty {
        std::unique_ptr<PtyChild> child;  // absent once closed
        UniqueFd master;
    };
    struct Socket {
        UniqueFd fd;
    };
    struct Serial {
        UniqueFd fd;
    };
    struct SshEngine {
        base::Sender<SshControl> control;
    };
    std::variant<Pty, Socket, Serial, SshEngine> value;
};

struct SharedTelnetState;  // telnet.hpp
struct RloginWindow;       // rlogin.hpp

// At most this many bytes of answers (Telnet negotiation, device attributes, cursor reports)
// wait in a connection's writer queue for the host. Each answer is made for bytes the host
// sent, so a host that sends requests and reads nothing would otherwise grow the queue without
// end; at the bound the reader stops reading until the host has taken some of them.
inline constexpr std::size_t kQueuedAnswerLimit = 1u << 20;

// The bookkeeping of one writer queue: what was queued in order, and how much of it was
// answers not yet written. Every queued buffer goes through `send`, so that the order of the
// counts is the order of the queue; the writer thread reports each buffer it wrote.
class WriteQueue {
public:
    explicit WriteQueue(std::size_t answer_limit = kQueuedAnswerLimit) : limit_(answer_limit) {}
    // False when the writer is gone.
    bool send(const base::Sender<Bytes>& writer, Bytes bytes, bool answer);
    void written(std::size_t bytes);
    bool has_room() const { return answers_.load() < limit_; }
    std::size_t answers() const { return answers_.load(); }
    // Readable after answers dropped below the bound again.
    const WakeFd& room_wake() const { return room_wake_; }

private:
    std::mutex mutex_;
    std::uint64_t queued_ = 0;
    std::uint64_t written_ = 0;
    std::deque<std::pair<std::uint64_t, std::size_t>> answer_ends_;  // end offset, size
    std::atomic<std::size_t> answers_{0};
    std::size_t limit_;
    WakeFd room_wake_;
};

// Queues `bytes` on `writer`, through `queue` when there is one.
bool send_to_host(const base::Sender<Bytes>& writer, WriteQueue* queue, Bytes bytes, bool answer);

// Buffers a writer thread has written, handed back so that a sender of large writes (a paste,
// a share each poll) reuses their memory instead of taking fresh pages for every write. Only
// large ones are kept, and only a few.
class BufferPool {
public:
    static constexpr std::size_t kSmallest = 16 * 1024;
    static constexpr std::size_t kKept = 4;
    // An empty buffer, with the capacity of a kept one when there is one.
    Bytes take();
    void give_back(Bytes bytes);

private:
    std::mutex mutex_;
    std::vector<Bytes> kept_;
};

// One per connected tab, owned by the tab. Dropping it closes it, then releases its parts.
class ConnectionHandle {
public:
    ConnectionHandle() = default;
    ConnectionHandle(ConnectionHandle&& other) noexcept;
    ConnectionHandle& operator=(ConnectionHandle&& other) noexcept;
    ConnectionHandle(const ConnectionHandle&) = delete;
    ConnectionHandle& operator=(const ConnectionHandle&) = delete;
    ~ConnectionHandle();

    base::Sender<Bytes> writer;
    ConnectionKind kind;
    std::shared_ptr<SharedTelnetState> telnet;
    std::shared_ptr<RloginWindow> rlogin;
    bool raw_cr = true;
    bool closed = false;
    // Signalled by `close_connection`: readers polling it end at once, without an event.
    std::shared_ptr<WakeFd> close_wake;
    // Where the writer thread hands written buffers back; absent for a writer that does not.
    std::shared_ptr<BufferPool> buffers;
    // The writer queue's counts, for the transports whose reader holds back at the bound.
    std::shared_ptr<WriteQueue> queue;
};

// At most this many received bytes of one attempt wait in channels for the tab; a reader at
// the bound stops reading, so a fast host is slowed by flow control (the socket's, the
// pseudo-terminal's, the SSH window) instead of growing memory without end. Eight polls' worth
// of bytes keeps the tab fed, and it bounds how far the screen lags behind the host, so that
// after an interrupt the output stops soon.
inline constexpr std::size_t kDataInFlightLimit = 2u << 20;

class DataBudget;

// A share of the in-flight budget; returned when the Data event holding it is destroyed.
class DataCredit {
public:
    DataCredit() = default;
    DataCredit(std::shared_ptr<DataBudget> budget, std::size_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
    DataCredit(DataCredit&& other) noexcept
        : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
    DataCredit& operator=(DataCredit&& other) noexcept;
    DataCredit(const DataCredit&) = delete;
    DataCredit& operator=(const DataCredit&) = delete;
    ~DataCredit() { release(); }
    void release();

private:
    std::shared_ptr<DataBudget> budget_;
    std::size_t bytes_ = 0;
};

// The per-attempt count of received bytes not yet consumed by the tab.
class DataBudget {
public:
    explicit DataBudget(std::size_t limit = kDataInFlightLimit) : limit_(limit) {}
    bool has_room() const { return in_flight_.load() < limit_; }
    std::size_t in_flight() const { return in_flight_.load(); }
    // Readable after room came back; readers at the bound poll it (and drain it).
    const WakeFd& room_wake() const { return room_wake_; }
    void take(std::size_t bytes) { in_flight_.fetch_add(bytes); }
    void give_back(std::size_t bytes);

private:
    std::size_t limit_;
    std::atomic<std::size_t> in_flight_{0};
    WakeFd room_wake_;
};

// The events a connection reports to its tab.
struct Connected {
    ConnectionHandle handle;
};
// Posted by the built-in SSH engine once authenticated.
struct SessionReady {};
struct Data {
    Bytes bytes;
    DataCredit credit;
};
struct Disconnected {
    std::string text;
};
// Only the connection thread posts it, before a handle exists.
struct Failed {
    std::string text;
};
using ConnectionEvent = std::variant<Connected, SessionReady, Data, Disconnected, Failed>;

// What transport threads post on: the attempt's internal channel with its in-flight budget.
class EventSender {
public:
    EventSender() = default;
    EventSender(base::Sender<ConnectionEvent> sender, std::shared_ptr<DataBudget> budget)
        : sender_(std::move(sender)), budget_(std::move(budget)) {}
    // False when the receiver is gone.
    bool send(ConnectionEvent event) const { return sender_.send(std::move(event)); }
    // Posts Data carrying a credit for its size.
    bool send_data(Bytes bytes) const;
    const std::shared_ptr<DataBudget>& budget() const { return budget_; }
    void reset() {
        sender_.reset();
        budget_.reset();
    }

private:
    base::Sender<ConnectionEvent> sender_;
    std::shared_ptr<DataBudget> budget_;
};

// A transport: takes the request and the attempt's sender; a handle or one error sentence.
using TransportResult = std::expected<ConnectionHandle, std::string>;

// Handle operations. None blocks on the network.
// Take the bytes by value: a caller that hands them over (a paste share) saves the copy.
void write_connection(ConnectionHandle& handle, Bytes bytes);
void write_connection_text(ConnectionHandle& handle, Bytes bytes);
// What the terminal answers to the host's requests: sent like `write_connection`, and counted
// against the writer queue's bound for answers.
void write_connection_answer(ConnectionHandle& handle, Bytes bytes);
void resize_connection(ConnectionHandle& handle, std::uint16_t columns, std::uint16_t rows);
std::expected<void, std::string> send_break(ConnectionHandle& handle, std::uint32_t break_ms);
std::optional<std::string> child_exit_status(ConnectionHandle& handle);
void close_connection(ConnectionHandle& handle);

}  // namespace tarnwick::connection
