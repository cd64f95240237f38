// The application API's server side: the private socket folder and token, the listener, one
// thread per connection that reads one request line, checks the token and hands the request to
// the application, and the two reply shapes.
#pragma once

#include "base/channel.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick::script {

// One compact JSON object without a line end.
using ApiReply = std::string;

// A checked request on its way from a connection thread to the application.
struct ApiRequest {
    base::Sender<ApiReply> reply;  // answered at most once
    std::string op;                // "op" when it is a JSON string, else empty
    std::optional<std::string> tab;  // "tab": a string as it is, a number as its JSON text
    nlohmann::json params;         // the whole request object
};

inline constexpr std::size_t kApiRequestLimit = 4 * 1024 * 1024;
inline constexpr std::size_t kApiReaderBuffer = 8192;
inline constexpr std::size_t kApiTokenBytes = 24;
inline constexpr std::string_view kInvalidRequest = "Invalid request";
inline constexpr std::string_view kNotAuthorised = "Not authorised";

// The request's members as the application sees them, before a reply channel is attached.
struct DecodedRequest {
    std::string op;
    std::optional<std::string> tab;
    nlohmann::json params;
};

// What one request line comes to: nothing to answer (the line is not UTF-8: the connection
// closes unanswered), a request for the application, or the failure reply line to write.
struct ApiCloseUnanswered {};
using ApiDecoded = std::variant<ApiCloseUnanswered, DecodedRequest, ApiReply>;

// Decodes one request line (its line feed, when it had one, included) against the token.
ApiDecoded decode_api_request(std::string_view line, std::string_view token);

// The two reply shapes, members in byte order of their keys.
ApiReply api_result_reply(const nlohmann::json& value);
ApiReply api_error_reply(std::string_view error);

// The only ways the application answers. Each takes the sender by value, so a request is
// answered at most once; a connection that has gone drops the answer.
void send_api_result(base::Sender<ApiReply> reply, const nlohmann::json& value);
void send_api_error(base::Sender<ApiReply> reply, std::string error);
void send_api_error_text(base::Sender<ApiReply> reply, std::string_view error);

// How long a connection may take, and how many are served at once (the listener waits for a
// free place before it accepts the next). Tests shorten the deadlines.
struct ApiServerLimits {
    std::chrono::milliseconds read_deadline{10000};
    std::chrono::milliseconds write_deadline{10000};
    std::size_t max_connections = 32;
};

struct ListenerControl;

// The running server. Dropping it stops the listener and every connection still reading or
// writing, and removes the folder with everything in it.
class ApiServer {
public:
    ApiServer() = default;
    ApiServer(ApiServer&&) noexcept;
    ApiServer& operator=(ApiServer&&) noexcept;
    ~ApiServer();

    base::Receiver<ApiRequest> requests;
    std::string socket_path;
    std::string token;  // 48 lower-case hexadecimal digits
    std::string folder;
    std::optional<std::uint16_t> port;  // never set: only the Unix socket is bound

    // Live connection threads (tests watch the limit with it).
    std::size_t active_connections() const;

    // The listener this server stops when it is dropped (set by start_api_server).
    void attach_listener(std::shared_ptr<ListenerControl> control) { control_ = std::move(control); }

private:
    void stop();
    std::shared_ptr<ListenerControl> control_;
};

// Starts the server: the folder, the token, the socket and the "script-api" listener. The wake
// hook is called after each posted request. Fails with the system's description.
std::expected<ApiServer, std::string> start_api_server(std::function<void()> wake, ApiServerLimits limits = {});

// Where the server puts its folder: XDG_RUNTIME_DIR when it is our own private folder, else
// the temporary folder (TMPDIR or /tmp).
struct ApiFolderBase {
    std::string path;
    bool private_base = false;
};
ApiFolderBase choose_api_folder_base();

}  // namespace tarnwick::script
