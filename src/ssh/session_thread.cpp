/*
 * Runs one built-in SSH session on its own detached thread. spawn_ssh_session hands the caller a
 * handle holding the input writer, the write queue and the control sender, and gives the thread
 * the matching receivers. On that thread, run_ssh_session connects and authenticates, sets up
 * forwarding, opens a shell or command channel, and then runs SessionLoop. Each turn of the loop
 * handles control messages, applies a pending resize, sends input bounded by the channel window,
 * lets forwarding work, reads both channel streams, waits briefly when nothing moved, checks the
 * connection and sends keepalives. Every libssh call is made under the session box's lock, because
 * the same box is also handed to Forwarding.
 */
#include "ssh/session_thread.hpp"

#include "base/thread.hpp"
#include "connection/connection_thread.hpp"
#include "connection/fd.hpp"
#include "ssh/port_forward.hpp"
#include "ssh/setup.hpp"

#include <libssh/server.h>
#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <poll.h>

#include <fmt/format.h>

namespace tarnwick::ssh {

namespace {

using Clock = std::chrono::steady_clock;
using connection::SshControl;

// Size of one channel read. Each chunk that is read goes to the tab as one data event of at most
// this many bytes.
constexpr std::size_t kReadBuffer = 32768;
// A busy turn reads at most this much before it looks at input and control again.
constexpr std::size_t kReadPerTurn = 1u << 20;
// Longest wait in idle_wait, which is used only on turns where nothing moved.
constexpr int kIdleWaitMs = 8;
// Caps the seconds used for the keepalive answer wait. With the cap, poll waits at most 15 * 900 =
// 13500 ms; an interval of 5 s gives 4500 ms.
constexpr std::uint32_t kKeepaliveCap = 15;

// Frees the channel when run_ssh_session returns early from a failed open or request. The normal
// path frees the channel itself under the lock and sets it to null, so this destructor then does
// nothing.
struct ChannelHolder {
    ssh_channel channel = nullptr;
    ~ChannelHolder() {
        if (channel) ssh_channel_free(channel);
    }
};

// Holds references into the ConnectedSession and the terminal I/O, so both must outlive the loop.
// A null channel_ means forwarding only: input is dropped, no reads happen, and only control,
// forwarding and keepalives run.
class SessionLoop {
public:
    SessionLoop(ConnectedSession& connected, SshSessionIo& terminal, Forwarding& forwarding, ssh_channel channel)
        : box_(*connected.session), session_(box_.raw()), profile_(connected.profile), options_(connected.options),
          terminal_(terminal), forwarding_(forwarding), channel_(channel) {}

    // Control is handled first in each turn, so a Close ends the session before any more input is
    // written. The keepalive clock starts at the loop's start rather than at login.
    std::expected<std::string, std::string> run() {
        keepalive_clock_ = Clock::now();
        for (;;) {
            if (auto closed = take_control()) return *closed;
            apply_resize();
            if (auto failed = send_input(); !failed) return std::unexpected(failed.error());
            // The terminal's answers to a server that never opens its window would pile up
            // without end: the session ends once the bound of them waits.
            if (terminal_.queue && !terminal_.queue->has_room())
                return std::unexpected(std::string("The server reads nothing of what is sent to it."));
            bool active = false;
            // Forwarding and read_channel both take the same active flag. If neither sets it, the
            // turn ends in idle_wait.
            forwarding_.turn(channel_, active);
            if (channel_) {
                auto read = read_channel(active);
                if (!read) return std::unexpected(read.error());
                // A value inside the optional is a closing text: the session ended cleanly with
                // it.
                if (*read) return **read;
            }
            if (!active) idle_wait();
            {
                auto guard = box_.lock();
                // Checked every turn, so a dropped link ends the loop even when the channel never
                // reports end of file.
                if (!ssh_is_connected(session_)) return std::unexpected(std::string("Connection lost"));
            }
            if (auto lost = keepalive(); !lost) return std::unexpected(lost.error());
        }
    }

private:
    // Drains every queued message, and the last resize wins. A Close returns at once and leaves
    // later messages unread. Once all senders are gone and the queue is empty, the result is the
    // same as a Close.
    std::optional<std::string> take_control() {
        while (auto message = terminal_.control.try_recv()) {
            if (std::holds_alternative<SshControl::Close>(message->message)) return close();
            // Any message that is not a Close is read as a Resize.
            auto size = std::get<SshControl::Resize>(message->message);
            terminal_.pending_resize = std::pair{size.columns, size.rows};
        }
        if (terminal_.control.senders_gone()) return close();
        return std::nullopt;
    }

    // The "Disconnected" text is the one closing text the spawned thread does not print to the
    // terminal.
    std::string close() {
        if (channel_) {
            auto guard = box_.lock();
            ssh_channel_close(channel_);
        }
        return "Disconnected";
    }

