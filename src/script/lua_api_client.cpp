// One application-API request from the Lua runner: a short blocking connection per request.
#include "script/lua_runner.hpp"

#include "base/process.hpp"
#include "base/utf8.hpp"
#include "records/json_reader.hpp"
#include "records/json_writer.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::script {

namespace {

// Returned when the token or the endpoint variables are absent.
constexpr const char* kNotFromMenu = "Run scripts from Tarnwick Terminal's Script menu.";
// The request limit in bytes; with the line feed appended, an accepted request is at most exactly
// this size, the server's read limit.
constexpr std::size_t kRequestLimit = std::size_t {4} << 20;
// Caps the reply read. A longer reply is cut here and usually fails to parse.
constexpr std::size_t kReplyLimit = std::size_t {16} << 20;
// How many characters of an unparseable reply are quoted in the error.
constexpr std::size_t kQuotedReply = 120;
constexpr const char* kNoReply = "Application API closed or timed out before replying: ";

// Closes the descriptor on every return path of lua_api_request.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Digits with an optional leading "+", 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // At most five digits keeps value within 99999, so it cannot overflow. "+8080" gives 8080,
    // while "65536" and "-1" are refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return std::uint16_t(value);
}

std::expected<void, std::string> connect_endpoint(Socket& socket) {
    // The socket the host gave wins over a port: an inherited port variable would otherwise send
    // the token to whatever listens there.
    std::optional<std::string> path = script_env_var("SOCKET_PATH");
    if (!path) path = script_env_var("SOCKET");
    if (path) {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        // The address is zero-filled, so copying the path without its NUL still leaves it
        // terminated; the size check keeps room for that zero.
        if (path->size() >= sizeof address.sun_path) return std::unexpected("Application API: " + base::os_error_text(ENAMETOOLONG));
        std::memcpy(address.sun_path, path->data(), path->size());
        // Blocking, unlike the server side; only SO_RCVTIMEO below limits the wait.
        socket.fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (socket.fd < 0) return std::unexpected("Application API: " + base::os_error_text(errno));
        if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return std::unexpected("Application API: " + base::os_error_text(errno));
        return {};
    }
    const std::optional<std::string> port_text = script_env_var("API_PORT");
    // With neither a socket path nor a port, the script was not started by the application.
    if (!port_text) return std::unexpected(kNotFromMenu);
    const std::optional<std::uint16_t> port = parse_port(*port_text);
    if (!port) return std::unexpected("Bad application API port.");
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(*port);
    // Connects only to the loopback address.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socket.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket.fd < 0) return std::unexpected("Application API: " + base::os_error_text(errno));
    if (::connect(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return std::unexpected("Application API: " + base::os_error_text(errno));
    return {};
}

// The first `count` characters of valid UTF-8 text.
std::string_view first_characters(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    // Each step moves past one lead byte, then past its continuation bytes (10xxxxxx). For "aéb"
    // with count 2, the result is "aé", three bytes.
    for (std::size_t seen = 0; at < text.size() && seen < count; ++seen) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return text.substr(0, at);
}

}  // namespace

// If the first prefix's variable is set but empty, the result is none, with no fallback. If it is
// set but not UTF-8, the second prefix is tried, and that one needs a non-empty UTF-8 value.
std::optional<std::string> script_env_var(std::string_view suffix) {
    const std::string own = "TARNWICK_" + std::string(suffix);
    if (const char* value = std::getenv(own.c_str())) {
        if (*value == '\0') return std::nullopt;
        if (base::is_valid_utf8(value)) return std::string(value);
    }
    const std::string old = "GORSELL_" + std::string(suffix);
    if (const char* value = std::getenv(old.c_str()); value && *value && base::is_valid_utf8(value))
        return std::string(value);
    return std::nullopt;
}

std::expected<nlohmann::json, std::string> lua_api_request(nlohmann::json request,
                                                           std::chrono::milliseconds reply_limit) {
    const std::optional<std::string> token = script_env_var("TOKEN");
    if (!token) return std::unexpected(kNotFromMenu);
    // Overwrites any "token" the script put in the request.
    request["token"] = *token;
    const auto op = request.find("op");
    // Dialog operations wait on the user, so they get no receive timeout.
    const bool dialog = op != request.end() && op->is_string() && op->get_ref<const std::string&>().starts_with("dialog.");

    std::string line;
    records::write_value_json_compact(request, line);
    if (line.size() >= kRequestLimit) return std::unexpected("API request exceeds 4 MB.");
    line += '\n';

    Socket socket;
    if (auto connected = connect_endpoint(socket); !connected) return std::unexpected(connected.error());
    if (!dialog) {
        // Splits the limit into timeval parts: 2500 ms becomes 2 s and 500000 µs. When it runs
        // out, recv fails and the kNoReply text is returned.
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(reply_limit).count();
        timeval limit {static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
        if (::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0)
            return std::unexpected(base::os_error_text(errno));
    }
    // MSG_NOSIGNAL: a server that went away must give an error text, not end the script.
    for (std::string_view rest = line; !rest.empty();) {
        const ssize_t sent = ::send(socket.fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("Could not send the application request: " + base::os_error_text(errno));
        }
        rest.remove_prefix(std::size_t(sent));
    }

    std::string reply;
    char buffer[8192];
    // Reads until the first line feed, the end of the stream or kReplyLimit; bytes after the line
    // feed are dropped.
    while (reply.size() < kReplyLimit) {
        const ssize_t got = ::recv(socket.fd, buffer, std::min(sizeof buffer, kReplyLimit - reply.size()), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(kNoReply + base::os_error_text(errno));
        }
        // The server closed without a line feed; what arrived is still interpreted, so an empty
        // reply fails to parse.
        if (got == 0) break;
        const std::string_view piece(buffer, std::size_t(got));
        if (const std::size_t end = piece.find('\n'); end != std::string_view::npos) {
            reply.append(piece.substr(0, end));
            break;
        }
        reply.append(piece);
    }
    return interpret_api_reply(reply);
}

std::expected<nlohmann::json, std::string> interpret_api_reply(std::string_view reply) {
    // Non-UTF-8 text is reported like a missing reply, with the system's text for EILSEQ.
    if (!base::is_valid_utf8(reply))
        return std::unexpected(kNoReply + base::os_error_text(EILSEQ));
    auto parsed = records::parse_json_value(reply);
    if (!parsed)
        return std::unexpected("Invalid application API reply (" + parsed.error() + "): " +
                               std::string(first_characters(reply, kQuotedReply)));
    const nlohmann::json& answer = *parsed;
    if (answer.is_object()) {
        const auto ok = answer.find("ok");
        // Only "ok" equal to true counts as success; a success without "result" gives JSON null.
        if (ok != answer.end() && ok->is_boolean() && ok->get<bool>()) {
            const auto result = answer.find("result");
            return result == answer.end() ? nlohmann::json() : *result;
        }
        const auto error = answer.find("error");
        // Otherwise a string "error" is passed on as is; any other shape gives the generic
        // failure.
        if (error != answer.end() && error->is_string()) return std::unexpected(error->get<std::string>());
    }
    return std::unexpected("Application request failed.");
}

}  // namespace tarnwick::script
