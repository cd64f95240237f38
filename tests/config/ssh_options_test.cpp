/*
 * Checks how a profile's free-text OpenSSH option block is split, checked and turned into profile
 * fields and extra settings. Each test builds its input with with_options and compares the result
 * of split_option_line, check_ssh_option_value, parse_ssh_options, split_openssh_words or
 * find_option_value against literal expectations. A line the parser cannot take makes the whole
 * parse fail with "the OpenSSH option" followed by the keyword as the line spells it. The detailed
 * per-value message only comes from check_ssh_option_value. The last test passes the text through
 * merge_synced_ssh_options first and checks that machine-local lines never reach the parser.
 */
#include "config/session_profile.hpp"
#include "config/ssh_options.hpp"
#include "config/ssh_options_split.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::config {
namespace {

// Starts from default_profile and replaces only the option text, so any difference in the parsed
// profile can come only from that text.
SessionProfile with_options(std::string text) {
    SessionProfile profile = default_profile();
    profile.ssh_options = std::move(text);
    return profile;
}

// The streamed error() is only evaluated when the check fails, so it is never read from a
// successful result. On failure a default ParsedSshOptions is returned, so the caller's own
// expectations still run and fail visibly instead of aborting the test.
ParsedSshOptions parse_ok(std::string text) {
    auto parsed = parse_ssh_options(with_options(std::move(text)));
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return parsed.value_or(ParsedSshOptions{});
}

// Trace for "Port = = 2": the keyword ends at the first blank, then one '=' with its surrounding
// blanks is skipped, so "= 2" is left as the value. Outer blanks, tabs and a trailing \r are
// trimmed. A single pair of enclosing double quotes is removed, but a lone quote stays. In "\"a\"
// \"b\"" only the outermost pair goes, leaving a" "b.
TEST(SplitOptionLine, KeywordAndValueForms) {
    struct Case {
        const char* line;
        const char* keyword;
        const char* value;
    } cases[] = {
        {"Port 2222", "Port", "2222"},          {"Port=2222", "Port", "2222"},
        {"Port = 2222", "Port", "2222"},        {"Port \"2222\"", "Port", "2222"},
        {" \tPort\t 2222 \r", "Port", "2222"},  {"Port", "Port", ""},
        {"Port \"\"", "Port", ""},              {"Port \"", "Port", "\""},
        {"Port = = 2", "Port", "= 2"},          {"User \"a\" \"b\"", "User", "a\" \"b"},
        {"=value", "", "value"},                {"", "", ""},
    };
    // Streaming c.line names the failing row, since the table runs inside one test.
    for (const Case& c : cases) {
        OptionLine split = split_option_line(c.line);
        EXPECT_EQ(split.keyword, c.keyword) << c.line;
        EXPECT_EQ(split.value, c.value) << c.line;
    }
}

// On success the result is nullopt. On failure the message starts with the keyword as written
// ("PORT" stays upper case), then the requirement, then the trimmed line. A leading '+' and
// leading zeros are accepted for numbers. Port covers 1 to 65535. ConnectTimeout and
// ServerAliveCountMax take the full unsigned 32-bit range, so 4294967295 passes and 4294967296
// fails. The leading-dash check looks at the value after quote removal, yet the message echoes the
// quotes. Yes/no words are matched case-insensitively and accept "true". Unknown keywords are not
// checked at all.
TEST(CheckSshOptionValue, RequirementsAndMessages) {
    struct Case {
        const char* line;
        std::optional<std::string> message;
    } cases[] = {
        {"Port 0", "Port needs a port number between 1 and 65535: Port 0"},
        {"  PORT 65536 ", "PORT needs a port number between 1 and 65535: PORT 65536"},
        {"Port +", "Port needs a port number between 1 and 65535: Port +"},
        {"Port 2x", "Port needs a port number between 1 and 65535: Port 2x"},
        {"Port +22", std::nullopt},
        {"Port 00065535", std::nullopt},
        {"User", "User needs a value that does not start with '-': User"},
        {"IdentityFile -oProxyCommand=x", "IdentityFile needs a value that does not start with '-': IdentityFile -oProxyCommand=x"},
        {"HostName \"-x\"", "HostName needs a value that does not start with '-': HostName \"-x\""},
        {"ProxyJump bastion", std::nullopt},
        {"ForwardAgent maybe", "ForwardAgent needs yes or no: ForwardAgent maybe"},
        {"compression TRUE", std::nullopt},
        {"ConnectTimeout +15", std::nullopt},
        {"ConnectTimeout -1", "ConnectTimeout needs a whole number: ConnectTimeout -1"},
        {"ServerAliveCountMax 4294967295", std::nullopt},
        {"ServerAliveCountMax 4294967296", "ServerAliveCountMax needs a whole number: ServerAliveCountMax 4294967296"},
        {"StrictHostKeyChecking maybe", "StrictHostKeyChecking needs yes, no, ask or accept-new: StrictHostKeyChecking maybe"},
        {"StrictHostKeyChecking ACCEPT-NEW", std::nullopt},
        {"StrictHostKeyChecking off", std::nullopt},
        {"RequestTTY Force", std::nullopt},
        {"RequestTTY sometimes", "RequestTTY needs yes, no, auto or force: RequestTTY sometimes"},
        {"SomethingElse -whatever", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(check_ssh_option_value(c.line), c.message) << c.line;
}

// Blank lines of spaces and tabs count as empty text: the profile compares equal to the input, and
// every extra setting stays at its default, with host key checking at Ask.
TEST(ParseSshOptions, EmptyTextLeavesSessionUnchanged) {
    SessionProfile session = with_options(" \n\t\n");
    auto parsed = parse_ssh_options(session);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->profile, session);
    EXPECT_FALSE(parsed->connecttimeout);
    EXPECT_TRUE(parsed->identity_files.empty());
    EXPECT_EQ(parsed->pubkey_algorithms, "");
    EXPECT_TRUE(parsed->disabled_methods.empty());
    EXPECT_FALSE(parsed->serveralivecountmax);
    EXPECT_FALSE(parsed->identities_only);
    EXPECT_EQ(parsed->strict_host_key_checking, StrictHostKeyChecking::Ask);
}

// Keywords are matched case-insensitively, and for Port, User and HostName the first occurrence
// wins, so "port 22", "USER bob" and "HostName h2" are ignored. IdentityFile instead collects
// every line in order, with quotes removed. The \r before \n is dropped, so the host is "h1". The
// expected algorithm list is the one from the PubkeyAcceptedAlgorithms line, not the earlier
// PubkeyAcceptedKeyTypes line.
TEST(ParseSshOptions, FirstValueCountsExceptForRepeatableKeywords) {
    ParsedSshOptions parsed = parse_ok(
        "Port 2222\nport 22\nIdentityFile ~/.ssh/a\nidentityfile \"/keys/b c\"\nUser alice\nUSER bob\n"
        "PubkeyAcceptedKeyTypes ssh-rsa\nPubkeyAcceptedAlgorithms ssh-ed25519\nHostName h1\r\nHostName h2");
    EXPECT_EQ(parsed.profile.port, 2222);
    EXPECT_EQ(parsed.identity_files, (std::vector<std::string>{"~/.ssh/a", "/keys/b c"}));
    EXPECT_EQ(parsed.profile.username, "alice");
    EXPECT_EQ(parsed.profile.hostname, "h1");
    EXPECT_EQ(parsed.pubkey_algorithms, "ssh-ed25519");
}

// A repeated keyword whose value would be ignored is still value-checked, so "Port 0" on the
// second line fails the whole parse.
TEST(ParseSshOptions, LaterLineIsStillChecked) {
    EXPECT_EQ(parse_ssh_options(with_options("Port 2222\nPort 0")).error(), "the OpenSSH option Port");
}

// disabled_methods follows line order: GSSAPIAuthentication no gives gssapi-with-mic, then
// PubkeyAuthentication no gives publickey, then PasswordAuthentication no gives password.
// KbdInteractiveAuthentication yes adds nothing. Algorithm lists such as "+k" are copied with
// their prefix. "+15" becomes 15. The ProxyCommand value keeps its spaces and % tokens.
TEST(ParseSshOptions, AppliesSwitchesAndSettings) {
    ParsedSshOptions parsed = parse_ok(
        "ForwardAgent yes\nForwardX11 true\nForwardX11Trusted yes\nCompression yes\n"
        "GSSAPIAuthentication no\nGSSAPIDelegateCredentials yes\nPubkeyAuthentication no\n"
        "PasswordAuthentication no\nKbdInteractiveAuthentication yes\nPreferredAuthentications password\n"
        "KexAlgorithms +k\nCiphers c\nMACs m\nHostKeyAlgorithms h\nConnectTimeout +15\n"
        "ServerAliveInterval 30\nServerAliveCountMax 4\nIdentitiesOnly yes\nCertificateFile /c\n"
        "ProxyCommand nc %h %p\nStrictHostKeyChecking accept-new\nRequestTTY no");
    const SessionProfile& p = parsed.profile;
    EXPECT_TRUE(p.agent_forward && p.x11 && p.x11_trusted && p.compression && p.gssapi_delegate);
    EXPECT_FALSE(p.gssapi);
    EXPECT_EQ(parsed.disabled_methods, (std::vector<std::string>{"gssapi-with-mic", "publickey", "password"}));
    EXPECT_EQ(p.auth_order, "password");
    EXPECT_EQ(p.kex, "+k");
    EXPECT_EQ(p.ciphers, "c");
    EXPECT_EQ(p.macs, "m");
    EXPECT_EQ(p.host_algorithms, "h");
    EXPECT_EQ(parsed.connecttimeout, 15u);
    EXPECT_EQ(p.keepalive_seconds, 30u);
    EXPECT_EQ(parsed.serveralivecountmax, 4u);
    EXPECT_TRUE(parsed.identities_only);
    EXPECT_EQ(p.certificate_file, "/c");
    EXPECT_EQ(p.proxy_command, "nc %h %p");
    EXPECT_EQ(parsed.strict_host_key_checking, StrictHostKeyChecking::AcceptNew);
    EXPECT_FALSE(p.request_pty);
}

TEST(ParseSshOptions, PasswordAuthenticationYesDisablesNothing) {
    EXPECT_TRUE(parse_ok("PasswordAuthentication yes").disabled_methods.empty());
}

// RequestTTY auto leaves whatever request_pty the profile already had, checked for both starting
// values. Force, in any case, sets it true. For host key checking, words are case-insensitive:
// "true" maps to Yes, and "off" and "false" map to No.
TEST(ParseSshOptions, RequestTtyAndStrictHostKeyCheckingWords) {
    for (bool start : {false, true}) {
        SessionProfile session = with_options("RequestTTY auto");
        session.request_pty = start;
        EXPECT_EQ(parse_ssh_options(session)->profile.request_pty, start);
    }
    EXPECT_TRUE(parse_ok("RequestTTY Force").profile.request_pty);
    struct Case {
        const char* word;
        StrictHostKeyChecking expected;
    } cases[] = {
        {"yes", StrictHostKeyChecking::Yes},      {"TRUE", StrictHostKeyChecking::Yes},
        {"accept-new", StrictHostKeyChecking::AcceptNew}, {"no", StrictHostKeyChecking::No},
        {"Off", StrictHostKeyChecking::No},       {"false", StrictHostKeyChecking::No},
        {"ask", StrictHostKeyChecking::Ask},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_ok(std::string("StrictHostKeyChecking ") + c.word).strict_host_key_checking, c.expected)
            << c.word;
}

// "none" in any case clears a proxy the profile already holds rather than being stored as a host
// name.
TEST(ParseSshOptions, ProxyNoneClears) {
    SessionProfile session = with_options("ProxyJump NONE\nProxyCommand none");
    session.proxy_jump = "bastion";
    session.proxy_command = "nc x 22";
    auto parsed = parse_ssh_options(session);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->profile.proxy_jump, "");
    EXPECT_EQ(parsed->profile.proxy_command, "");
}

TEST(ParseSshOptions, ForwardsBecomeForwardLines) {
    EXPECT_EQ(parse_ok("LocalForward 8080 localhost:80").profile.forwards, "L|8080:localhost:80");
    EXPECT_EQ(parse_ok("DynamicForward 1080").profile.forwards, "D|1080");
    SessionProfile session = with_options("RemoteForward 9000\tlocalhost:22\nLocalForward 127.0.0.1:1 h:2");
    session.forwards = "D|1080\n";
    EXPECT_EQ(parse_ssh_options(session)->profile.forwards, "D|1080\n\nR|9000:localhost:22\nL|127.0.0.1:1:h:2");

    // Each line has a rejected shape: a local forward with no target, a dynamic forward with too
    // many parts, or a value starting with '-'. The expected reason reuses split_option_line so it
    // matches the keyword's spelling.
    for (const char* line : {"LocalForward 8080", "DynamicForward a:b:c", "RemoteForward -R 1:h:2",
                             "LocalForward -oProxyCommand=x:1:h:2"}) {
        auto parsed = parse_ssh_options(with_options(line));
        ASSERT_FALSE(parsed) << line;
        EXPECT_EQ(parsed.error(), "the OpenSSH option " + std::string(split_option_line(line).keyword));
    }
}

// A comment line is reported with the keyword "#", even when text follows the '#' directly. Lines
// that fail a value check give the same kind of reason as unknown keywords. "none" is rejected as
// a known-hosts file.
TEST(ParseSshOptions, UnknownKeywordsAndCommentsNeedTheOpenSshClient) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"Host *", "the OpenSSH option Host"},
        {"Port 22\nInclude ~/.ssh/other", "the OpenSSH option Include"},
        {"SetEnv A=1", "the OpenSSH option SetEnv"},
        {"# just a note", "the OpenSSH option #"},
        {"#Port 22", "the OpenSSH option #"},
        {"StrictHostKeyChecking maybe", "the OpenSSH option StrictHostKeyChecking"},
        {"User", "the OpenSSH option User"},
        {"ConnectTimeout -1", "the OpenSSH option ConnectTimeout"},
        {"USERKNOWNHOSTSFILE None", "the OpenSSH option USERKNOWNHOSTSFILE"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_ssh_options(with_options(c.text)).error(), c.reason) << c.text;
}

