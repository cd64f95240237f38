/*
 * Checks a session profile before it is stored or opened. validate_profile runs a fixed series of
 * checks and returns the first problem's message, so the order decides which message the user
 * sees. Each multi-line setting is walked with for_each_nonblank_line, which cannot stop early.
 * Each walking lambda therefore returns at once after the first problem, so the first bad line
 * wins.
 */
#include "config/validation.hpp"

#include "base/utf8.hpp"
#include "base/words.hpp"
#include "config/colour.hpp"
#include "config/key_mapping.hpp"
#include "config/keyword_pattern.hpp"
#include "config/port_forward.hpp"
#include "config/ssh_algorithms.hpp"
#include "config/ssh_options.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cmath>

namespace tarnwick::config {

// Uses ICU's White_Space property, so non-ASCII spaces such as U+00A0 count.
bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0; }

// Covers the C0 controls, DEL and the C1 controls.
bool is_control_char(char32_t cp) { return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F); }

// The walk cannot stop, so the flag only accumulates.
bool contains_control_char(std::string_view text) {
    bool found = false;
    base::for_each_code_point(text, [&](char32_t cp) { found = found || is_control_char(cp); });
    return found;
}

namespace {

bool contains_white_space(std::string_view text) {
    bool found = false;
    base::for_each_code_point(text, [&](char32_t cp) { found = found || is_white_space(cp); });
    return found;
}

// Plain ASCII ranges, independent of the C locale.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::optional<std::string> check_host_and_port(const SessionProfile& p, bool check_host) {
    std::string_view host = base::trim_unicode(p.hostname);
    // The hostname is trimmed first, so surrounding spaces are neither rejected nor counted.
    if (check_host && host.empty()) return "Enter a hostname or IP address.";
    if (check_host && (host.starts_with('-') || contains_control_char(host) || contains_white_space(host)))
        return "The hostname must not start with '-' or contain spaces.";
    // Port 0 is rejected even when `check_host` is off.
    if (p.port == 0) return "Port must be between 1 and 65535.";
    return std::nullopt;
}

std::optional<std::string> check_user(const SessionProfile& p) {
    // RDP sessions take the RDP rules instead, so the '@' and serial-device checks do not apply to
    // them.
    if (p.protocol == Protocol::Rdp) return validate_rdp_settings(p);
    const std::string& user = p.username;
    if (!user.empty() && (user.starts_with('-') || contains_control_char(user) || user.find('@') != std::string::npos))
        return "The username must not start with '-' or contain '@'.";
    if (p.protocol == Protocol::Serial && base::trim_unicode(p.device).empty()) return "Select a serial device.";
    return std::nullopt;
}

std::optional<std::string> check_ssh_options(const SessionProfile& p) {
    std::optional<std::string> problem;
    for_each_nonblank_line(p.ssh_options, [&](std::string_view raw) {
        if (problem) return;
        std::string_view line = base::trim_unicode(raw);
        // The name runs up to the first '=' or space: "Port=22" gives "Port". A tab is not a
        // separator, so "Port\t22" fails the letters-and-digits test.
        std::string_view name = line.substr(0, line.find_first_of("= "));
        if (name.empty() || !std::all_of(name.begin(), name.end(), is_ascii_alnum)) {
            problem = fmt::format("OpenSSH options must be written as Key=Value, one per line: {}", line);
            return;
        }
        // A value check that finds nothing leaves `problem` empty, so later lines are still
        // checked.
        problem = check_ssh_option_value(line);
    });
    return problem;
}

std::optional<std::string> check_forwards(const SessionProfile& p) {
    std::optional<std::string> problem;
    for_each_nonblank_line(p.forwards, [&](std::string_view raw) {
        if (problem) return;
        if (auto parsed = parse_forward(base::trim_unicode(raw)); !parsed) problem = parsed.error();
    });
    return problem;
}

std::optional<std::string> check_keywords(const SessionProfile& p) {
    std::optional<std::string> problem;
    for_each_nonblank_line(p.keywords, [&](std::string_view line) {
        if (problem) return;
        // fields[0] is the pattern, fields[1] the colour and fields[2] the optional regex flag, as
        // in "error\tred\t1".
        const std::vector<std::string_view> fields = keyword_fields(line);
        if (fields.size() < 2 || !parse_colour(fields[1])) {
            problem = "Highlight entries need a pattern, a colour and an optional regex flag (1/0), separated by tabs.";
            return;
        }
        // Only a flag that is exactly "1" after trimming makes the pattern compile as a regular
        // expression.
        if (fields.size() >= 3 && base::trim_unicode(fields[2]) == "1") {
            if (auto error = highlight_regex_error(fields[0]))
                problem = fmt::format("Invalid highlight expression {}: {}", fields[0], *error);
        }
    });
    return problem;
}

