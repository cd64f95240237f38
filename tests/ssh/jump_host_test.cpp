/*
 * Tests the parsing of single jump-host pieces and of comma-separated ProxyJump text into user,
 * host and port, along with the error text for pieces that cannot be parsed. It also tests the
 * per-hop profiles built from a target profile and the host:port label.
 */
#include "ssh/jump_host.hpp"

#include <gtest/gtest.h>

namespace tarnwick::ssh {
namespace {

TEST(JumpHost, ParsesPieces) {
    struct Case {
        const char* piece;
        JumpHost expected;
    };
    const Case cases[] = {
        {"ops@gateway", {"ops", "gateway", 22}},
        {"ssh://ops@gateway:2200/", {"ops", "gateway", 2200}},
        {"[fe80::1]:2222", {"", "fe80::1", 2222}},
        {"[fe80::1]", {"", "fe80::1", 22}},
        {"deploy@relay@inner:22", {"deploy@relay", "inner", 22}},
        {"  host:+80 ", {"", "host", 80}},
    };
    for (const auto& c : cases) {
        auto hop = parse_jump_host(c.piece);
        ASSERT_TRUE(hop) << c.piece << ": " << hop.error();
        EXPECT_EQ(*hop, c.expected) << c.piece;
    }
}

TEST(JumpHost, RefusesBrokenPiecesQuotingTheTrimmedPiece) {
    for (const char* piece : {"host:", "host:0", "host:70000", "host:22x", "-host", "-user@host", "ho st",
                              "[fe80::1", "[fe80::1]x", "", "host:+", "ho\u2003st"}) {
        // Each piece is padded with a space on both sides, yet the message must quote it unpadded.
        // The pieces cover an empty, zero, over-65535 or non-numeric port, a leading dash, an
        // inner space (an em space too) and an unclosed or trailing-junk bracket.
        auto hop = parse_jump_host(std::string(" ") + piece + " ");
        ASSERT_FALSE(hop) << piece;
        EXPECT_EQ(hop.error(), std::string("Cannot understand the jump host '") + piece + "' (use user@host:port).");
    }
}

TEST(JumpHost, ProxyJumpTextNoneAndEmptyPieces) {
    EXPECT_TRUE(parse_proxy_jump(" NONE ")->empty());
    EXPECT_TRUE(parse_proxy_jump("")->empty());
    EXPECT_EQ(parse_proxy_jump("a,b:2")->size(), 2u);
    // An empty piece between two commas fails the whole text and is quoted as ''.
    auto broken = parse_proxy_jump("a,,b");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "Cannot understand the jump host '' (use user@host:port).");
}

TEST(JumpHost, HopProfilesInheritLoginButNoForwards) {
    auto target = config::default_profile();
    target.identity_file = "~/.ssh/key";
    target.auth_order = "password";
    target.proxy_command = "socat - TCP:%h:%p";
    target.proxy_jump = "a,b";
    target.compression = target.agent_forward = target.x11 = true;
    target.gssapi = target.gssapi_delegate = true;
    target.forwards = "L|1:h:2";
    // Only the first hop keeps the proxy command. Every hop keeps the login settings, loses
    // proxy_jump, forwards, compression, agent and X11, and keeps GSSAPI without delegation.
    auto hops = build_jump_host_profiles({{"u", "a", 22}, {"", "b", 2200}}, target);
    ASSERT_EQ(hops.size(), 2u);
    EXPECT_EQ(hops[0].proxy_command, target.proxy_command);
    EXPECT_EQ(hops[1].proxy_command, "");
    for (const auto& hop : hops) {
        EXPECT_EQ(hop.identity_file, target.identity_file);
        EXPECT_EQ(hop.auth_order, "password");
        EXPECT_EQ(hop.proxy_jump, "");
        EXPECT_FALSE(hop.compression || hop.agent_forward || hop.x11);
        EXPECT_TRUE(hop.gssapi) << "hops authenticate with GSSAPI";
        EXPECT_FALSE(hop.gssapi_delegate) << "but are given no credentials";
        EXPECT_EQ(hop.forwards, "");
    }
    EXPECT_EQ(hops[1].hostname, "b");
    EXPECT_EQ(hops[1].port, 2200);
    EXPECT_EQ(hops[0].username, "u");
}

TEST(JumpHost, ConnectionLabelBracketsColons) {
    EXPECT_EQ(connection_label("host", 22), "host:22");
    EXPECT_EQ(connection_label("fe80::1", 2222), "[fe80::1]:2222");
}

}  // namespace
}  // namespace tarnwick::ssh
