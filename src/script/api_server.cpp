/*
 * Runs the script API's Unix-socket server. start_api_server makes a per-process folder private to
 * this user, a random hex token and a listening socket in that folder, then hands a shared
 * ListenerControl to a detached listener thread. The listener waits for a free connection slot,
 * accepts, and gives each client its own detached thread. That thread reads one line and decodes
 * it against the token, then either writes the failure reply or posts an ApiRequest with a fresh
 * reply channel and waits for the application's answer. ListenerControl is the state the server
 * and all these threads share; ApiServer::stop sets its flag, signals its eventfd, closes the
 * request receiver and removes the folder.
 */
#include "script/api_server.hpp"

#include "base/log.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "base/thread.hpp"
#include "base/utf8.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

namespace tarnwick::script {

namespace fs = std::filesystem;

// Held through shared_ptr by the ApiServer, the listener and each connection thread, so the
// destructor closes both descriptors only when the last holder lets go. A connection still running
// after stop therefore keeps stop_fd open for its polls.
struct ListenerControl {
    int listen_fd = -1;
    int stop_fd = -1;  // an eventfd: readable once the server is dropped
    ApiServerLimits limits;
    // Guards active and stopping. slot_free is signalled when a connection ends and when stopping
    // is set.
    std::mutex mutex;
    std::condition_variable slot_free;
    // Counts connection threads from just before the thread is made until release_slot. The
    // listener accepts only while this is below limits.max_connections.
    std::size_t active = 0;
    bool stopping = false;

