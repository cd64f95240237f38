// The record an RDP tab shares with the worker of its current connection attempt, the messages
// between them and the worker's small helpers for writing into the record.
#pragma once

#include "rdp/rdp_certificates.hpp"
#include "tab/rdp_link.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick::rdp {

struct RdpCredentials {
    std::string user;
    std::string password;
    std::string domain;
    bool operator==(const RdpCredentials&) const = default;
};

// One keyboard, Unicode or pointer operation for the remote desktop.
struct RdpInputOp {
    enum class Kind : std::uint8_t { ButtonDown, ButtonUp, Move, Wheel, KeyDown, KeyUp, UnicodeDown, UnicodeUp };
    enum class Button : std::uint8_t { Left, Middle, Right, X1, X2 };
    Kind kind = Kind::Move;
    Button button = Button::Left;
    bool extended = false;     // keys: extended scancode; wheel: horizontal
    std::uint8_t scancode = 0;
    std::uint16_t x = 0, y = 0;
    std::int16_t rotation = 0;  // wheel, in 1/120 of a notch
    char32_t code_point = 0;
    bool operator==(const RdpInputOp&) const = default;
};

struct RdpInput {
    struct Ops { std::vector<RdpInputOp> ops; };
    struct ReleaseAll {};
    struct LocalClipboard { std::string text; };
    struct CertificateAnswer { bool accept = false; };
    struct LoginAnswer { std::optional<RdpCredentials> credentials; };
    std::variant<Ops, ReleaseAll, LocalClipboard, CertificateAnswer, LoginAnswer> message;
};

struct RdpWorkerState {
    struct Connecting {};
    struct CertificateQuestion { RdpCertificateInfo info; };
    struct LoginQuestion { std::string user, domain, note; };
    struct Connected {};
    struct Ended {};
    std::variant<Connecting, CertificateQuestion, LoginQuestion, Connected, Ended> value;
};

struct RdpRect {
    std::uint16_t left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    bool empty() const { return right <= left || bottom <= top; }
    bool operator==(const RdpRect&) const = default;
};

// The server's pointer shape: blue, green, red, alpha (straight), rows top to bottom.
struct RdpPointerImage {
    std::vector<std::uint8_t> pixels;
    std::uint16_t width = 0, height = 0, hot_x = 0, hot_y = 0;
    bool operator==(const RdpPointerImage&) const = default;
};

// One per attempt; every field only under `mutex`.
struct RdpShared {
    std::mutex mutex;
    std::vector<tab::RdpEvent> events;
    // Blue, green, red, alpha (255) per pixel, rows top to bottom, no padding: the order the
    // view's texture upload takes.
    std::vector<std::uint8_t> frame;
    bool dirty = false;
    RdpRect dirty_rect;
    std::uint16_t frame_width = 0, frame_height = 0;
    RdpWorkerState worker_state;
    std::uint32_t requested_scale = 0;
    bool size_requested = false;
    std::uint16_t requested_width = 0, requested_height = 0;
    bool stop = false;
    bool frame_news = false;  // a frame was published since the tab last asked
    // The server's pointer for the view: a shape, or nothing for the system's default; hidden
    // when the server hides it. The serial changes with every change.
    std::optional<RdpPointerImage> pointer;
    bool pointer_hidden = false;
    std::uint64_t pointer_serial = 0;
    // Set by the worker while the stack runs its own connection exchanges, which only the
    // stack can cut short.
    std::function<void()> abort_connect;
};

// What one connection attempt starts with.
struct RdpConnectSettings {
    std::string host;
    std::string user;
    std::string domain;
    std::filesystem::path certificate_file;
    std::optional<RdpCredentials> credentials;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> fixed_size;
    std::uint16_t port = 3389;
    bool clipboard = true;
    bool ignore_certificate = false;
};

// Queues an event, then asks for a repaint and wakes the background thread.
void push_rdp_event(RdpShared& shared, tab::RdpEvent event);
void post_rdp_status(RdpShared& shared, std::string text);
void set_rdp_worker_state(RdpShared& shared, RdpWorkerState state);
bool rdp_stop_requested(RdpShared& shared);

// A read-only view of the worker's desktop image.
struct RdpImage {
    const std::uint8_t* pixels = nullptr;  // blue, green, red, unused
    std::uint32_t stride = 0;
    std::uint16_t width = 0, height = 0;
};

// Copies `rect` (clamped to the image) into the published frame and widens the dirty region.
void publish_rdp_frame(RdpShared& shared, const RdpImage& image, RdpRect rect);

}  // namespace tarnwick::rdp
