/*
 * Connects an RLogin session over TCP. It sends the handshake, then waits at most reply_timeout
 * for the server's first byte, and any byte other than zero is passed on as terminal data. It then
 * hands duplicates of the socket to a writer thread and to a detached reader thread. The reader
 * watches ordinary and urgent data, and it answers the first window-size request from the
 * RloginWindow it shares with the handle. The handle also keeps the close wake and write queue
 * that the reader waits on.
 */
#include "connection/rlogin.hpp"

#include "base/thread.hpp"
#include "connection/io_threads.hpp"
#include "connection/tcp.hpp"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <system_error>

namespace tarnwick::connection {

Bytes rlogin_handshake(const ConnectRequest& request) {
    // Only "ansi-bbs" is renamed. For terminal type "xterm" at speed 38400 the last field is
    // "xterm/38400".
    const std::string type = request.profile.terminal_type == "ansi-bbs" ? "ansi" : request.profile.terminal_type;
    std::string message;
    message += '\0';
    message += request.client_user;
    message += '\0';
    message += request.server_user;
    message += '\0';
    message += type + "/" + std::to_string(request.profile.rlogin_speed);
    message += '\0';
    // The embedded NULs are kept byte for byte: client "a" and server "b" give 0 'a' 0 'b' 0
    // "xterm/38400" 0.
    return Bytes(message.begin(), message.end());
}

// Each value is split high byte first; rows 24 and columns 80 give bytes 0x00 0x18 0x00 0x50 after
// the four header bytes.
Bytes rlogin_window_message(std::uint16_t columns, std::uint16_t rows) {
    return Bytes{0xFF,
                 0xFF,
                 's',
                 's',
                 static_cast<std::uint8_t>(rows >> 8),
                 static_cast<std::uint8_t>(rows & 0xFF),
                 static_cast<std::uint8_t>(columns >> 8),
                 static_cast<std::uint8_t>(columns & 0xFF),
                 0,
                 0,
                 0,
                 0};
}

namespace {

// Everything the reader thread owns, including its own duplicate of the socket, moved into the
// thread as one value.
struct RloginReaderParts {
    UniqueFd socket;
    EventSender events;
    std::shared_ptr<RloginWindow> window;
    base::Sender<Bytes> writer;
    std::shared_ptr<WakeFd> close_wake;
    std::shared_ptr<WriteQueue> queue;
};

void run_rlogin_reader(RloginReaderParts parts) {
    Bytes buffer(kReadChunk);
    const int fd = parts.socket.get();
    while (true) {
        // A Closed outcome ends the reader quietly, with no Disconnected event; only Failed
        // reports a disconnect.
        auto waited = wait_for_source(fd, POLLIN | POLLPRI, parts.close_wake.get(), parts.events.budget().get(),
                                      parts.queue.get());
        if (waited.outcome == WaitOutcome::Closed) return;
        if (waited.outcome == WaitOutcome::Failed) {
            parts.events.send(Disconnected{"Disconnected"});
            return;
        }
        // POLLPRI means an urgent byte is waiting; it is read on its own with MSG_OOB, one byte at
        // a time.
        if (waited.revents & POLLPRI) {
            std::uint8_t control = 0;
            ssize_t got;
            do {
                got = recv(fd, &control, 1, MSG_OOB);
            } while (got < 0 && errno == EINTR);
            // Only the first window-size request is answered; flush and mode requests are not.
            if (got == 1 && (control & 0x80) && !parts.window->requested.exchange(true))
                send_to_host(parts.writer, parts.queue.get(),
                             rlogin_window_message(parts.window->columns(), parts.window->rows()), true);
            // Ordinary data is read on the next pass of the loop, even when POLLIN was also set
            // now.
            continue;
        }
        // POLLERR and POLLHUP still go to recv, so an error or end of stream shows up as n <= 0
        // below.
        if (!(waited.revents & (POLLIN | POLLERR | POLLHUP))) continue;
        ssize_t n;
        do {
            n = recv(fd, buffer.data(), buffer.size(), 0);
        } while (n < 0 && errno == EINTR);
        // Readiness without data just waits again.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // A result of 0 means the server closed the connection; any other error also ends the
        // session with Disconnected.
        if (n <= 0) {
            parts.events.send(Disconnected{"Disconnected"});
            return;
        }
        // A failed hand-off to the event channel stops the reader without sending a further event.
        if (!parts.events.send_data(Bytes(buffer.begin(), buffer.begin() + n))) return;
    }
}

// For example, 1500 ms becomes 1 s and 500000 us; a zero timeval removes the limit, so recv blocks
// again.
bool set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace

TransportResult connect_rlogin(const ConnectRequest& request, const EventSender& events,
                               std::chrono::milliseconds reply_timeout) {
    auto socket = tcp_connect(request.profile);
    if (!socket) return std::unexpected(socket.error());
    const int fd = socket->get();

    // The branches treat write_all's result as follows: negative for a short write, positive for
    // an error number, zero for success.
    int sent = write_all(fd, rlogin_handshake(request));
    if (sent < 0) return std::unexpected(std::string("failed to write whole buffer"));
    if (sent > 0) return std::unexpected(system_error_text(sent));

    // The limit bounds the blocking recv for the server's reply; when it runs out, recv fails with
    // errno set and the first error below is returned.
    if (!set_receive_timeout(fd, reply_timeout)) return std::unexpected(system_error_text(errno));
    std::uint8_t reply = 0;
    ssize_t got;
    do {
        got = recv(fd, &reply, 1, 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected("No RLogin reply from the server: " + system_error_text(errno));
    if (got == 0) return std::unexpected(std::string("The server closed the RLogin connection."));
    // The transport thread's channel is relayed only after Connected, so this byte follows it.
    if (reply != 0) events.send_data(Bytes{reply});
    // The limit is cleared so that later blocking reads on the shared socket are not cut short.
    if (!set_receive_timeout(fd, std::chrono::milliseconds(0))) return std::unexpected(system_error_text(errno));

    // The writer gets its own duplicate and no buffer pool.
    auto for_writer = duplicate_fd(fd);
    if (!for_writer.fd.valid()) return std::unexpected(for_writer.error);
    auto queue = std::make_shared<WriteQueue>();
    base::Sender<Bytes> writer = spawn_connection_writer(std::move(for_writer.fd), {}, queue);
    auto window = std::make_shared<RloginWindow>();
    // The size is stored before the reader starts, so even an immediate window request is answered
    // with the tab's size.
    window->store(request.columns, request.rows);

    auto for_reader = duplicate_fd(fd);
    if (!for_reader.fd.valid()) {
        // shutdown acts on the socket itself, so the writer, which is already running on its
        // duplicate, sees the connection end too.
        shutdown(fd, SHUT_RDWR);
        return std::unexpected(for_reader.error);
    }
    auto wake = std::make_shared<WakeFd>();
    try {
        // The parts are boxed in a shared_ptr so the lambda stays copyable; the thread then moves
        // them out.
        auto parts = std::make_shared<RloginReaderParts>(
            RloginReaderParts{std::move(for_reader.fd), events, window, writer, wake, queue});
        base::spawn_detached("rlogin-reader", [parts] { run_rlogin_reader(std::move(*parts)); });
    } catch (const std::system_error& error) {
        shutdown(fd, SHUT_RDWR);
        return std::unexpected(system_error_text(error.code().value()));
    }
    // The handle takes the original socket; the reader and writer hold only duplicates.
    ConnectionHandle handle = make_socket_handle(std::move(*socket), std::move(writer));
    handle.rlogin = std::move(window);
    handle.close_wake = std::move(wake);
    handle.queue = std::move(queue);
    return handle;
}

}  // namespace tarnwick::connection
