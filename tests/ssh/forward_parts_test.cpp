// The pieces of forwarding that work on bytes and text: the SOCKS decoder, the DISPLAY reader,
// the X11 setup rewrite, xauth's output and the forward text.
#include "ssh/port_forward.hpp"
#include "ssh/socks.hpp"
#include "ssh/x11_forward.hpp"
#include "support/fixtures.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

using namespace std::string_literals;

namespace tarnwick::ssh {
namespace {

using SocksState = SocksProgress::State;

// Feeds the request as the handshake thread does, `need` bytes at a time; the final state and
// whether the 05 00 answer became due. Bytes past the request are never taken.
struct Fed {
    // The decoder's last answer when feeding stopped.
    SocksProgress progress;
    // The number of request bytes handed to the decoder.
    std::size_t taken = 0;
};
// Starts from an empty buffer and appends exactly the `need` bytes the decoder asks for, stopping
// at Done or Bad, or when the next ask would run past the input.
Fed feed(std::string_view request) {
    std::string received;
    for (;;) {
        SocksProgress progress = decode_socks(received);
        if (progress.state != SocksState::NeedMore || received.size() + progress.need > request.size())
            return {progress, received.size()};
        received += request.substr(received.size(), progress.need);
    }
}

TEST(SocksDecoder, Requests) {
    struct Case {
        std::string name, bytes;
        SocksTarget target;
    };
    const Case cases[] = {
        {"socks5 ipv4", "\x05\x01\x00"s "\x05\x01\x00\x01\x0a\x00\x00\x05\x00\x50"s, {"10.0.0.5", 80, true}},
        {"socks5 user/password offer only", "\x05\x01\x02"s "\x05\x01\x00\x01\x7f\x00\x00\x01\x1f\x90"s,
         {"127.0.0.1", 8080, true}},
        {"socks5 name", "\x05\x02\x00\x02"s "\x05\x01\x00\x03\x0b" "example.org\x01\xbb"s, {"example.org", 443, true}},
        {"socks5 bad utf-8 name", "\x05\x00"s "\x05\x01\x00\x03\x02\xff" "a\x00\x16"s, {"\xef\xbf\xbd" "a", 22, true}},
        {"socks5 ipv6", "\x05\x00"s "\x05\x01\x00\x04"s + std::string("\x20\x01\x0d\xb8\0\0\0\0\0\0\0\0\0\0\0\x01", 16) +
                            "\x00\x16"s,
         {"2001:db8::1", 22, true}},
        {"socks5 ipv6 single zero group", "\x05\x00"s "\x05\x01\x00\x04"s +
                                              std::string("\x20\x01\x0d\xb8\0\0\0\x01\0\x01\0\x01\0\x01\0\x01", 16) +
                                              "\x00\x16"s,
         {"2001:db8:0:1:1:1:1:1", 22, true}},
        {"socks4", "\x04\x01\x00\x50\x0a\x00\x00\x01user\x00"s, {"10.0.0.1", 80, false}},
        {"socks4a", "\x04\x01\x00\x50\x00\x00\x00\x01\x00host.example\x00"s, {"host.example", 80, false}},
        {"socks4 user id of 256", "\x04\x01\x00\x50\x0a\x00\x00\x01"s + std::string(256, 'u') + "\x00"s,
         {"10.0.0.1", 80, false}},
    };
    for (const auto& c : cases) {
        // Trailing data is appended so that taken == bytes.size() proves the decoder never asks
        // for bytes past the request.
        Fed fed = feed(c.bytes + "trailing data");
        EXPECT_EQ(fed.progress.state, SocksState::Done) << c.name;
        EXPECT_EQ(fed.progress.target, c.target) << c.name;
        EXPECT_EQ(fed.taken, c.bytes.size()) << c.name;
        // Only SOCKS5 has a greeting, so greeting_done must match the socks5 flag of the target.
        EXPECT_EQ(fed.progress.greeting_done, c.target.socks5) << c.name;
    }
}

TEST(SocksDecoder, BadRequests) {
    const std::pair<std::string, std::string> cases[] = {
        {"socks5 bind", "\x05\x01\x00\x05\x02\x00\x01\x0a\x00\x00\x05\x00\x50"s},
        {"socks5 udp associate", "\x05\x01\x00\x05\x03\x00\x01\x0a\x00\x00\x05\x00\x50"s},
        {"socks5 address type 2", "\x05\x01\x00\x05\x01\x00\x02"s},
        {"socks4 bind", "\x04\x02\x00\x50\x0a\x00\x00\x01\x00"s},
        {"version 6", "\x06\x01"s},
        {"http", "GET / HTTP/1.1\r\n"s},
        {"socks4 user id of 257", "\x04\x01\x00\x50\x0a\x00\x00\x01"s + std::string(257, 'u') + "\x00"s},
        {"socks4a host of 257", "\x04\x01\x00\x50\x00\x00\x00\x01\x00"s + std::string(257, 'h') + "\x00"s},
    };
    // Refused commands, an unknown address type, other versions, plain HTTP and names or ids of
    // 257 bytes all end in Bad.
    for (const auto& [name, bytes] : cases) EXPECT_EQ(feed(bytes).progress.state, SocksState::Bad) << name;
    // The greeting alone asks for the method answer before the request is read.
    auto greeting = decode_socks("\x05\x02\x00\x02"s);
    EXPECT_EQ(greeting.state, SocksState::NeedMore);
    EXPECT_TRUE(greeting.greeting_done);
    EXPECT_EQ(greeting.need, 4u);
}

TEST(SocksDecoder, Replies) {
    // SOCKS5 replies carry 00 for success and 01 for failure; SOCKS4 replies carry 5a for granted
    // and 5b for rejected. Every address and port field is zero.
    EXPECT_EQ(socks_reply(true, true), "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s);
    EXPECT_EQ(socks_reply(true, false), "\x05\x01\x00\x01\x00\x00\x00\x00\x00\x00"s);
    EXPECT_EQ(socks_reply(false, true), "\x00\x5a\x00\x00\x00\x00\x00\x00"s);
    EXPECT_EQ(socks_reply(false, false), "\x00\x5b\x00\x00\x00\x00\x00\x00"s);
}

TEST(ForwardText, BindAddressAndPorts) {
    EXPECT_EQ(split_bind_address("8080:10.0.0.5:80", 3), (BindSplit{"127.0.0.1", {"8080", "10.0.0.5", "80"}}));
    EXPECT_EQ(split_bind_address("0.0.0.0:8080:10.0.0.5:80", 3),
              (BindSplit{"0.0.0.0", {"8080", "10.0.0.5", "80"}}));
    EXPECT_EQ(split_bind_address("1080", 1), (BindSplit{"127.0.0.1", {"1080"}}));
    EXPECT_EQ(split_bind_address("0.0.0.0:1080", 1), (BindSplit{"0.0.0.0", {"1080"}}));
    // A single leading "+" is accepted and 65535 is the top; empty, signed, spaced and over-range
    // text is refused.
    EXPECT_EQ(parse_port("+80"), 80);
    EXPECT_EQ(parse_port("65535"), 65535);
    for (const char* bad : {"", "+", "80a", "65536", "-1", " 80", "++1"}) EXPECT_FALSE(parse_port(bad)) << bad;
}

TEST(DisplayReader, Values) {
    using Tcp = X11Target::Tcp;
    using Unix = X11Target::Unix;
    // A TCP display adds its number to 6000, so "localhost:10" gives 6010 and "[::1]:59535" gives
    // 65535, the highest; 59536 is refused. A value with a slash is kept whole as the socket path,
    // and a non-numeric screen reads as 0.
    const std::pair<const char*, X11Display> good[] = {
        {":0", {{Unix{"/tmp/.X11-unix/X0"}}, 0}},
        {"unix:1.2", {{Unix{"/tmp/.X11-unix/X1"}}, 2}},
        {"localhost:10.0", {{Tcp{"localhost", 6010}}, 0}},
        {"/private/tmp/launch-x/org.xquartz:0", {{Unix{"/private/tmp/launch-x/org.xquartz:0"}}, 0}},
        {"host:5.x", {{Tcp{"host", 6005}}, 0}},
        {"host:+7.-3", {{Tcp{"host", 6007}}, -3}},
        {"[::1]:59535", {{Tcp{"[::1]", 65535}}, 0}},
    };
    for (const auto& [value, display] : good) {
        auto read = read_display(value);
        ASSERT_TRUE(read) << value << read.error();
        EXPECT_EQ(*read, display) << value;
    }
    for (const char* bad : {"host:70000", "host:", "host", "host:.1", "host:59536", "host:x"})
        EXPECT_EQ(read_display(bad).error(), fmt::format("X11 forwarding: cannot understand DISPLAY={}\n", bad));
    // A null, an empty value and a value with an invalid byte are all reported as unset.
    for (const char* unset : {(const char*)nullptr, "", "\xff:0"})
        EXPECT_EQ(read_display(unset).error(),
                  "X11 forwarding: DISPLAY is not set, so there is no X server to forward to.\n");
}

// An X11 connection setup: byte order, version 11.0, the name and data padded to 4.
std::string x11_setup(char order, std::string_view name, std::string_view data) {
    // Writes the high byte first for 'B' and the low byte first otherwise, matching the order
    // byte.
    auto put16 = [&](std::string& out, std::uint16_t v) {
        out += order == 'B' ? static_cast<char>(v >> 8) : static_cast<char>(v & 0xff);
        out += order == 'B' ? static_cast<char>(v & 0xff) : static_cast<char>(v >> 8);
    };
    // Byte order plus one unused byte, before the version fields.
    std::string out{order, '\0'};
    put16(out, 11);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(name.size()));
    put16(out, static_cast<std::uint16_t>(data.size()));
    out += "\x07\x07"s;  // unused bytes are passed on as they are
    out += name;
    // Pads to a multiple of 4: the 18-byte cookie name gets 2 zero bytes.
    out.append((4 - name.size() % 4) % 4, '\0');
    out += data;
    out.append((4 - data.size() % 4) % 4, '\0');
    return out;
}

TEST(X11SetupRewrite, CookieSwap) {
    // The fake cookie is 16 bytes and the real one 21, so the data padding changes from 0 to 3
    // bytes.
    const std::string fake(16, '\x11'), real = "REALCOOKIE-0123456789"s;  // 21 bytes: padding shows
    const std::string after = "request bytes";
    for (char order : {'B', 'l'}) {
        const std::string sent = x11_setup(order, "MIT-MAGIC-COOKIE-1", fake) + after;
        // Three bytes at a time: nothing until the whole setup is there, then one piece.
        std::string received;
        X11Setup result;
        for (std::size_t at = 0; at < sent.size() && result.state == X11Setup::State::NeedMore; at += 3) {
            received += sent.substr(at, 3);
            result = rewrite_x11_setup(received, fake, real);
            // 48 = 12 header bytes + 18 name bytes + 2 padding + 16 fake cookie bytes; any shorter
            // read must still be NeedMore.
            if (received.size() < 48) EXPECT_EQ(result.state, X11Setup::State::NeedMore) << received.size();
        }
        ASSERT_EQ(result.state, X11Setup::State::Rewritten) << order;
        // The result is the setup rebuilt around the real cookie, followed by whatever arrived
        // after the setup in the same read.
        EXPECT_EQ(result.bytes, x11_setup(order, "MIT-MAGIC-COOKIE-1", real) + received.substr(48)) << order;
        // With no real cookie the name and data are emptied, so the setup goes on without
        // authorisation.
        auto none = rewrite_x11_setup(sent, fake, std::nullopt);
        ASSERT_EQ(none.state, X11Setup::State::Rewritten);
        EXPECT_EQ(none.bytes, x11_setup(order, "", "") + after) << order;
    }
}

TEST(X11SetupRewrite, Refusals) {
    const std::string fake(16, '\x11');
    // Each case is refused: a cookie one byte off, another name, no authorisation, another scheme,
    // a 15-byte cookie, or an order byte other than 'B' or 'l'.
    const std::pair<std::string, std::string> cases[] = {
        {"wrong cookie", x11_setup('l', "MIT-MAGIC-COOKIE-1", std::string(15, '\x11') + "\x12")},
        {"wrong name", x11_setup('B', "MIT-MAGIC-COOKIE-2", fake)},
        {"no authorisation", x11_setup('l', "", "")},
        {"other scheme", x11_setup('B', "XDM-AUTHORIZATION-1", fake)},
        {"short cookie", x11_setup('l', "MIT-MAGIC-COOKIE-1", fake.substr(1))},
        {"byte order", "X" + x11_setup('l', "MIT-MAGIC-COOKIE-1", fake).substr(1)},
    };
    for (const auto& [name, bytes] : cases)
        EXPECT_EQ(rewrite_x11_setup(bytes, fake, "real").state, X11Setup::State::Refused) << name;
    // Four bytes are short of the 12-byte header, so the rewrite waits.
    EXPECT_EQ(rewrite_x11_setup("l\0\0\0"s, fake, "real").state, X11Setup::State::NeedMore);
}

TEST(XauthOutput, CookieAndHex) {
    // Mixed case is accepted; odd length, non-hex characters, signs, spaces and a "0x" prefix are
    // refused.
    EXPECT_EQ(decode_hex("00ffAb"), "\x00\xff\xab"s);
    EXPECT_EQ(decode_hex(""), ""s);
    for (const char* bad : {"0", "0g", "+1", "-1", " 1", "0x"}) EXPECT_FALSE(decode_hex(bad)) << bad;
    // The first MIT-MAGIC-COOKIE-1 line with valid hex wins. Other schemes and bad hex ("abc",
    // "zz") are skipped, tabs separate fields, a CRLF ending and a non-UTF-8 host are tolerated,
    // and the scheme name is matched with case.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"host/unix:0  MIT-MAGIC-COOKIE-1  00112233\n", "\x00\x11\x22\x33"s},
        {"a XDM-AUTHORIZATION-1 0011\nb MIT-MAGIC-COOKIE-1 abcd\n", "\xab\xcd"s},
        {"a MIT-MAGIC-COOKIE-1 abc\nb MIT-MAGIC-COOKIE-1 zz\nc\tMIT-MAGIC-COOKIE-1\tBEEF", "\xbe\xef"s},
        {"\xff MIT-MAGIC-COOKIE-1 0a\r\n", "\x0a"s},
        {"a mit-magic-cookie-1 00\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [output, cookie] : cases) EXPECT_EQ(find_xauth_cookie(output), cookie) << output;
}

TEST(X11CookieFolder, NeverUsesAPathThatExists) {
    testing::TempDir dir;
    // Four zero bytes from the first draw hex-encode to "00000000", so this link takes the name
    // the first draw would produce.
    const std::string first = fmt::format("tarnwick-x11-{}-00000000", getpid());
    // Another user's link of the first name, pointing where xauth's writes would go.
    std::filesystem::create_directory(dir / "elsewhere");
    std::filesystem::create_directory_symlink(dir / "elsewhere", dir / first);
    std::vector<std::string> draws{std::string(4, '\0'), std::string(4, '\x11')};
    std::size_t drawn = 0;
    // Draws alternate between four zero bytes and four 0x11 bytes.
    auto folder = make_cookie_folder(dir.path(), [&] { return std::optional(draws[drawn++ % 2]); });
    ASSERT_TRUE(folder);
    // The first name is taken by the link, so the second draw's "11111111" is used.
    EXPECT_EQ(folder->filename(), fmt::format("tarnwick-x11-{}-11111111", getpid()));
    struct stat info {};
    // lstat does not follow links, so this proves a real folder was made, with mode exactly 0700.
    ASSERT_EQ(lstat(folder->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(std::filesystem::is_empty(dir / "elsewhere"));
    // Every name taken: a few draws, then nothing; a folder that cannot be made: nothing.
    std::size_t tries = 0;
    // With every draw naming the taken path, it gives up after a bounded number of tries, here
    // more than 1 and fewer than 100.
    EXPECT_FALSE(make_cookie_folder(dir.path(), [&] { ++tries; return std::optional(draws[0]); }));
    EXPECT_GT(tries, 1u);
    EXPECT_LT(tries, 100u);
    // A parent that does not exist, or a random source that returns nothing, gives no folder.
    EXPECT_FALSE(make_cookie_folder(dir / "missing", [&] { return std::optional(draws[1]); }));
    EXPECT_FALSE(make_cookie_folder(dir.path(), [] { return std::optional<std::string>(); }));
}

}  // namespace
}  // namespace tarnwick::ssh