    // The pending size is cleared even without a channel, so sizes sent in forwarding-only mode
    // are dropped.
    void apply_resize() {
        if (!terminal_.pending_resize) return;
        auto [columns, rows] = *terminal_.pending_resize;
        terminal_.pending_resize.reset();
        if (!channel_) return;
        auto guard = box_.lock();
        ssh_channel_change_pty_size(channel_, columns, rows);
    }

    // Input goes out at most one window's worth a turn: a blocking write of a large paste into
    // a program that echoes would stop all reading and fill both windows.
    std::expected<void, std::string> send_input() {
        // Bytes left over from an earlier turn that did not fit the window count as typed, so they
        // are retried.
        bool typed = !terminal_.pending_input.empty();
        while (auto bytes = terminal_.input.try_recv()) {
            terminal_.pending_input.insert(terminal_.pending_input.end(), bytes->begin(), bytes->end());
            typed = true;
        }
        if (!typed) return {};
        // Typing counts as traffic: it pushes the next keepalive back by a full interval.
        keepalive_clock_ = Clock::now();
        // With no channel the input is thrown away but still reported through input_used, the same
        // as sent bytes.
        if (!channel_) {
            input_used(terminal_, terminal_.pending_input.size());
            terminal_.pending_input.clear();
            return {};
        }
        auto guard = box_.lock();
        // Example: a window of 1000 with 5000 bytes pending sends 1000 now and keeps 4000 for
        // later turns.
        std::size_t room = ssh_channel_window_size(channel_);
        std::size_t count = std::min(room, terminal_.pending_input.size());
        // A shut window leaves everything pending. If the window stays shut, run ends the session
        // once the write queue has no room.
        if (count == 0) return {};
        // out_ is a member, so its capacity is reused from turn to turn.
        out_.assign(terminal_.pending_input.begin(), terminal_.pending_input.begin() + static_cast<long>(count));
        std::size_t done = 0;
        // ssh_channel_write may take fewer bytes than offered, so this loops until all count bytes
        // are out.
        while (done < count) {
            int wrote = ssh_channel_write(channel_, out_.data() + done, static_cast<std::uint32_t>(count - done));
            if (wrote < 0)
                return std::unexpected(fmt::format("Write failed: {}", ssh_error_text(session_, "write error")));
            done += static_cast<std::size_t>(wrote);
        }
        // Bytes are erased from the pending input only after every one of them has been written.
        terminal_.pending_input.erase(terminal_.pending_input.begin(),
                                      terminal_.pending_input.begin() + static_cast<long>(count));
        input_used(terminal_, count);
        return {};
    }

    // Nothing to go on with; a closing text when the session ends.
    std::expected<std::optional<std::string>, std::string> read_channel(bool& active) {
        // The tab's budget for data in flight. When there is none, reads are limited only by
        // kReadPerTurn.
        const auto& budget = terminal_.events.budget();
        std::size_t total = 0;
        // Stream 0 (standard output) is read first, then stream 1 (standard error), and both share
        // one per-turn total. For example, 1 MiB is 32 full reads of 32768 bytes.
        for (int stream = 0; stream < 2; ++stream) {
            while (total < kReadPerTurn) {
                // With the tab's budget full, reading stops and at_bound_ makes idle_wait watch
                // for room instead of the socket.
                if (budget && !budget->has_room()) {
                    at_bound_ = true;
                    break;
                }
                int got;
                {
                    auto guard = box_.lock();
                    got = ssh_channel_read_nonblocking(channel_, buffer_.data(), buffer_.size(), stream);
                }
                // After the server's end of file libssh answers SSH_EOF: no more bytes.
                if (got == SSH_EOF || got == 0) break;
                if (got < 0)
                    return std::unexpected(fmt::format("Connection lost: {}", ssh_error_text(session_, "read error")));
                total += static_cast<std::size_t>(got);
                active = true;
                keepalive_clock_ = Clock::now();
                // A failed send means nobody receives the tab's events any more, so the session
                // ends as Disconnected.
                if (!terminal_.events.send_data(connection::Bytes(buffer_.begin(), buffer_.begin() + got)))
                    return std::optional<std::string>("Disconnected");
            }
        }
        // at_bound_ stays set until the budget has room again.
        if (at_bound_ && budget && budget->has_room()) at_bound_ = false;
        auto guard = box_.lock();
        // The end of file is not acted on while at the bound, so bytes still unread on the channel
        // are not dropped.
        if (!at_bound_ && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_))) {
            // Bytes that came with the end of file are still owed to the tab.
            if (ssh_channel_poll(channel_, 0) > 0 || ssh_channel_poll(channel_, 1) > 0) {
                active = true;
                return std::optional<std::string>();
            }
            // Only a positive status is shown. Zero, and the negative value libssh gives when no
            // status arrived, both end as plain "Disconnected".
            int status = ssh_channel_get_exit_status(channel_);
            ssh_channel_close(channel_);
            if (status > 0) return std::optional<std::string>(fmt::format("Disconnected (exit status {})", status));
            return std::optional<std::string>("Disconnected");
        }
        return std::optional<std::string>();
    }

