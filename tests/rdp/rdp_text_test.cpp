/*
 * Table-driven checks of the RDP text helpers. They cover splitting a user name into user and
 * domain, rewording refusal messages as plain sentences, prefixing connect and session errors,
 * deciding which profile edits count as RDP changes, deriving the client name, and collapsing CR
 * LF pairs.
 */
#include "rdp/rdp_text.hpp"

#include "base/text.hpp"
#include "config/session_profile.hpp"

#include <gtest/gtest.h>

namespace tarnwick::rdp {
namespace {

// Only the first backslash splits, so "A\\B\\C" gives user "B\\C" and domain "A". A non-blank
// given domain wins over the prefix. A whitespace-only domain counts as absent, so "CORP" is
// taken. Both parts are trimmed.
TEST(SplitRdpUserName, DomainBeforeTheFirstBackslashUnlessADomainIsGiven) {
    struct Case {
        const char* user;
        const char* domain;
        const char* want_user;
        const char* want_domain;
    };
    const Case cases[] = {
        {"D\\U", "", "U", "D"},
        {"D\\U", "E", "U", "E"},
        {"CORP\\alice", "  ", "alice", "CORP"},
        {"  bob  ", "  WORK ", "bob", "WORK"},
        {"A\\B\\C", "", "B\\C", "A"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        auto [user, domain] = split_rdp_user_name(c.user, c.domain);
        // Streaming the input user names the failing case.
        EXPECT_EQ(user, c.want_user) << c.user;
        EXPECT_EQ(domain, c.want_domain) << c.user;
    }
}

// Matching is case-insensitive and by substring, so "Logon_Denied" and "you MUST CHANGE it" both
// map. Unknown text passes through unchanged. Session errors go through the same mapping before
// getting the "RDP error: " prefix; the unmapped connect error shown only gets "Login failed: ".
TEST(FriendlyRdpError, KnownRefusalsBecomePlainSentences) {
    struct Case {
        const char* text;
        const char* want;
    };
    const Case cases[] = {
        {"Login failed: Logon failure (0xC000006D)", "The server refused the user name or password."},
        {"x SEC_E_LOGON_DENIED y", "The server refused the user name or password."},
        {"Logon_Denied", "The server refused the user name or password."},
        {"STATUS_ACCOUNT_RESTRICTION", "The server refused the login (account restriction)."},
        {"Password Expired", "The password has expired; change it on the server first."},
        {"you MUST CHANGE it", "The password has expired; change it on the server first."},
        {"The connection was reset by the peer", "The connection was reset by the peer"},
    };
    for (const auto& c : cases) EXPECT_EQ(friendly_rdp_error(c.text), c.want) << c.text;
    EXPECT_EQ(format_rdp_connect_error("ERRCONNECT_CONNECT_TRANSPORT_FAILED"),
              "Login failed: ERRCONNECT_CONNECT_TRANSPORT_FAILED");
    EXPECT_EQ(format_rdp_session_error("[decode] bad"), "RDP error: [decode] bad");
    EXPECT_EQ(format_rdp_session_error("logon failure"), "The server refused the user name or password.");
}

// compare_rdp_settings returns true when an RDP key differs. Name and font size are not RDP keys,
// so changing them yields false.
TEST(CompareRdpSettings, OnlyTheRdpKeysCount) {
    config::SessionProfile a = config::default_profile();
    auto b = a;
    b.name = "other";
    b.font_size = a.font_size + 1;
    EXPECT_FALSE(compare_rdp_settings(a, b));
    using Edit = void (*)(config::SessionProfile&);
    const Edit edits[] = {
        [](config::SessionProfile& p) { p.hostname = "Host"; },
        [](config::SessionProfile& p) { p.port = 3390; },
        [](config::SessionProfile& p) { p.username = "u "; },
        [](config::SessionProfile& p) { p.rdp_domain = "d"; },
        [](config::SessionProfile& p) { p.rdp_credential = "c"; },
        [](config::SessionProfile& p) { p.rdp_width = 1000; },
        [](config::SessionProfile& p) { p.rdp_height = 1000; },
        [](config::SessionProfile& p) { p.rdp_fit = !p.rdp_fit; },
        [](config::SessionProfile& p) { p.rdp_clipboard = !p.rdp_clipboard; },
        [](config::SessionProfile& p) { p.rdp_ignore_certificate = !p.rdp_ignore_certificate; },
        [](config::SessionProfile& p) { p.rdp_external = !p.rdp_external; },
        [](config::SessionProfile& p) { p.rdp_program = "xfreerdp"; },
    };
    // Each edit is applied to a fresh copy, so exactly one key differs per check.
    for (auto edit : edits) {
        auto c = a;
        edit(c);
        EXPECT_TRUE(compare_rdp_settings(a, c));
    }
}

// Null, blank or undecodable input falls back to "tarnwick". Other names are kept untrimmed and
// cut to 15 characters, not bytes: eighteen two-byte "ä" keep 15.
TEST(RdpClientName, HostnameOrTarnwickAtMostFifteenCharacters) {
    EXPECT_EQ(rdp_client_name(nullptr), "tarnwick");
    EXPECT_EQ(rdp_client_name("   "), "tarnwick");
    EXPECT_EQ(rdp_client_name("\xff\xfe"), "tarnwick");
    EXPECT_EQ(rdp_client_name(" box "), " box ");
    EXPECT_EQ(rdp_client_name("abcdefghijklmnopqrst"), "abcdefghijklmno");
    EXPECT_EQ(rdp_client_name("ääääääääääääääääää"), "äääääääääääääää");
}

// Only a CR immediately followed by LF shrinks; the lone CR and the lone LF stay.
TEST(CrlfToLf, OnlyPairsShrink) { EXPECT_EQ(base::crlf_to_lf("a\r\nb\rc\n"), "a\nb\rc\n"); }

}  // namespace
}  // namespace tarnwick::rdp
