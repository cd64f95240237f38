/*
 * Checks the small text parsers and name tables in config: protocol names, enum name and label
 * tables, colour names and hex forms, port-forward lines, and the division of OpenSSH option text
 * into shared and machine-local lines. The tests are tables of input and expected optional result,
 * with the input streamed to name a failing row. Invalid forwards must all produce one message
 * with the input appended.
 */
#include "config/colour.hpp"
#include "config/enums.hpp"
#include "config/port_forward.hpp"
#include "config/ssh_options_split.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarnwick::config {
namespace {

// Trimming covers Unicode blanks such as no-break and em spaces. Matching ignores case. Both
// display names ("raw tcp", "local shell") and variant names ("Ssh2") are accepted, yet
// "LocalShell" and "ssh" are not. A trailing accented letter makes the name unknown rather than
// being dropped.
TEST(ProtocolNames, ParseTypedAndImportedNames) {
    struct Case {
        const char* text;
        std::optional<Protocol> expected;
    } cases[] = {
        {"  raw tcp  ", Protocol::Raw}, {"RAW", Protocol::Raw},        {"raw", Protocol::Raw},
        {"rlogin", Protocol::Rlogin},   {"local shell", Protocol::LocalShell},
        {"LocalShell", std::nullopt},   {"ssh", std::nullopt},        {"", std::nullopt},
        {" \t ", std::nullopt},         {"Ssh2", Protocol::Ssh2},     {"sftp", Protocol::Sftp},
        {"\u00a0RDP\u2003", Protocol::Rdp}, {"telnet", Protocol::Telnet}, {"SERIAL", Protocol::Serial},
        {"raw\u00e9", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_protocol_name(c.text), c.expected) << c.text;
}

TEST(ProtocolNames, TablesInDeclarationOrder) {
    EXPECT_EQ(variant_name(Protocol::LocalShell), "LocalShell");
    EXPECT_EQ(protocol_display_name(Protocol::LocalShell), "Local Shell");
    EXPECT_EQ(protocol_display_name(Protocol::Raw), "Raw TCP");
    EXPECT_EQ(default_port(Protocol::Serial), 0);
    EXPECT_EQ(default_port(Protocol::LocalShell), 0);
    EXPECT_EQ(default_port(Protocol::Raw), 23);
    EXPECT_EQ(default_port(Protocol::Rlogin), 513);
    EXPECT_EQ(default_port(Protocol::Rdp), 3389);
    EXPECT_EQ(variant_label(StopBits::OnePointFive), "1.5");
    EXPECT_EQ(variant_label(CursorShape::Bar), "Vertical bar");
    EXPECT_EQ(variant_from_name<MousePaste>("None"), MousePaste::None);
    // MousePaste::None has the value 1, and Parity has its own None, so name lookup is per enum
    // type and not by position. The unknown name "openssh" gives nullopt.
    EXPECT_EQ(static_cast<int>(MousePaste::None), 1);
    EXPECT_EQ(variant_from_name<Parity>("None"), Parity::None);
    EXPECT_EQ(variant_from_name<SshEngine>("openssh"), std::nullopt);
}

// Names ignore case and Unicode blanks, and accept both grey and gray. A hex form needs exactly 3
// or 6 hex digits after '#'. In the short form each digit is doubled: "#08f" is 00, 88, ff, which
// is 0, 136, 255.
TEST(ColourTexts, NamesAndHexForms) {
    struct Case {
        const char* text;
        std::optional<Colour> expected;
    } cases[] = {
        {" Red ", Colour{220, 50, 47}},  {"RED", Colour{220, 50, 47}},   {"Grey", Colour{128, 128, 128}},
        {"gray", Colour{128, 128, 128}}, {"purple", std::nullopt},       {"", std::nullopt},
        {"#", std::nullopt},             {"#FFF", Colour{255, 255, 255}}, {"#fff", Colour{255, 255, 255}},
        {"#08f", Colour{0, 136, 255}},   {"#12g", std::nullopt},         {"#FF8000", Colour{255, 128, 0}},
        {"#ff80001", std::nullopt},      {"#ff80", std::nullopt},        {"#f\u00e9", std::nullopt},
        {"#ab\u00e9", std::nullopt},     {"\u3000blue\u3000", Colour{38, 110, 210}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_colour(c.text), c.expected) << c.text;
}

TEST(PortForwardTexts, KindsAndShapes) {
    struct Good {
        const char* line;
        ForwardKind kind;
        const char* spec;
    } good[] = {
        {"L|8080:localhost:80", ForwardKind::Local, "8080:localhost:80"},
        {"l|127.0.0.1:8080:localhost:80", ForwardKind::Local, "127.0.0.1:8080:localhost:80"},
        {"R|9000:localhost:22", ForwardKind::Remote, "9000:localhost:22"},
        {"D|1080", ForwardKind::Dynamic, "1080"},
        {"D|127.0.0.1:1080", ForwardKind::Dynamic, "127.0.0.1:1080"},
        {" d | 1080 ", ForwardKind::Dynamic, "1080"},
    };
    // The kind letter may be lower case, and blanks around the letter, the bar and the spec are
    // trimmed.
    for (const Good& g : good) {
        auto f = parse_forward(g.line);
        ASSERT_TRUE(f.has_value()) << g.line;
        EXPECT_EQ(f->kind, g.kind) << g.line;
        EXPECT_EQ(f->spec, g.spec) << g.line;
    }
    // Rejected inputs include too few or too many parts, an unknown or two-letter kind, a missing
    // kind or spec, a negative port, any blank inside the spec and a bracketed IPv6 bind address.
    for (const char* bad : {"L|8080:localhost", "D|a:b:c", "X|1:2:3", "LL|1:2:3", "L|", "L|-1:a:2",
                            "L|80 80:a:2", "L|80\u00a080:a:2", "8080:localhost:80", "|1:2:3",
                            "L|[::1]:80:a:2"}) {
        auto f = parse_forward(bad);
        ASSERT_FALSE(f.has_value()) << bad;
        EXPECT_EQ(f.error(),
                  std::string("Forwards must look like L|bind:port:host:port, R|\u2026 or D|bind:port: ") + bad);
    }
}

// Blank lines are dropped and the remaining lines keep their order. Machine-local lines are kept
// verbatim, with leading spaces and \r, and are recognised case-insensitively and in '=' form. The
// merge keeps the incoming shared lines, drops the incoming ProxyCommand, appends the local text's
// ProxyCommand and drops its "Port 9".
TEST(SshOptionsSplit, MachineLocalLinesStayHome) {
    auto split = split_machine_local_ssh_options(
        "Port 2222\nProxyCommand nc %h %p\n\n  identityfile=~/.ssh/id\r\nCompression yes\n"
        "LOCALCOMMAND touch x\nInclude /etc/x\nMatch host *\nPKCS11Provider /lib/x.so\nUser bob");
    EXPECT_EQ(split.shared, "Port 2222\nCompression yes\nUser bob");
    EXPECT_EQ(split.machine_local,
              "ProxyCommand nc %h %p\n  identityfile=~/.ssh/id\r\nLOCALCOMMAND touch x\nInclude /etc/x\n"
              "Match host *\nPKCS11Provider /lib/x.so");
    EXPECT_EQ(merge_synced_ssh_options("Port 1\nProxyCommand evil\nUser x", "ProxyCommand mine\nPort 9"),
              "Port 1\nUser x\nProxyCommand mine");
}

}  // namespace
}  // namespace tarnwick::config