    ~ListenerControl() {
        if (listen_fd >= 0) ::close(listen_fd);
        if (stop_fd >= 0) ::close(stop_fd);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

// Makes each folder name distinct within one process. Without it, a second server started by the
// same process would pick the first one's name, and the remove_all in the private base would
// delete the running server's folder.
std::atomic<std::uint64_t> folder_counter{0};

// Compact JSON text of a value. decode_api_request uses it to turn a numeric "tab" into text, so 3
// becomes "3".
std::string json_text(const nlohmann::json& value) {
    std::string out;
    records::write_value_json_compact(value, out);
    return out;
}

// Remaining time as a poll timeout. It is 0 once the deadline has passed and is capped at 1000000
// ms so the cast to int cannot overflow. For the listener's time_point::max deadline, the cap just
// makes wait_ready poll again each time it runs out.
int millis_until(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1000000 ? 1000000 : int(left);
}

enum class Ready { Yes, Timeout, Stopped, Failed };

// Waits until `fd` is ready for `events`, the deadline passes or the server stops.
Ready wait_ready(int fd, short events, int stop_fd, Clock::time_point deadline) {
    for (;;) {
        // stop_fd is polled beside the descriptor, so a stop interrupts every wait, whatever its
        // deadline.
        pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        const int wait = millis_until(deadline);
        const int r = ::poll(fds, 2, wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Ready::Failed;
        }
        // A stop wins even when the descriptor is ready too, so a stopping server abandons the
        // read or write in progress.
        if (fds[1].revents) return Ready::Stopped;
        if (r > 0) return Ready::Yes;
        // A timed-out poll with a non-zero wait only used up a capped slice, so the loop polls
        // again. Timeout is reported only once the computed wait is 0 and nothing is ready.
        if (wait == 0) return Ready::Timeout;
    }
}

// One line of at most the request limit: up to the first line feed (included), the end of the
// stream or the limit. None when the client failed, stalled past the deadline or the server stopped.
std::optional<std::string> read_request_line(int fd, const ListenerControl& control) {
    // One deadline covers the whole line, not each read, so a client trickling a byte at a time is
    // still cut off after read_deadline.
    const auto deadline = Clock::now() + control.limits.read_deadline;
    std::string line;
    char buffer[kApiReaderBuffer];
    while (line.size() < kApiRequestLimit) {
        if (wait_ready(fd, POLLIN, control.stop_fd, deadline) != Ready::Yes) return std::nullopt;
        // Never reads past the limit: with 100 bytes of room left, at most 100 bytes are requested
        // even though the buffer is 8192.
        const std::size_t want = std::min(sizeof buffer, kApiRequestLimit - line.size());
        const ssize_t n = ::recv(fd, buffer, want, 0);
        if (n < 0) {
            // The socket is non-blocking from accept4, so a spurious wake-up gives EAGAIN and the
            // loop just polls again.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return std::nullopt;
        }
        // The peer closed: whatever arrived so far is returned, possibly an empty string, and
        // decode_api_request judges it.
        if (n == 0) break;
        const auto* end = static_cast<const char*>(std::memchr(buffer, '\n', std::size_t(n)));
        if (end) {
            // The line keeps its line feed, and any bytes after it in this chunk are dropped; a
            // connection carries only one request.
            line.append(buffer, std::size_t(end - buffer) + 1);
            break;
        }
        line.append(buffer, std::size_t(n));
    }
    // A line that fills kApiRequestLimit bytes without a line feed is returned cut at the limit.
    return line;
}

// Appends the line feed and sends until all bytes are out. It waits for POLLOUT only when the
// non-blocking socket is full. Any other send error, the write deadline or a stop gives up
// silently. MSG_NOSIGNAL turns a vanished client into EPIPE instead of SIGPIPE for the whole
// process.
void write_reply_line(int fd, const ListenerControl& control, std::string text) {
    text += '\n';
    const auto deadline = Clock::now() + control.limits.write_deadline;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n >= 0) {
            done += std::size_t(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;
        if (wait_ready(fd, POLLOUT, control.stop_fd, deadline) != Ready::Yes) return;
    }
}

void serve_api_client(const std::shared_ptr<ListenerControl>& control, int fd, const base::Sender<ApiRequest>& requests,
                      const std::string& token, const std::function<void()>& wake) {
    std::optional<std::string> line = read_request_line(fd, *control);
    if (!line) return;
    ApiDecoded decoded = decode_api_request(*line, token);
    // Frees the request text, up to kApiRequestLimit bytes, before the possibly long wait for the
    // application's answer; decoded already holds the parsed copy.
    line.reset();
    if (auto* failure = std::get_if<ApiReply>(&decoded)) {
        write_reply_line(fd, *control, std::move(*failure));
        return;
    }
    auto* request = std::get_if<DecodedRequest>(&decoded);
    // Only ApiCloseUnanswered reaches this return: nothing is written and the caller closes the
    // connection.
    if (!request) return;
    auto [reply_tx, reply_rx] = base::channel<ApiReply>();
    ApiRequest posted{std::move(reply_tx), std::move(request->op), std::move(request->tab), std::move(request->params)};
    // If the request cannot be posted, the connection ends with no reply written.
    if (!requests.send(std::move(posted))) return;
    if (wake) wake();
    // Blocks on the reply channel until the application answers. An empty result writes nothing,
    // and the connection closes unanswered.
    if (std::optional<ApiReply> reply = reply_rx.recv()) write_reply_line(fd, *control, std::move(*reply));
}

// Notifies so a listener blocked waiting for a free slot re-checks the count.
void release_slot(ListenerControl& control) {
    std::lock_guard lock(control.mutex);
    --control.active;
    control.slot_free.notify_all();
}

void listen_loop(std::shared_ptr<ListenerControl> control, base::Sender<ApiRequest> requests, std::string token,
                 std::function<void()> wake) {
    for (;;) {
        {
            std::unique_lock lock(control->mutex);
            // The slot is claimed before the listening socket is even polled, so clients beyond
            // max_connections wait in the kernel's backlog instead of being accepted.
            control->slot_free.wait(lock, [&] { return control->stopping || control->active < control->limits.max_connections; });
            if (control->stopping) return;
        }
        // Waits with no deadline. A stop or a failed poll re-checks the flag under the lock; a
        // failed poll without a stop just retries.
        if (wait_ready(control->listen_fd, POLLIN, control->stop_fd, Clock::time_point::max()) != Ready::Yes) {
            std::lock_guard lock(control->mutex);
            if (control->stopping) return;
            continue;
        }
        // SOCK_NONBLOCK makes every later read and write go through wait_ready, where the
        // deadlines and the stop apply.
        const int fd = ::accept4(control->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Transient failures retry at once. For the others, the wait below polls only stop_fd,
            // because poll skips the negative descriptor, so it sleeps 100 ms unless a stop
            // arrives.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            // Out of descriptors or memory: a breath before the next try rather than a busy loop.
            if (wait_ready(-1, 0, control->stop_fd, Clock::now() + std::chrono::milliseconds(100)) == Ready::Stopped) return;
            continue;
        }
        {
            // Counted before the thread exists, so the next pass of the loop already sees the slot
            // as taken.
            std::lock_guard lock(control->mutex);
            ++control->active;
        }
        // The thread captures its own shared_ptr copy, so the control outlives the ApiServer. If
        // the thread cannot be created, the socket is closed and the slot given back at once.
        try {
            std::thread([control, fd, requests, token, wake] {
                serve_api_client(control, fd, requests, token, wake);
                ::close(fd);
                release_slot(*control);
            }).detach();
        } catch (const std::system_error&) {
            ::close(fd);
            release_slot(*control);
        }
    }
}

// Uses lstat so a symbolic link never counts. Passes only a directory owned by the effective user
// with neither group nor other write permission.
bool is_own_private_folder(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// An empty TMPDIR is treated like an unset one.
std::string temp_base() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Makes the per-process folder. In our own runtime folder nobody else can plant anything, so a
// leftover of an earlier process with the same id goes first; in a shared folder the name gets
// a random part and nothing there is removed or followed.
std::expected<std::string, std::string> make_api_folder() {
    const ApiFolderBase base = choose_api_folder_base();
    // With process id 4242, the first folder name ends in "-4242-0" and the next in "-4242-1".
    const std::string name = fmt::format("tarnwick-{}-{}", ::getpid(), folder_counter.fetch_add(1));
    std::string path;
    if (base.private_base) {
        path = (fs::path(base.path) / name).string();
        std::error_code ignored;
        // Errors are ignored here; if anything is left, the mkdir below fails and reports it.
        fs::remove_all(path, ignored);
        if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(base::os_error_text(errno));
    } else {
        // mkdtemp replaces the XXXXXX with random characters and creates the directory with mode
        // 0700, failing rather than reusing an existing name.
        std::string pattern = (fs::path(base.path) / (name + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) return std::unexpected(base::os_error_text(errno));
        path = pattern;
    }
    struct stat st {};
    // chmod sets 0700 regardless of the umask, and lstat reads back what was actually created.
    // errno is saved before rmdir can change it.
    if (::chmod(path.c_str(), 0700) != 0 || ::lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        ::rmdir(path.c_str());
        return std::unexpected(base::os_error_text(err));
    }
    // Accepted only as a directory of this user with mode bits exactly 0700; anything else is
    // removed and refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 0777) != 0700) {
        ::rmdir(path.c_str());
        return std::unexpected(fmt::format("the folder {} is not private to this user", path));
    }
    return path;
}

std::expected<std::string, std::string> make_token() {
    unsigned char bytes[kApiTokenBytes];
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked, so the loop continues from where it stopped. The
    // 24 bytes become 48 hexadecimal digits.
    while (filled < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("no random source for the script token: " + base::os_error_text(errno));
        }
        filled += std::size_t(n);
    }
    std::string token = base::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
    // Wipes the raw bytes from the stack; only the hex text remains.
    OPENSSL_cleanse(bytes, sizeof bytes);
    return token;
}

std::expected<int, std::string> bind_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path, so a path exactly as long as sun_path
    // is already refused.
    if (path.size() >= sizeof address.sun_path) return std::unexpected(base::os_error_text(ENAMETOOLONG));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(base::os_error_text(errno));
    // The listening socket is non-blocking, so accept4 after a poll never blocks if the client has
    // gone in between. errno is saved before close.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int err = errno;
        ::close(fd);
        return std::unexpected(base::os_error_text(err));
    }
    return fd;
}

}  // namespace

