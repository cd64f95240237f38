// The RDP client protocol stack as the worker uses it. The worker's decisions (the order of the
// steps, the certificate check, every text) stay in the worker; the stack does the protocol.
// `freerdp_stack.cpp` is the one form over FreeRDP; tests script a fake.
#pragma once

#include "rdp/rdp_clipboard.hpp"
#include "rdp/rdp_shared.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::rdp {

struct StackDesktop {
    std::uint16_t width = 1280, height = 800;
    std::uint32_t desktop_scale = 0;  // 0: none sent
    std::uint32_t device_scale = 0;   // 0: none sent
    bool operator==(const StackDesktop&) const = default;
};

struct StackConfig {
    std::string host;
    std::uint16_t port = 3389;
    std::string user, password, domain;  // domain empty: none
    std::string client_name;
    StackDesktop desktop;
    bool clipboard = false;
};

class ConnectHooks {
public:
    virtual ~ConnectHooks() = default;
    // Called once after the TLS handshake, before any credential leaves: the server's own
    // certificate as received and the protocol flags the server selected. Returns the desktop
    // to ask for, or nothing to refuse the server.
    virtual std::optional<StackDesktop> check_certificate(std::string_view der, std::uint32_t selected_protocol) = 0;
    // Called before the stack allocates the desktop the server accepted: a text refuses it.
    virtual std::optional<std::string> check_session(std::uint16_t width, std::uint16_t height,
                                                     std::uint32_t channel_chunk_size) = 0;
};

struct StackFailure {
    enum class Stage : std::uint8_t {
        Tcp,       // no address could be connected
        Security,  // the server refused the security protocols offered
        Connect,   // anything else before the security upgrade
        Tls,       // the TLS handshake
        Login,     // network-level authentication, licensing, capabilities
        Redirect,  // the server sent the client elsewhere
        Aborted,   // abort_connect
    };
    Stage stage = Stage::Connect;
    std::string text;
};

class SessionSink {
public:
    virtual ~SessionSink() = default;
    // A region of the image changed (right and bottom exclusive).
    virtual void graphics(RdpRect rect) = 0;
    // A deactivation-reactivation ended at this size, before the stack allocates it; a text
    // ends the session with it.
    virtual std::optional<std::string> check_reactivation(std::uint16_t width, std::uint16_t height,
                                                          std::uint32_t channel_chunk_size) = 0;
    // The image has the new size (zeroed).
    virtual void reactivated() = 0;
    // The server set its pointer: a shape, nothing for the default one; or hid it.
    virtual void pointer(std::optional<RdpPointerImage> shape, bool hidden) = 0;
};

struct SessionEnd {
    enum class Kind : std::uint8_t {
        ByUser,        // the server ended the session on the user's behalf
        ByServer,      // the server ended it
        ServerReason,  // the server ended it for the reason in `text`
        EndOfStream,
        Lost,          // `text`: the system's error text
        Error,         // `text`: the stack's description, from decoding a received PDU
        Redirect,
        Final,         // `text` is the final text as it is
    };
    Kind kind = Kind::Error;
    std::string text;
};

class RdpStack {
public:
    virtual ~RdpStack() = default;
    // Resolves the host. The error is the resolver's text, empty when it gave no address.
    virtual std::expected<void, std::string> resolve(const std::string& host, std::uint16_t port) = 0;
    virtual std::expected<void, StackFailure> connect(const StackConfig& config, ConnectHooks& hooks) = 0;
    // Any thread: makes a running connect give up as soon as the stack can.
    virtual void abort_connect() = 0;
    // The decoded desktop; valid until the next pump.
    virtual RdpImage image() = 0;
    // Waits at most `wait` for the server and handles whatever arrived.
    virtual std::optional<SessionEnd> pump(std::chrono::milliseconds wait, SessionSink& sink) = 0;
    // The error is the stack's description.
    virtual std::expected<void, std::string> send_input(const RdpInputOp& op) = 0;
    enum class Layout : std::uint8_t { Sent, NoChannel };
    virtual std::expected<Layout, std::string> send_monitor_layout(std::uint16_t width, std::uint16_t height,
                                                                   std::uint32_t desktop_scale) = 0;
    // The clipboard channel (only with `StackConfig::clipboard`). What the server said on it,
    // queued while the stack processed its messages, taken in order.
    virtual std::vector<ClipboardMessage> take_clipboard_messages() { return {}; }
    // True once the server has said the channel is ready.
    virtual bool clipboard_ready() { return false; }
    // Tells the server which formats we hold: CF_UNICODETEXT, or none.
    virtual std::expected<void, std::string> clipboard_send_formats(bool text) {
        (void)text;
        return {};
    }
    virtual std::expected<void, std::string> clipboard_request_data(std::uint32_t format) {
        (void)format;
        return {};
    }
    // Answers the server's request: the data, or an error answer.
    virtual std::expected<void, std::string> clipboard_send_data(const std::optional<std::vector<std::uint8_t>>& data) {
        (void)data;
        return {};
    }
    // The orderly end; failures are of no interest.
    virtual void shutdown() = 0;
};

using RdpStackFactory = std::function<std::unique_ptr<RdpStack>()>;

class RdpClock {
public:
    virtual ~RdpClock() = default;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // Seconds since the epoch, UTC (certificate validity).
    virtual std::time_t wall_now() = 0;
};

RdpClock& system_rdp_clock();

// The FreeRDP form.
std::unique_ptr<RdpStack> make_freerdp_stack();

}  // namespace tarnwick::rdp
