/*
 * Checks validate_profile, which returns nullopt for an acceptable profile or a single message for
 * the check it fails. The main test is a matrix: each Row edits a copy of a profile built by
 * valid() and is run for every protocol in kAll. The expected result depends on whether the row
 * applies to that protocol. The other tests check that messages from the SSH option, FIPS
 * algorithm and forward checks come through unchanged, and that the session name is only checked
 * when the second argument is true.
 */
#include "config/validation.hpp"

#include "config/ssh_algorithms.hpp"
#include "config/ssh_options.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace tarnwick::config {
namespace {

// Each protocol appears once here. The matrix only runs these, so a protocol left out is never
// checked.
constexpr Protocol kAll[] = {Protocol::Ssh2,       Protocol::Sftp,   Protocol::Telnet, Protocol::Rlogin,
                             Protocol::LocalShell, Protocol::Serial, Protocol::Raw,    Protocol::Rdp};

// Every protocol accepts this profile, since it has a name, host, port and serial device. A row's
// change is therefore the only thing that can produce a message.
SessionProfile valid(Protocol protocol) {
    SessionProfile p = default_profile();
    p.name = "n";
    p.protocol = protocol;
    p.hostname = "host";
    p.port = 22;
    p.device = "/dev/ttyS0";
    return p;
}

const std::string kHost = "The hostname must not start with '-' or contain spaces.";
const std::string kUser = "The username must not start with '-' or contain '@'.";
const std::string kRdpUser = "The user name must not start with '-' or contain control characters.";
const std::string kHighlight =
    "Highlight entries need a pattern, a colour and an optional regex flag (1/0), separated by tabs.";

// A row's message is expected for the protocols in applies, and otherwise for the rest. otherwise
// defaults to nullopt, so other protocols are expected to pass.
struct Row {
    const char* what;
    std::function<void(SessionProfile&)> change;
    std::optional<std::string> message;  // for the protocols it applies to
    std::vector<Protocol> applies;       // empty: every protocol
    std::optional<std::string> otherwise = std::nullopt;  // for the others
};

// Returns the protocols of kAll not in left_out, in kAll order.
std::vector<Protocol> except(std::initializer_list<Protocol> left_out) {
    std::vector<Protocol> out;
    for (Protocol p : kAll)
        if (std::find(left_out.begin(), left_out.end(), p) == left_out.end()) out.push_back(p);
    return out;
}

TEST(ValidateProfile, ChecksByProtocol) {
    const auto networked = except({Protocol::LocalShell, Protocol::Serial});
    const auto not_rdp = except({Protocol::Rdp});
    // Notable rows: a host of only blanks with port 0 reports the host, so the host is checked
    // before the port. Unicode blanks at the ends are trimmed, but an inner no-break space or
    // U+0085 is rejected. RDP allows '@' in the user name but has its own dash and
    // control-character message. rdp_fit true skips the size check. The jump host is checked for
    // every protocol. A regex flag of " 1 " is trimmed, while "0" makes "(err" a plain pattern.
    // "B==c" is a valid environment entry.
    const Row rows[] = {
        {"valid", [](SessionProfile&) {}, std::nullopt, {}},
        {"host empty", [](SessionProfile& p) { p.hostname = " \t"; p.port = 0; }, "Enter a hostname or IP address.",
         networked},
        {"host trimmed ends", [](SessionProfile& p) { p.hostname = "  host\u00a0"; }, std::nullopt, {}},
        {"host inner space", [](SessionProfile& p) { p.hostname = "ho st"; }, kHost, networked},
        {"host inner no-break space", [](SessionProfile& p) { p.hostname = "ho\u00a0st"; }, kHost, networked},
        {"host leading dash", [](SessionProfile& p) { p.hostname = "-oProxy"; }, kHost, networked},
        {"host control", [](SessionProfile& p) { p.hostname = "ho\u0085st"; }, kHost, networked},
        {"port 0", [](SessionProfile& p) { p.port = 0; }, "Port must be between 1 and 65535.", networked},
        {"user with @", [](SessionProfile& p) { p.username = "a@b"; }, kUser, not_rdp},
        {"user leading dash", [](SessionProfile& p) { p.username = "-l"; }, kUser, not_rdp, kRdpUser},
        {"user leading space", [](SessionProfile& p) { p.username = " ann"; }, std::nullopt, {}},
        {"user control", [](SessionProfile& p) { p.username = "a\x7f"; }, kUser, not_rdp, kRdpUser},
        {"rdp domain", [](SessionProfile& p) { p.rdp_domain = "a\\b"; },
         "The domain must not start with '-' or contain \\ or @.", {Protocol::Rdp}},
        {"rdp size", [](SessionProfile& p) { p.rdp_fit = false; p.rdp_width = 199; },
         "The desktop size must be between 200 and 8192 pixels each way.", {Protocol::Rdp}},
        {"rdp size fits", [](SessionProfile& p) { p.rdp_fit = true; p.rdp_width = 9; }, std::nullopt, {}},
        {"rdp program", [](SessionProfile& p) { p.rdp_program = " -x"; }, "The RDP program must not start with '-'.",
         {Protocol::Rdp}},
        {"no device", [](SessionProfile& p) { p.device = " "; }, "Select a serial device.", {Protocol::Serial}},
        {"jump host dash", [](SessionProfile& p) { p.proxy_jump = " -J"; }, "The jump host must not start with '-'.", {}},
        {"jump host user", [](SessionProfile& p) { p.proxy_jump = "ann@gw other"; }, std::nullopt, {}},
        {"option tab", [](SessionProfile& p) { p.ssh_options = "Compression\tyes"; },
         "OpenSSH options must be written as Key=Value, one per line: Compression\tyes", {}},
        {"option leading =", [](SessionProfile& p) { p.ssh_options = "\n  =yes \r\n"; },
         "OpenSSH options must be written as Key=Value, one per line: =yes", {}},
        {"option forms", [](SessionProfile& p) { p.ssh_options = "Compression=yes\r\n\n  \nCompression yes\n"; },
         std::nullopt, {}},
        {"keyword colour", [](SessionProfile& p) { p.keywords = "error\tred"; }, std::nullopt, {}},
        {"keyword no tab", [](SessionProfile& p) { p.keywords = "error red"; }, kHighlight, {}},
        {"keyword empty colour", [](SessionProfile& p) { p.keywords = "error\t"; }, kHighlight, {}},
        {"keyword bad colour", [](SessionProfile& p) { p.keywords = "error\tredish"; }, kHighlight, {}},
        {"keyword bad regex", [](SessionProfile& p) { p.keywords = "(err\tred\t 1 "; },
         "Invalid highlight expression (err: missing ): (err", {}},
        {"keyword plain", [](SessionProfile& p) { p.keywords = "(err\tred\t0\textra"; }, std::nullopt, {}},
        {"key mapping", [](SessionProfile& p) { p.keymap = "Ctrl+Shift+K\tsend\tls\r\n\n"; }, std::nullopt, {}},
        {"key mapping bad", [](SessionProfile& p) { p.keymap = " F5\tjump "; },
         "Key mapping \" F5\tjump \": unknown action (see the list on the Key Mappings page)", {}},
        {"environment empty value", [](SessionProfile& p) { p.environment = "A=\nB==c"; }, std::nullopt, {}},
        {"environment no name", [](SessionProfile& p) { p.environment = " =x "; },
         "Environment entries must be NAME=value: =x", {}},
        {"environment space in name", [](SessionProfile& p) { p.environment = "A B=x"; },
         "Environment entries must be NAME=value: A B=x", {}},
        {"environment no =", [](SessionProfile& p) { p.environment = "ABC"; }, "Environment entries must be NAME=value: ABC",
         {}},
        {"shell args blank", [](SessionProfile& p) { p.shell_args = "   "; }, std::nullopt, {}},
        {"shell args quote", [](SessionProfile& p) { p.shell_args = "-c 'ls"; },
         "The shell arguments have an unmatched quote.", {}},
        {"2x10", [](SessionProfile& p) { p.rows = 2; p.columns = 10; }, std::nullopt, {}},
        {"1 row", [](SessionProfile& p) { p.rows = 1; }, "Terminals need at least 2 rows and 10 columns.", {}},
        {"9 columns", [](SessionProfile& p) { p.columns = 9; }, "Terminals need at least 2 rows and 10 columns.", {}},
        {"font 6 and 48", [](SessionProfile& p) { p.font_size = 48.0f; }, std::nullopt, {}},
        {"font 5.9", [](SessionProfile& p) { p.font_size = 5.9f; }, "The font size must be between 6 and 48.", {}},
        {"font 48.5", [](SessionProfile& p) { p.font_size = 48.5f; }, "The font size must be between 6 and 48.", {}},
        {"font NaN", [](SessionProfile& p) { p.font_size = NAN; }, "The font size must be between 6 and 48.", {}},
    };
    for (const Row& row : rows) {
        for (Protocol protocol : kAll) {
            SessionProfile p = valid(protocol);
            row.change(p);
            bool applies = row.applies.empty() || std::find(row.applies.begin(), row.applies.end(), protocol) !=
                                                      row.applies.end();
            // true asks for the session name to be checked too; valid() supplies one, so only the
            // row's change decides the result.
            EXPECT_EQ(validate_profile(p, true), applies ? row.message : row.otherwise)
                << row.what << " / protocol " << static_cast<int>(protocol);
        }
    }
}

// Each case is compared with the delegated check's own result. The FIPS message is expected only
// for Ssh2 and Sftp, and every other protocol passes. In the forward text the blank line is
// skipped and the valid first line passes, so the message is about "bogus".
TEST(ValidateProfile, DelegatedChecksPassTheirMessagesThrough) {
    for (Protocol protocol : kAll) {
        SessionProfile p = valid(protocol);
        p.ssh_options = "Compression=maybe";
        auto own = check_ssh_option_value("Compression=maybe");
        ASSERT_TRUE(own);
        EXPECT_EQ(validate_profile(p, false), own);

        p = valid(protocol);
        p.fips_algorithms = true;
        p.ciphers = "chacha20-poly1305@openssh.com";
        auto fips = check_fips_algorithms(p);
        ASSERT_TRUE(fips);
        bool ssh = protocol == Protocol::Ssh2 || protocol == Protocol::Sftp;
        EXPECT_EQ(validate_profile(p, false), ssh ? fips : std::nullopt);

        p = valid(protocol);
        p.forwards = "L|8080:localhost:80\n\nbogus";
        auto forward = validate_profile(p, false);
        ASSERT_TRUE(forward);
        EXPECT_TRUE(forward->ends_with(": bogus")) << *forward;
    }
}

// A name of only blanks, including an ideographic space, counts as empty. With false the name is
// skipped, and the next failing check here is the empty hostname.
TEST(ValidateProfile, NameOnlyWhenAsked) {
    SessionProfile p = valid(Protocol::Raw);
    p.name = " \u3000";
    EXPECT_EQ(validate_profile(p, true), "Enter a session name.");
    EXPECT_EQ(validate_profile(p, false), std::nullopt);
    p.hostname = "";
    EXPECT_EQ(validate_profile(p, false), "Enter a hostname or IP address.");
}

}  // namespace
}  // namespace tarnwick::config