// Checks run in order: UTF-8, a JSON object, the token, then the fields. A missing, non-string or
// wrong token gets the same reply.
ApiDecoded decode_api_request(std::string_view line, std::string_view token) {
    if (!base::is_valid_utf8(line)) return ApiCloseUnanswered{};
    auto parsed = records::parse_json_value(line);
    if (!parsed || !parsed->is_object()) return api_error_reply(kInvalidRequest);
    const auto given = parsed->find("token");
    if (given == parsed->end() || !given->is_string()) return api_error_reply(kNotAuthorised);
    const auto& text = given->get_ref<const std::string&>();
    // The lengths are compared first because CRYPTO_memcmp compares a fixed count of bytes; the
    // content comparison then takes the same time wherever the first difference is.
    if (text.size() != token.size() || CRYPTO_memcmp(text.data(), token.data(), token.size()) != 0)
        return api_error_reply(kNotAuthorised);
    DecodedRequest request;
    // A missing or non-string "op" leaves op empty. A "tab" that is neither a string nor a number
    // is ignored.
    if (auto op = parsed->find("op"); op != parsed->end() && op->is_string()) request.op = op->get<std::string>();
    if (auto tab = parsed->find("tab"); tab != parsed->end()) {
        if (tab->is_string()) request.tab = tab->get<std::string>();
        else if (tab->is_number()) request.tab = json_text(*tab);
    }
    // The whole object, token included, becomes params.
    request.params = std::move(*parsed);
    return request;
}

