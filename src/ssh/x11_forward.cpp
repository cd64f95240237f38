/*
 * Sets up X11 forwarding for an SSH session and handles its connections. prepare_x11_forwarding
 * reads DISPLAY through read_display, takes the real cookie from xauth (the existing one when
 * trusted, a newly generated untrusted one otherwise) and draws a random fake cookie.
 * request_x11_forwarding gives the server only the fake cookie. When the server opens X11
 * channels, Forwarding::x11_step connects each one to the local X server and passes both ends to
 * add_bridge. rewrite_x11_setup checks a client's connection setup for the fake cookie and puts
 * the real cookie, or none, in its place. Forwarding keeps the prepared state in x11_, so
 * request_x11 and x11_step do nothing until prepare_x11 has succeeded.
 */
#include "ssh/x11_forward.hpp"

#include "ssh/port_forward.hpp"

#include "base/process.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"

#include <openssl/crypto.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace tarnwick::ssh {

namespace {

constexpr std::string_view kDisplayUnset = "X11 forwarding: DISPLAY is not set, so there is no X server to forward to.\n";
constexpr std::string_view kNoUntrustedCookie =
    "X11 forwarding: xauth could not make an untrusted cookie. Tick \"Trust X11 clients\" to forward X11 anyway.\n";
constexpr std::size_t kCookieBytes = 16;
constexpr int kFolderTries = 8;
// Display n is reached on TCP port 6000 + n, so the highest n that keeps the port within 16 bits
// is 59535, which gives 65535.
constexpr std::uint32_t kHighestDisplay = 65535 - 6000;

// Decimal with an optional leading "+" (and "-" for signed types).
template <class T>
std::optional<T> parse_number(std::string_view text) {
    // from_chars accepts no plus sign, so one is stripped first; "+-3" is refused so that a
    // stripped plus cannot let a minus through. A lone "+" leaves an empty string, which fails
    // below.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "10x" stops early and fails, as does any value out of
    // range for T.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Rounds up to a multiple of four, the way X11 pads its strings: 18 becomes 20, while 16 stays 16.
std::size_t padded(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// `big_endian` picks which of the two bytes is the high one; byte 0 of the setup decides it.
std::uint16_t read16(std::string_view bytes, std::size_t at, bool big_endian) {
    auto hi = static_cast<std::uint8_t>(bytes[big_endian ? at : at + 1]);
    auto lo = static_cast<std::uint8_t>(bytes[big_endian ? at + 1 : at]);
    return static_cast<std::uint16_t>(hi << 8 | lo);
}

void append16(std::string& out, std::uint16_t value, bool big_endian) {
    const char hi = static_cast<char>(value >> 8), lo = static_cast<char>(value & 0xff);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
}

// The system random source, without any weaker fallback: nothing when it fails.
std::optional<std::string> system_random_bytes(std::size_t count) {
    auto bytes = base::random_bytes(count);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

std::optional<base::ProcessResult> run_xauth(std::vector<std::string> arguments) {
    base::ProcessSpec spec;
    spec.argv.push_back("xauth");
    spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
    // A hung xauth is stopped after 20 s.
    spec.time_limit = std::chrono::seconds(20);
    auto result = base::run_process(spec);
    if (!result) return std::nullopt;
    return *result;
}

std::optional<std::string> trusted_cookie(const std::string& display) {
    auto listed = run_xauth({"list", display});
    // When xauth fails or lists no cookie, the result is empty, and the caller then forwards with
    // no authorisation.
    if (!listed) return std::nullopt;
    return find_xauth_cookie(listed->out);
}

std::optional<std::string> untrusted_cookie(const std::string& display) {
    const char* tmp = std::getenv("TMPDIR");
    // The cookie file goes into a new 0700 folder under TMPDIR (or under /tmp when TMPDIR is unset
    // or empty), so no other user can place or read it.
    auto folder = make_cookie_folder(tmp && *tmp ? tmp : "/tmp", [] { return system_random_bytes(4); });
    if (!folder) return std::nullopt;
    const std::string file = (*folder / "xauthfile").string();
    std::optional<std::string> cookie;
    // Asks xauth to generate an untrusted cookie for the display, with a timeout of 1200, into the
    // private file.
    auto made = run_xauth({"-q", "-f", file, "generate", display, std::string(kX11AuthName), "untrusted", "timeout",
                           "1200"});
    // The new cookie is read back from the file with "list" and taken from that output.
    if (made && made->success())
        if (auto listed = run_xauth({"-f", file, "list"})) cookie = find_xauth_cookie(listed->out);
    std::error_code ignored;
    // The folder and its file are removed whether or not a cookie was obtained; any removal error
    // is ignored.
    std::filesystem::remove_all(*folder, ignored);
    return cookie;
}

}  // namespace

std::optional<std::filesystem::path> make_cookie_folder(const std::filesystem::path& base,
                                                        const std::function<std::optional<std::string>()>& draw) {
    for (int attempt = 0; attempt < kFolderTries; ++attempt) {
        auto digits = draw();
        if (!digits) return std::nullopt;
        // The name is built from the pid and the hex form of the drawn bytes, so 4 random bytes
        // give 8 digits.
        auto path = base / fmt::format("tarnwick-x11-{}-{}", getpid(), base::hex_encode(*digits));
        // mkdir creates the folder and sets its mode in one step, and fails on any existing name,
        // symbolic links included, so an existing path is never entered.
        if (mkdir(path.c_str(), 0700) == 0) return path;
        // Only a name clash is worth another draw; any other error, such as a missing base folder
        // or no permission, ends the search.
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::expected<X11Display, std::string> read_display(const char* value) {
    // A DISPLAY value that is not valid UTF-8 is treated like an unset one.
    if (!value || !*value || !base::is_valid_utf8(value)) return std::unexpected(std::string(kDisplayUnset));
    const std::string_view text(value);
    const auto not_understood = [&] {
        return std::unexpected(fmt::format("X11 forwarding: cannot understand DISPLAY={}\n", text));
    };
    // Splits at the last colon, so "localhost:10.2" gives host "localhost", display 10 and screen
    // 2.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return not_understood();
    const std::string_view host = text.substr(0, colon), rest = text.substr(colon + 1);
    const std::size_t dot = rest.find('.');
    const auto number = parse_number<std::uint16_t>(rest.substr(0, dot));
    // parse_number<std::uint16_t> already refuses anything over 65535; this bound keeps 6000 +
    // number from wrapping.
    if (!number || *number > kHighestDisplay) return not_understood();
    X11Display display;
    if (dot != std::string_view::npos)
        display.screen = parse_number<std::int32_t>(rest.substr(dot + 1)).value_or(0);
    // No host, or "unix", means the local socket, so ":0" becomes /tmp/.X11-unix/X0. A host
    // starting with "/" is a socket path, and the whole DISPLAY is used as it stands. Any other
    // host is TCP, so "localhost:10" gives port 6010.
    if (host.empty() || host == "unix")
        display.target.where = X11Target::Unix{fmt::format("/tmp/.X11-unix/X{}", *number)};
    else if (host.front() == '/')
        display.target.where = X11Target::Unix{std::string(text)};
    else
        display.target.where = X11Target::Tcp{std::string(host), static_cast<std::uint16_t>(6000 + *number)};
    return display;
}

X11Setup rewrite_x11_setup(std::string_view received, std::string_view fake_cookie,
                           const std::optional<std::string>& real_cookie) {
    using State = X11Setup::State;
    // Byte order, pad, protocol version (4 bytes), name length, data length and pad make up the
    // 12-byte fixed part; nothing can be decided before all of it has arrived.
    if (received.size() < 12) return {};
    const char order = received[0];
    // Only 'B' (big-endian) and 'l' (little-endian) are valid byte-order marks.
    if (order != 'B' && order != 'l') return {State::Refused, {}};
    const bool big = order == 'B';
    const std::size_t name_length = read16(received, 6, big), data_length = read16(received, 8, big);
    // Only the fake cookie's form is accepted, so a setup of other lengths is refused before the
    // rest of it arrives: nothing waits for up to 128 KiB that could never pass.
    if (name_length != kX11AuthName.size() || data_length != fake_cookie.size()) return {State::Refused, {}};
    // With the 18-byte name and a 16-byte cookie this is 12 + 20 + 16 = 48 bytes.
    const std::size_t length = 12 + padded(name_length) + padded(data_length);
    if (received.size() < length) return {};
    const std::string_view name = received.substr(12, name_length);
    const std::string_view data = received.substr(12 + padded(name_length), data_length);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so the timing of a refusal
    // reveals nothing about the cookie.
    if (name != kX11AuthName || CRYPTO_memcmp(data.data(), fake_cookie.data(), data_length) != 0)
        return {State::Refused, {}};
    // Keeps the byte order, pad and protocol version (bytes 0 to 5), then writes new lengths;
    // bytes 10 and 11 are the trailing pad.
    X11Setup out{State::Rewritten, std::string(received.substr(0, 6))};
    const std::size_t real_length = real_cookie ? real_cookie->size() : 0;
    // Without a real cookie both lengths are 0 and no name or data follows, so the X server sees
    // no authorisation.
    append16(out.bytes, real_cookie ? static_cast<std::uint16_t>(kX11AuthName.size()) : 0, big);
    append16(out.bytes, static_cast<std::uint16_t>(real_length), big);
    out.bytes += received.substr(10, 2);
    if (real_cookie) {
        out.bytes += kX11AuthName;
        out.bytes.append(padded(kX11AuthName.size()) - kX11AuthName.size(), '\0');
        out.bytes += *real_cookie;
        out.bytes.append(padded(real_length) - real_length, '\0');
    }
    // Anything the client sent after its setup is passed on unchanged.
    out.bytes += received.substr(length);
    return out;
}

std::optional<std::string> decode_hex(std::string_view text) {
    // Every byte needs two digits, so an odd length can never decode.
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        // The two-character window makes from_chars read one byte's digits; the end check refuses
        // a pair such as "a-", where only one digit is read.
        auto [end, error] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (error != std::errc() || end != text.data() + i + 2) return std::nullopt;
        out += static_cast<char>(value);
    }
    return out;
}

std::optional<std::string> find_xauth_cookie(std::string_view output) {
    // The output is decoded lossily first so that the split runs on valid text; hex digits are
    // ASCII and pass through unchanged.
    const std::string text = base::decode_utf8_lossy(output);
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::vector<std::string_view> words;
        // Only the first three words matter: the display name, the protocol and the hex cookie.
        for (std::size_t at = 0; at < line.size() && words.size() < 3;) {
            at = line.find_first_not_of(" \t\r\f\v", at);
            if (at == std::string_view::npos) break;
            std::size_t stop = line.find_first_of(" \t\r\f\v", at);
            if (stop == std::string_view::npos) stop = line.size();
            words.push_back(line.substr(at, stop - at));
            at = stop;
        }
        // Short lines and lines for other protocols are skipped; a line whose cookie is not valid
        // hex is skipped too, and the search goes on.
        if (words.size() < 3 || words[1] != kX11AuthName) continue;
        if (auto cookie = decode_hex(words[2])) return cookie;
    }
    return std::nullopt;
}

std::optional<X11Forwarding> prepare_x11_forwarding(bool trusted, SshSessionIo& terminal) {
    const char* value = std::getenv("DISPLAY");
    auto display = read_display(value);
    if (!display) {
        terminal_write(terminal, display.error());
        return std::nullopt;
    }
    X11Forwarding x11;
    x11.target = std::move(display->target);
    x11.screen = display->screen;
    // Trusted mode forwards even without a cookie, whereas untrusted mode needs one and turns
    // forwarding off without it.
    if (trusted) {
        x11.real_cookie = trusted_cookie(value);
    } else {
        x11.real_cookie = untrusted_cookie(value);
        if (!x11.real_cookie) {
            terminal_write(terminal, kNoUntrustedCookie);
            return std::nullopt;
        }
    }
    // The fake cookie comes only from the system random source; when that fails, forwarding is
    // turned off with the message.
    auto fake = system_random_bytes(kCookieBytes);
    if (!fake) {
        terminal_write(terminal, kNoUntrustedCookie);
        return std::nullopt;
    }
    x11.fake_cookie = std::move(*fake);
    return x11;
}

void request_x11_forwarding(ssh_channel channel, const X11Forwarding& x11, SshSessionIo& terminal) {
    const std::string cookie = base::hex_encode(x11.fake_cookie);
    // The fake cookie is sent as hex; single_connection 0 lets the server forward any number of
    // X11 connections.
    if (ssh_channel_request_x11(channel, 0, std::string(kX11AuthName).c_str(), cookie.c_str(), x11.screen) != SSH_OK)
        terminal_write(terminal, "X11 forwarding: the server refused it (X11Forwarding no?).\n");
}

// A nullopt here leaves request_x11 and x11_step with nothing to do.
void Forwarding::prepare_x11(bool trusted) { x11_ = prepare_x11_forwarding(trusted, terminal_); }

void Forwarding::request_x11(ssh_channel session_channel) {
    if (x11_) request_x11_forwarding(session_channel, *x11_, terminal_);
}

void Forwarding::x11_step(ssh_channel session_channel, bool& active) {
    if (!x11_ || !session_channel) return;
    // A timeout of 0 makes each accept return at once, so the loop takes every pending X11 channel
    // and stops when none is waiting.
    while (ssh_channel channel = ssh_channel_accept_x11(session_channel, 0)) {
        // Tells the caller that this step had work to do.
        active = true;
        connection::UniqueFd socket;
        if (const auto* tcp = std::get_if<X11Target::Tcp>(&x11_->target.where))
            socket = connect_tcp(tcp->host, tcp->port);
        else
            socket = connect_unix(std::get<X11Target::Unix>(x11_->target.where).path);
        // When the local X server cannot be reached, the channel is dropped instead of bridged.
        if (socket.valid())
            add_bridge(std::move(socket), channel, true);
        else
            drop_channel(channel);
    }
}

}  // namespace tarnwick::ssh
