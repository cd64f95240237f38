// A session's own SSH option text (OpenSSH configuration syntax, one option per line): the
// value checks that the session dialog shows, and the reading of the text into a copy of the
// session for the built-in engine, which understands a fixed set of keywords.
#pragma once

#include "config/session_profile.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::config {

// One option line split into its keyword and value; both are views into the line.
struct OptionLine {
    std::string_view keyword;  // as written, up to the first space, tab or "="
    std::string_view value;    // trimmed, one "=" dropped, one pair of enclosing '"' dropped
};

OptionLine split_option_line(std::string_view line);

// "yes"/"true" give true, "no"/"false" false (ASCII case ignored); anything else nothing.
std::optional<bool> parse_yes_no(std::string_view word);

// The value check of the line's keyword: nothing when it passes (or the keyword has no check),
// otherwise "{keyword} needs {requirement}: {trimmed line}".
std::optional<std::string> check_ssh_option_value(std::string_view line);

// The value of the first line of the session's option text whose keyword equals `keyword`
// (ASCII case ignored). No check is made.
std::optional<std::string> find_option_value(const SessionProfile& session, std::string_view keyword);

// Splits a value into words the way OpenSSH reads its configuration: blanks separate words,
// single and double quotes group, a backslash escapes a quote, a backslash or (outside quotes)
// a blank, and an unquoted "#" at the start of a word ends the line. An unclosed quote fails.
std::optional<std::vector<std::string>> split_openssh_words(std::string_view text);

enum class StrictHostKeyChecking : std::uint8_t { Ask, Yes, AcceptNew, No };

// The session with its option text applied, plus what has no place in a session.
struct ParsedSshOptions {
    SessionProfile profile;
    std::optional<std::uint32_t> connecttimeout;
    std::vector<std::string> identity_files;
    std::string pubkey_algorithms;
    std::vector<std::string> disabled_methods;
    std::optional<std::uint32_t> serveralivecountmax;
    bool identities_only = false;
    StrictHostKeyChecking strict_host_key_checking = StrictHostKeyChecking::Ask;
};

// Fails with "the OpenSSH option {keyword as written}" at the first line the built-in engine
// cannot use (unknown keyword, failed check, or a value it cannot act on).
std::expected<ParsedSshOptions, std::string> parse_ssh_options(const SessionProfile& session);

}  // namespace tarnwick::config