    // Waits at most 8 ms for the server's socket (or, at the in-flight bound, for room) and
    // for the forwarded sockets, so forwarded data never waits out the sleep.
    void idle_wait() {
        fds_.clear();
        int fd;
        {
            auto guard = box_.lock();
            fd = ssh_get_fd(session_);
        }
        // At the bound the socket is left out of the poll: its data could not be read anyway and
        // would wake poll at once.
        if (fd >= 0 && !at_bound_) fds_.push_back({fd, POLLIN, 0});
        const auto& budget = terminal_.events.budget();
        // At the bound the budget's wake descriptor is polled, so the wait ends as soon as the tab
        // frees room.
        if (at_bound_ && budget) fds_.push_back({budget->room_wake().fd(), POLLIN, 0});
        forwarding_.add_poll_fds(fds_);
        poll(fds_.data(), fds_.size(), kIdleWaitMs);
        // The wake is drained so it does not stay readable and end the next wait at once.
        if (at_bound_ && budget) budget->room_wake().drain();
        forwarding_.after_poll();
    }

    // An interval of 0 turns keepalives off. The interval counts from the last traffic in either
    // direction, because sends and reads also reset keepalive_clock_.
    std::expected<void, std::string> keepalive() {
        const std::uint32_t interval = profile_.keepalive_seconds;
        if (interval == 0) return {};
        const auto since = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - keepalive_clock_);
        if (since.count() < static_cast<long>(interval)) return {};
        // Example: interval 30 and ServerAliveCountMax 3. After 30 s of silence a request is sent
        // and an answer is awaited for 13500 ms, and a third unanswered request in a row ends the
        // session.
        if (options_.serveralivecountmax) {
            const std::uint32_t limit = std::min(interval, kKeepaliveCap);
            // A count of 0 is treated as 1, so a single missed answer is enough to end the
            // session.
            const std::uint32_t count = std::max<std::uint32_t>(*options_.serveralivecountmax, 1);
            // libssh 0.10.6 waits for the answer to a blocking keepalive without any time limit,
            // so the request goes out without blocking and the server's socket is watched for
            // its answer (any traffic counts) for up to 0.9 of the interval.
            bool answered = false;
            {
                auto guard = box_.lock();
                ssh_set_blocking(session_, 0);
                ssh_send_keepalive(session_);
                ssh_set_blocking(session_, 1);
                pollfd fd{ssh_get_fd(session_), POLLIN, 0};
                // With no socket, waited is -1 and the request counts as unanswered. Readable data
                // is only detected here; it is not consumed.
                int waited = fd.fd < 0 ? -1 : poll(&fd, 1, static_cast<int>(limit * 900));
                answered = waited > 0 && ssh_is_connected(session_);
            }
            if (answered) {
                missed_ = 0;
            } else if (++missed_ >= count) {
                return std::unexpected(
                    fmt::format("Connection lost: the server did not answer {} keepalive messages.", missed_));
            }
        } else {
            // Without ServerAliveCountMax, an ignore message only keeps traffic flowing and never
            // ends the session.
            auto guard = box_.lock();
            ssh_send_ignore(session_, "keepalive");
        }
        keepalive_clock_ = Clock::now();
        return {};
    }

    SshSessionBox& box_;
    ssh_session session_;
    const config::SessionProfile& profile_;
    const config::ParsedSshOptions& options_;
    SshSessionIo& terminal_;
    Forwarding& forwarding_;
    ssh_channel channel_;
    std::vector<pollfd> fds_;
    std::array<char, kReadBuffer> buffer_{};
    std::vector<char> out_;
    Clock::time_point keepalive_clock_;
    std::uint32_t missed_ = 0;
    bool at_bound_ = false;
};

}  // namespace

// Empty becomes "xterm-256color", "ansi-bbs" becomes "ansi", and every other type is passed on
// unchanged.
std::string pty_terminal_type(const std::string& terminal_type) {
    if (terminal_type.empty()) return "xterm-256color";
    if (terminal_type == "ansi-bbs") return "ansi";
    return terminal_type;
}