// The value is split with OpenSSH word rules and only the first word is kept. Outside quotes a
// backslash escapes a space, but before another character it is kept. Adjacent quoted pieces join
// into one word, so '/it''s'/kh becomes /its/kh. The option is rejected for "none" even in quotes,
// for an unclosed quote, for an empty first word, and when the value is only a comment.
TEST(ParseSshOptions, UserKnownHostsFileTakesTheFirstQuotedWord) {
    struct Case {
        const char* line;
        std::optional<std::string> file;
    } cases[] = {
        {"UserKnownHostsFile /a/kh /b/kh", "/a/kh"},
        {"UserKnownHostsFile \"/a b/kh\"", "/a b/kh"},
        {"UserKnownHostsFile \"/a b/kh\" /c", "/a b/kh"},
        {"UserKnownHostsFile=/a\\ b/kh", "/a b/kh"},
        {"UserKnownHostsFile '/it''s'/kh", "/its/kh"},
        {"UserKnownHostsFile /x\\y", "/x\\y"},
        {"UserKnownHostsFile \"none\"", std::nullopt},
        {"UserKnownHostsFile \"/a b", std::nullopt},
        {"UserKnownHostsFile '' /b", std::nullopt},
        {"UserKnownHostsFile #x", std::nullopt},
    };
    for (const Case& c : cases) {
        auto parsed = parse_ssh_options(with_options(c.line));
        if (c.file) {
            ASSERT_TRUE(parsed) << c.line;
            EXPECT_EQ(parsed->profile.known_hosts_file, *c.file) << c.line;
        } else {
            EXPECT_EQ(parsed.error(), "the OpenSSH option UserKnownHostsFile") << c.line;
        }
    }
}

