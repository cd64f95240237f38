/*
 * Opens TCP connections. tcp_connect resolves the profile's host and port, tries each address with
 * a non-blocking connect bounded by a timeout, and returns the first socket that connects.
 * connect_raw_tcp then duplicates that socket so that a reader thread and a writer thread each own
 * a descriptor, while the handle keeps the original. The reader, the writer and the handle share
 * one close wake and one write queue, so closing the handle reaches both threads.
 */
#include "connection/tcp.hpp"

#include "base/utf8.hpp"
#include "connection/io_threads.hpp"

#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::connection {

namespace {


// 0 when connected, else the error number.
int connect_with_timeout(int fd, const addrinfo& address, std::chrono::milliseconds timeout) {
    // The socket is non-blocking only during the connect, so the wait can be bounded. Its original
    // flags are restored once it connects, so the returned socket behaves as before.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return errno;
    if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        // EINTR is handled like EINPROGRESS: the connect goes on in the background, so its outcome
        // is read from SO_ERROR after the wait.
        if (errno != EINPROGRESS && errno != EINTR) return errno;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            // The time left is worked out again on each pass, so a poll retried after a signal
            // never stretches the total wait past the deadline.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return ETIMEDOUT;
            pollfd out{fd, POLLOUT, 0};
            int ready = poll(&out, 1, static_cast<int>(left.count()));
            if (ready < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (ready == 0) return ETIMEDOUT;
            break;
        }
        int error = 0;
        socklen_t length = sizeof error;
        // Becoming writable only means the attempt has finished. SO_ERROR says whether it
        // succeeded, or holds a code such as ECONNREFUSED.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
        if (error != 0) return error;
    }
    if (fcntl(fd, F_SETFL, flags) < 0) return errno;
    return 0;
}

}  // namespace

std::expected<UniqueFd, std::string> tcp_connect(const config::SessionProfile& profile,
                                                 std::chrono::milliseconds timeout) {
    const std::string host = std::string(base::trim_unicode(profile.hostname));
    const std::string port = std::to_string(profile.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    // AF_UNSPEC lets the resolver return both IPv4 and IPv6 addresses, and the loop tries them in
    // the order given.
    int resolved = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (resolved != 0) {
        std::string why = resolved == EAI_SYSTEM ? system_error_text(errno) : gai_strerror(resolved);
        return std::unexpected("Cannot find " + host + ": " + why);
    }
    std::string result = "Cannot find " + host;
    for (addrinfo* address = found; address; address = address->ai_next) {
        UniqueFd fd(socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol));
        // If socket() fails, its own errno is taken and the loop moves on. Each failed socket is
        // closed by its UniqueFd at the end of its pass.
        int error = fd.valid() ? connect_with_timeout(fd.get(), *address, timeout) : errno;
        if (error != 0) {
            result = "Cannot connect to " + host + ":" + port + ": " + system_error_text(error);
            continue;
        }
        int on = 1;
        // Nagle's delay is turned off so that small typed writes go out at once. A failure here is
        // ignored.
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        freeaddrinfo(found);
        return fd;
    }
    freeaddrinfo(found);
    return std::unexpected(result);
}

ConnectionHandle make_socket_handle(UniqueFd fd, base::Sender<Bytes> writer) {
    ConnectionHandle handle;
    handle.writer = std::move(writer);
    handle.kind.value = ConnectionKind::Socket{std::move(fd)};
    handle.raw_cr = true;
    handle.close_wake = std::make_shared<WakeFd>();
    return handle;
}

TransportResult connect_raw_tcp(const ConnectRequest& request, const EventSender& events) {
    auto socket = tcp_connect(request.profile);
    if (!socket) return std::unexpected(socket.error());
    // The reader and the writer each get their own duplicate. If a later step fails, the
    // duplicates already made are closed by their UniqueFd on return.
    auto for_reader = duplicate_fd(socket->get());
    if (!for_reader.fd.valid()) return std::unexpected(for_reader.error);
    auto for_writer = duplicate_fd(socket->get());
    if (!for_writer.fd.valid()) return std::unexpected(for_writer.error);
    auto wake = std::make_shared<WakeFd>();
    auto queue = std::make_shared<WriteQueue>();
    spawn_connection_reader(std::move(for_reader.fd), events, wake, queue);
    auto buffers = std::make_shared<BufferPool>();
    ConnectionHandle handle =
        make_socket_handle(std::move(*socket), spawn_connection_writer(std::move(for_writer.fd), buffers, queue));
    // make_socket_handle made a wake of its own. It is replaced with the one the reader waits on,
    // so closing the handle wakes that reader.
    handle.close_wake = std::move(wake);
    handle.buffers = std::move(buffers);
    handle.queue = std::move(queue);
    return handle;
}

}  // namespace tarnwick::connection