// Built by hand so the keys come out in byte order, for example {"ok":true,"result":[1,2]}.
ApiReply api_result_reply(const nlohmann::json& value) {
    std::string out = "{\"ok\":true,\"result\":";
    records::write_value_json_compact(value, out);
    out += '}';
    return out;
}

// Gives, for example, {"error":"Not authorised","ok":false}; "error" sorts before "ok".
ApiReply api_error_reply(std::string_view error) {
    std::string out = "{\"error\":";
    records::append_json_string(out, error);
    out += ",\"ok\":false}";
    return out;
}

void send_api_result(base::Sender<ApiReply> reply, const nlohmann::json& value) { reply.send(api_result_reply(value)); }
void send_api_error(base::Sender<ApiReply> reply, std::string error) { reply.send(api_error_reply(error)); }
void send_api_error_text(base::Sender<ApiReply> reply, std::string_view error) { reply.send(api_error_reply(error)); }

ApiFolderBase choose_api_folder_base() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && is_own_private_folder(runtime)) return {runtime, true};
    return {temp_base(), false};
}

ApiServer::ApiServer(ApiServer&& other) noexcept { *this = std::move(other); }

// Stops this server's own listener and removes its own folder before taking over. Clearing
// other.folder keeps the moved-from server's destructor from deleting the folder now owned here;
// the moved-from control_ is already empty.
ApiServer& ApiServer::operator=(ApiServer&& other) noexcept {
    if (this == &other) return *this;
    stop();
    requests = std::move(other.requests);
    socket_path = std::move(other.socket_path);
    token = std::move(other.token);
    folder = std::move(other.folder);
    port = other.port;
    control_ = std::move(other.control_);
    other.folder.clear();
    return *this;
}

ApiServer::~ApiServer() { stop(); }

// The flag is set and signalled under the lock so a listener waiting for a slot sees it. The
// eventfd write then wakes every poll on stop_fd. Nothing reads the counter, so later waits see
// Stopped too. Removing the folder deletes the socket file, so new clients can no longer reach it
// by path.
void ApiServer::stop() {
    if (control_) {
        {
            std::lock_guard lock(control_->mutex);
            control_->stopping = true;
            control_->slot_free.notify_all();
        }
        const std::uint64_t one = 1;
        (void)!::write(control_->stop_fd, &one, sizeof one);
        control_.reset();
    }
    requests.close();
    if (!folder.empty()) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        folder.clear();
    }
}

std::size_t ApiServer::active_connections() const {
    if (!control_) return 0;
    std::lock_guard lock(control_->mutex);
    return control_->active;
}

// The folder is stored in the server first, so every later failure return drops the server and
// removes the folder with it.
std::expected<ApiServer, std::string> start_api_server(std::function<void()> wake, ApiServerLimits limits) {
    auto folder = make_api_folder();
    if (!folder) return std::unexpected(folder.error());
    ApiServer server;
    server.folder = *folder;  // from here on the server's end removes it
    server.socket_path = (fs::path(*folder) / "api.sock").string();
    auto token = make_token();
    if (!token) return std::unexpected(token.error());
    server.token = std::move(*token);
    auto [sender, receiver] = base::channel<ApiRequest>();
    server.requests = std::move(receiver);
    auto listen_fd = bind_socket(server.socket_path);
    if (!listen_fd) return std::unexpected(listen_fd.error());
    auto control = std::make_shared<ListenerControl>();
    control->listen_fd = *listen_fd;
    control->limits = limits;
    control->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // On this return, dropping control closes the listening socket already bound.
    if (control->stop_fd < 0) return std::unexpected(base::os_error_text(errno));
    try {
        // The listener gets the sender and the token copy; the server keeps the receiver end.
        base::spawn_detached("script-api", [control, sender = std::move(sender), token = server.token,
                                            wake = std::move(wake)]() mutable {
            listen_loop(std::move(control), std::move(sender), std::move(token), std::move(wake));
        });
    } catch (const std::system_error& e) {
        // The control is dropped here too, closing both descriptors.
        return std::unexpected(base::os_error_text(e.code().value()));
    }
    // Attached only once the thread is running, so the server's stop has a listener to stop.
    server.attach_listener(std::move(control));
    return server;
}

}  // namespace tarnwick::script