TEST(SplitOpenSshWords, QuotingRules) {
    using Words = std::vector<std::string>;
    struct Case {
        const char* text;
        std::optional<Words> words;
    } cases[] = {
        {"", Words{}},
        {" a\tb ", Words{"a", "b"}},
        {"\"a b\"c 'd \"e'", Words{"a bc", "d \"e"}},
        {"a\\ b \"x\\\"y\" \\'", Words{"a b", "x\"y", "'"}},
        {"\"a\\ b\"", Words{"a\\ b"}},
        {"a #b c", Words{"a"}},
        {"a#b", Words{"a#b"}},
        {"'unclosed", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(split_openssh_words(c.text), c.words) << c.text;
}

// Lookup is case-insensitive and returns the first matching line's value with quotes removed. The
// value is not checked, so "Port 0" still returns "0". A missing keyword gives nullopt.
TEST(FindOptionValue, FirstMatchingLineWithoutCheck) {
    SessionProfile session = with_options("Port 0\nCiphers \"aes128-ctr\"\nciphers x");
    EXPECT_EQ(find_option_value(session, "CIPHERS"), "aes128-ctr");
    EXPECT_EQ(find_option_value(session, "port"), "0");
    EXPECT_EQ(find_option_value(session, "macs"), std::nullopt);
}

// A synced option text may carry lines that run programs or name files of another computer;
// they must stay out of what travels, whatever the parsing would make of them.
TEST(ParseSshOptions, MachineLocalLinesDoNotTravel) {
    // Each listed keyword must be classified as machine-local, and the whole set is appended after
    // one shared line.
    const char* local_lines[] = {
        "ProxyCommand sh -c 'touch /tmp/x'", "LocalCommand id",     "PermitLocalCommand yes",
        "KnownHostsCommand /bin/k",          "Match exec true",     "Include /etc/x",
        "PKCS11Provider /lib/p.so",          "SecurityKeyProvider /lib/s.so",
        "XAuthLocation /bin/xauth",          "UserKnownHostsFile /kh", "IdentityFile /id",
        "CertificateFile /c",                "IdentityAgent /a",    "ControlPath /cp",
    };
    std::string incoming = "Port 2200";
    for (const char* line : local_lines) {
        EXPECT_TRUE(is_machine_local_ssh_keyword(split_option_line(line).keyword)) << line;
        incoming += std::string("\n") + line;
    }
    // The second argument of merge_synced_ssh_options is this machine's own text, empty here.
    // parse_ok would fail on the Match or Include lines if they survived, so a successful parse
    // with port 2200 shows that only the shared line remained.
    ParsedSshOptions parsed = parse_ok(merge_synced_ssh_options(incoming, ""));
    EXPECT_EQ(parsed.profile.port, 2200);
    EXPECT_EQ(parsed.profile.proxy_command, "");
    EXPECT_TRUE(parsed.identity_files.empty());
}

}  // namespace
}  // namespace tarnwick::config