std::expected<std::string, std::string> run_ssh_session(const config::SessionProfile& profile, std::uint16_t columns,
                                                        std::uint16_t rows, SshSessionIo& terminal) {
    auto connected = ssh_connect_and_authenticate(profile, terminal);
    if (!connected) return std::unexpected(connected.error());
    // SessionReady goes out after login, before any forward or channel is set up.
    terminal.events.send(connection::SessionReady{});
    const config::SessionProfile& session = connected->profile;
    SshSessionBox& box = *connected->session;
    Forwarding forwarding(box, terminal);
    forwarding.set_up_forwards(session.forwards);
    // X11 is prepared only when a shell or command will run, because its request is made on that
    // channel.
    if (session.x11 && !session.no_shell) forwarding.prepare_x11(session.x11_trusted);
    if (session.no_shell) {
        terminal_write(terminal, "Forwarding only: no remote shell. Disconnect to stop forwarding.\n");
        // Forwarding only: the loop runs with no channel until the user disconnects or the
        // connection drops.
        return SessionLoop(*connected, terminal, forwarding, nullptr).run();
    }
    if (session.agent_forward) forwarding.allow_agent_channels();
    ChannelHolder holder;
    {
        // The whole channel setup runs under one lock. Each failure returns libssh's error text,
        // and the holder frees the channel.
        auto guard = box.lock();
        holder.channel = ssh_channel_new(box.raw());
        if (!holder.channel || ssh_channel_open_session(holder.channel) != SSH_OK)
            return std::unexpected(ssh_error_text(box.raw()));
        if (session.request_pty &&
            ssh_channel_request_pty_size(holder.channel, pty_terminal_type(session.terminal_type).c_str(), columns,
                                         rows) != SSH_OK)
            return std::unexpected(ssh_error_text(box.raw()));
        // The agent and X11 requests are made on the channel before the shell or command starts.
        if (session.agent_forward) forwarding.request_agent(holder.channel);
        forwarding.request_x11(holder.channel);
        const std::string command = trimmed_text(session.remote_command);
        // An empty command after trimming starts the login shell; any other command is run with
        // exec.
        const int started = command.empty() ? ssh_channel_request_shell(holder.channel)
                                            : ssh_channel_request_exec(holder.channel, command.c_str());
        if (started != SSH_OK) return std::unexpected(ssh_error_text(box.raw()));
    }
    auto result = SessionLoop(*connected, terminal, forwarding, holder.channel).run();
    {
        auto guard = box.lock();
        // Freed under the lock so this does not race with forwarding's use of the session.
        ssh_channel_free(holder.channel);
        holder.channel = nullptr;
    }
    return result;
}

// The handle is returned as soon as the thread starts. If the thread cannot start, the
// std::system_error text is the result.
connection::TransportResult spawn_ssh_session(const config::SessionProfile& profile, std::uint16_t columns,
                                              std::uint16_t rows, const connection::EventSender& events) {
    auto [writer, input] = base::channel<connection::Bytes>();
    auto [control_sender, control] = base::channel<SshControl>();
    struct Start {
        config::SessionProfile profile;
        std::uint16_t columns, rows;
        connection::EventSender events;
        base::Receiver<connection::Bytes> input;
        base::Receiver<SshControl> control;
        std::shared_ptr<connection::WriteQueue> queue;
    };
    auto queue = std::make_shared<connection::WriteQueue>();
    // The thread's captured state is shared: the receivers can only be moved, and the lambda
    // copies only the pointer.
    auto start = std::make_shared<Start>(
        Start{profile, columns, rows, events, std::move(input), std::move(control), queue});
    try {
        base::spawn_detached("ssh-session", [start] {
            SshSessionIo terminal{start->events, std::move(start->input), std::move(start->control), {}, {}, start->queue};
            auto result = run_ssh_session(start->profile, start->columns, start->rows, terminal);
            // Errors other than "Disconnected" are printed to the terminal. Clean closing texts
            // are not printed.
            if (!result && result.error() != "Disconnected") terminal_write(terminal, "\n" + result.error() + "\n");
            // The terminal's copy of the event sender is dropped. The final event goes through
            // start's own copy.
            terminal.events.reset();
            // Every session, hop and helper thread of it is freed and joined by now. The thread's
            // own OpenSSL state goes too: once Disconnected is out, the owner may end the process,
            // and OpenSSL's clean-up at exit must not meet this thread still inside it.
            OPENSSL_thread_stop();
            // Carries either the closing text or the error text, and is the last event of the
            // session.
            start->events.send(connection::Disconnected{result ? *result : result.error()});
        });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    connection::ConnectionHandle handle;
    handle.writer = std::move(writer);
    handle.queue = std::move(queue);
    handle.kind.value = connection::ConnectionKind::SshEngine{std::move(control_sender)};
    return handle;
}

void register_ssh_engine() { connection::register_ssh_engine(&spawn_ssh_session); }

}  // namespace tarnwick::ssh