std::optional<std::string> check_key_mappings(const SessionProfile& p) {
    std::optional<std::string> problem;
    for_each_nonblank_line(p.keymap, [&](std::string_view line) {
        if (problem) return;
        if (auto parsed = parse_key_mapping(line); !parsed) problem = parsed.error();
    });
    return problem;
}

std::optional<std::string> check_environment(const SessionProfile& p) {
    std::optional<std::string> problem;
    for_each_nonblank_line(p.environment, [&](std::string_view raw) {
        if (problem) return;
        std::string_view line = base::trim_unicode(raw);
        std::size_t eq = line.find('=');
        // The name must be non-empty and free of white space, while the value may be anything:
        // "PATH=" passes, but "=x" and "A B=1" fail.
        if (eq == std::string_view::npos || eq == 0 || contains_white_space(line.substr(0, eq)))
            problem = fmt::format("Environment entries must be NAME=value: {}", line);
    });
    return problem;
}

}  // namespace

std::optional<std::string> highlight_regex_error(std::string_view pattern) {
    // Compiled exactly as the highlighting compiles it; case does not change whether it compiles.
    auto compiled = compile_keyword_regex(pattern, true);
    if (compiled) return std::nullopt;
    return compiled.error();
}

std::optional<std::string> validate_rdp_settings(const SessionProfile& p) {
    std::string_view user = base::trim_unicode(p.username);
    // The trimmed user name may be empty; only a leading '-' and control characters are refused.
    if (user.starts_with('-') || contains_control_char(user))
        return "The user name must not start with '-' or contain control characters.";
    std::string_view domain = base::trim_unicode(p.rdp_domain);
    if (domain.starts_with('-') || contains_control_char(domain) || domain.find_first_of("@\\") != std::string_view::npos)
        return "The domain must not start with '-' or contain \\ or @.";
    constexpr int kMin = 200, kMax = 8192;
    auto outside = [](int v) { return v < kMin || v > kMax; };
    // The desktop size counts only when fit-to-window is off. Both sides must lie in 200..8192
    // inclusive, so 199 fails.
    if (!p.rdp_fit && (outside(p.rdp_width) || outside(p.rdp_height)))
        return fmt::format("The desktop size must be between {} and {} pixels each way.", kMin, kMax);
    if (base::trim_unicode(p.rdp_program).starts_with('-')) return "The RDP program must not start with '-'.";
    return std::nullopt;
}

std::optional<std::string> validate_profile(const SessionProfile& p, bool require_name, bool check_host) {
    if (require_name && base::trim_unicode(p.name).empty()) return "Enter a session name.";
    // Local shells and serial lines have no host or port to check.
    if (p.protocol != Protocol::LocalShell && p.protocol != Protocol::Serial)
        if (auto problem = check_host_and_port(p, check_host)) return problem;
    if (auto problem = check_user(p)) return problem;
    std::string_view jump = base::trim_unicode(p.proxy_jump);
    if (!jump.empty() && (jump.starts_with('-') || contains_control_char(jump)))
        return "The jump host must not start with '-'.";
    if (auto problem = check_ssh_options(p)) return problem;
    // The FIPS algorithm check applies only to SSH2 and SFTP.
    if (p.protocol == Protocol::Ssh2 || p.protocol == Protocol::Sftp)
        if (auto problem = check_fips_algorithms(p)) return problem;
    if (auto problem = check_forwards(p)) return problem;
    if (auto problem = check_keywords(p)) return problem;
    if (auto problem = check_key_mappings(p)) return problem;
    if (auto problem = check_environment(p)) return problem;
    // Empty or blank shell arguments skip the quote check.
    if (!base::trim_unicode(p.shell_args).empty() && !base::split_words(p.shell_args))
        return "The shell arguments have an unmatched quote.";
    if (p.rows < 2 || p.columns < 10) return "Terminals need at least 2 rows and 10 columns.";
    // Written as a negation so that a NaN font size also fails.
    if (!(p.font_size >= 6.0f && p.font_size <= 48.0f)) return "The font size must be between 6 and 48.";
    return std::nullopt;
}

}  // namespace tarnwick::config
