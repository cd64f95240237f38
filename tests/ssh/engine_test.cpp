/*
 * Checks engine helpers that need no connection: base64 length with and without padding, the FIPS
 * note on messages, host labels and terminal types, the character filter for proxy-command host
 * names, how the auth order is parsed, and the permission-denied text.
 */
#include "ssh/auth.hpp"
#include "ssh/engine.hpp"
#include "ssh/session_thread.hpp"
#include "ssh/setup.hpp"

#include <gtest/gtest.h>

namespace tarnwick::ssh {
namespace {

TEST(EngineBasics, Base64AndFipsNote) {
    // 32 bytes make ten full 3-byte groups plus 2 bytes, giving 40 + 3 = 43 characters unpadded
    // and 44 with one "=".
    EXPECT_EQ(encode_base64(std::string(32, 'a'), false).size(), 43u);
    EXPECT_EQ(encode_base64(std::string(32, 'a'), true).size(), 44u);
    EXPECT_EQ(encode_base64(std::string(32, 'a'), true).back(), '=');
    auto profile = config::default_profile();
    EXPECT_EQ(with_fips_note(profile, "x"), "x");
    profile.fips_algorithms = true;
    EXPECT_EQ(with_fips_note(profile, "x"), "x (FIPS mode)");
    EXPECT_FALSE(openssl_fips_active());  // the test machine runs OpenSSL without FIPS
}

TEST(EngineBasics, LabelsAndTerminalTypes) {
    EXPECT_EQ(host_label("h", 22), "h");
    // A port other than 22 gives the bracketed "[host]:port" form.
    EXPECT_EQ(host_label("h", 2222), "[h]:2222");
    EXPECT_EQ(pty_terminal_type(""), "xterm-256color");
    EXPECT_EQ(pty_terminal_type("ansi-bbs"), "ansi");
    EXPECT_EQ(pty_terminal_type("vt100"), "vt100");
}

TEST(EngineBasics, ProxyCommandNames) {
    for (const char* good : {"host.example-1", "fe80::1%eth0", "a_b"}) EXPECT_TRUE(safe_for_proxy_command(good)) << good;
    for (const char* bad : {"$(touch x)", "a b", "a;b", "`id`", "a|b", "a'b"})
        EXPECT_FALSE(safe_for_proxy_command(bad)) << bad;
}

TEST(Authentication, OrderAndPermissionText) {
    auto profile = config::default_profile();
    profile.auth_order = " Password, PUBLICKEY ,,bogus";
    // Entries are trimmed and lowercased; empty and unknown entries are kept in place. A blank
    // setting yields the default order.
    EXPECT_EQ(auth_order(profile), (std::vector<std::string>{"password", "publickey", "", "bogus"}));
    profile.auth_order = "  ";
    EXPECT_EQ(auth_order(profile), (std::vector<std::string>{"publickey", "keyboard-interactive", "password"}));
    std::vector<std::string> tried{"gssapi-with-mic", "password", "publickey", "keyboard-interactive"};
    // After partial success, password and keyboard-interactive are taken out of the tried list so
    // they may be offered again.
    allow_repeat_after_partial(tried);
    EXPECT_EQ(tried, (std::vector<std::string>{"gssapi-with-mic", "publickey"}));
    // Per the expected text, bit 4 names publickey and bit 2 names password; with FIPS on, a note
    // on usable key types is appended.
    EXPECT_EQ(permission_denied_text(4 | 2, false), "Permission denied (publickey,password).");
    EXPECT_EQ(permission_denied_text(0, true), "Permission denied ().");
    EXPECT_EQ(permission_denied_text(4, true),
              "Permission denied (publickey). FIPS mode is on: only ECDSA and RSA (2048 bits or more) keys can be used.");
}

}  // namespace
}  // namespace tarnwick::ssh
