// X11 forwarding: where the local X server is (DISPLAY), the real cookie from xauth, the fake
// cookie the server gets, and the rewrite of each forwarded connection's setup. The X11 setup
// bytes are our own: no Xlib header (its None, Bool and Status macros) comes near this code.
#pragma once

#include "ssh/session_io.hpp"

#include <libssh/libssh.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tarnwick::ssh {

struct X11TcpTarget {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const X11TcpTarget&) const = default;
};

struct X11UnixTarget {
    std::string path;
    bool operator==(const X11UnixTarget&) const = default;
};

// Where the local X server listens. `Unix` keeps its capital: under GNU extensions `unix` is a
// predefined macro.
struct X11Target {
    using Tcp = X11TcpTarget;
    using Unix = X11UnixTarget;
    std::variant<Tcp, Unix> where;
    bool operator==(const X11Target&) const = default;
};

struct X11Display {
    X11Target target;
    std::int32_t screen = 0;
    bool operator==(const X11Display&) const = default;
};

struct X11Forwarding {
    std::string fake_cookie;  // 16 random bytes
    X11Target target;
    std::optional<std::string> real_cookie;  // absent: the X server gets no authorisation
    std::int32_t screen = 0;
};

inline constexpr std::string_view kX11AuthName = "MIT-MAGIC-COOKIE-1";

// The DISPLAY value (nullptr when unset) read as a target and screen, or the terminal message
// that turns X11 forwarding off.
std::expected<X11Display, std::string> read_display(const char* value);

struct X11Setup {
    enum class State : std::uint8_t { NeedMore, Refused, Rewritten };
    State state = State::NeedMore;
    std::string bytes;  // Rewritten: the setup with the real cookie, then every byte after it
};

// The connection setup that an X11 client sent so far, checked for the fake cookie and given
// the real one (or none) in its place.
X11Setup rewrite_x11_setup(std::string_view received, std::string_view fake_cookie,
                           const std::optional<std::string>& real_cookie);

// Two hexadecimal digits (either case) per byte; anything else fails.
std::optional<std::string> decode_hex(std::string_view text);

// The first MIT-MAGIC-COOKIE-1 cookie in the output of "xauth list".
std::optional<std::string> find_xauth_cookie(std::string_view output);

// Makes the folder "tarnwick-x11-{pid}-{8 hex digits}" in `base` with mode 0700 in one step. A
// name that exists already (another user's folder or link) is never used: `draw` gives 4 new
// random bytes for the digits, a few times over. Nothing when no folder could be made.
std::optional<std::filesystem::path> make_cookie_folder(const std::filesystem::path& base,
                                                        const std::function<std::optional<std::string>()>& draw);

// Reads DISPLAY, gets the real cookie and makes the fake one; nothing (after writing the
// message) when X11 forwarding is off for the session.
std::optional<X11Forwarding> prepare_x11_forwarding(bool trusted, SshSessionIo& terminal);

// Asks for X11 forwarding on the session channel; the caller holds the session's lock.
void request_x11_forwarding(ssh_channel channel, const X11Forwarding& x11, SshSessionIo& terminal);

}  // namespace tarnwick::ssh
