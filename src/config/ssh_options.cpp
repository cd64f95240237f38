/*
 * Reads a session's OpenSSH-style option text, one option per line. split_option_line cuts each
 * line into keyword and value, and requirement_failed holds the per-keyword value checks that both
 * check_ssh_option_value and parse_ssh_options use. parse_ssh_options copies the session,
 * overwrites its fields from recognised keywords and gathers the rest into ParsedSshOptions; the
 * first line it cannot use aborts the whole text with a message. find_option_value serves
 * single-keyword lookups without checks, and split_openssh_words gives the quote-aware word split
 * used for known-hosts paths.
 */
#include "config/ssh_options.hpp"

#include "base/utf8.hpp"
#include "config/port_forward.hpp"
#include "config/ssh_options_split.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <initializer_list>

namespace tarnwick::config {

namespace {

// Only the bytes A to Z change; bytes of multi-byte UTF-8 sequences fall outside that range and
// stay as they are.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Exact comparison; callers lowercase first.
bool is_one_of(std::string_view lower, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), lower) != words.end();
}

// The keyword as written and the value before its enclosing quotes are dropped.
OptionLine split_keeping_quotes(std::string_view line) {
    // The quotes are kept here so that UserKnownHostsFile can hand them to split_openssh_words;
    // split_option_line removes them afterwards. "Key = value" and "Key=value" both give "value";
    // only one "=" is dropped, so "Key==v" gives "=v".
    std::string_view trimmed = base::trim_unicode(line);
    std::string_view keyword = ssh_option_keyword(trimmed);
    std::string_view value = base::trim_unicode(trimmed.substr(keyword.size()));
    if (!value.empty() && value.front() == '=') value = base::trim_unicode(value.substr(1));
    return {keyword, value};
}

// Decimal digits with an optional leading "+", at most `max`.
std::optional<std::uint64_t> parse_whole_number(std::string_view text, std::uint64_t max) {
    // "+0080" gives 80; "", "+", "-1" and "8O" give nothing.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, and max never exceeds kMaxU32 in this file, so value * 10 + 9
        // cannot overflow 64 bits before the check; "65536" with max 65535 fails at its last
        // digit.
        if (value > max) return std::nullopt;
    }
    return value;
}

// The bound keeps parsed numbers within uint32_t so the casts in parse_ssh_options never truncate.
constexpr std::uint64_t kMaxU32 = 4294967295u;

// lower is the lowercased keyword and value the value with its enclosing quotes dropped. Returns
// the requirement phrase used in messages; keywords not named here pass with any value, including
// an empty one.
std::optional<std::string_view> requirement_failed(std::string_view lower, std::string_view value) {
    if (lower == "port") {
        auto port = parse_whole_number(value, 65535);
        // Zero is rejected separately because it lies within the bound.
        if (!port || *port == 0) return "a port number between 1 and 65535";
    } else if (is_one_of(lower, {"user", "hostname", "proxyjump", "identityfile", "certificatefile",
                                 "userknownhostsfile"})) {
        // An empty value fails this check too.
        if (value.empty() || value.front() == '-') return "a value that does not start with '-'";
    } else if (is_one_of(lower, {"forwardx11", "forwardx11trusted", "forwardagent", "compression",
                                 "identitiesonly", "passwordauthentication", "pubkeyauthentication",
                                 "gssapiauthentication", "gssapidelegatecredentials",
                                 "kbdinteractiveauthentication"})) {
        if (!parse_yes_no(value)) return "yes or no";
    } else if (is_one_of(lower, {"connecttimeout", "serveraliveinterval", "serveralivecountmax"})) {
        if (!parse_whole_number(value, kMaxU32)) return "a whole number";
    } else if (lower == "stricthostkeychecking") {
        // Also accepts "off", "true" and "false", though the message names only four words;
        // parse_ssh_options maps every word except yes, true, accept-new and ask to No.
        if (!is_one_of(ascii_lower(value), {"yes", "no", "ask", "off", "true", "false", "accept-new"}))
            return "yes, no, ask or accept-new";
    } else if (lower == "requesttty") {
        if (!is_one_of(ascii_lower(value), {"yes", "no", "auto", "true", "force", "false"}))
            return "yes, no, auto or force";
    }
    return std::nullopt;
}

// Splits at Unicode white space, leaving out empty words.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t pos = 0, start = 0;
    bool in_word = false;
    while (pos < text.size()) {
        // here keeps the byte offset where the code point starts, since next_code_point advances
        // pos past it, so word bounds are byte offsets. "  80  host:22 " gives {"80","host:22"}.
        std::size_t here = pos;
        char32_t cp = base::next_code_point(text, pos);
        bool space = u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
        if (space && in_word) words.push_back(text.substr(start, here - start));
        if (!space && !in_word) start = here;
        in_word = !space;
    }
    if (in_word) words.push_back(text.substr(start));
    return words;
}

template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    std::size_t start = 0;
    // The <= bound visits the piece after the last newline, so empty text gives one empty line and
    // a trailing newline an empty last one. A callback returning false stops the walk.
    while (start <= text.size()) {
        std::size_t end = std::min(text.find('\n', start), text.size());
        if (!fn(text.substr(start, end - start))) return;
        start = end + 1;
    }
}

// A word that is neither yes nor no counts as no; in parse_ssh_options the value check has already
// rejected such words for every keyword that calls this.
bool yes(std::string_view value) { return parse_yes_no(value).value_or(false); }

}  // namespace

OptionLine split_option_line(std::string_view line) {
    OptionLine split = split_keeping_quotes(line);
    // Only a pair at both ends is dropped: "a b" in quotes gives a b, while a lone opening quote
    // stays as written.
    if (split.value.size() >= 2 && split.value.front() == '"' && split.value.back() == '"')
        split.value = split.value.substr(1, split.value.size() - 2);
    return split;
}

std::optional<bool> parse_yes_no(std::string_view word) {
    std::string lower = ascii_lower(word);
    if (lower == "yes" || lower == "true") return true;
    if (lower == "no" || lower == "false") return false;
    return std::nullopt;
}

std::optional<std::string> check_ssh_option_value(std::string_view line) {
    OptionLine split = split_option_line(line);
    auto requirement = requirement_failed(ascii_lower(split.keyword), split.value);
    if (!requirement) return std::nullopt;
    // "Port 0" gives "Port needs a port number between 1 and 65535: Port 0", with the keyword as
    // written.
    return fmt::format("{} needs {}: {}", split.keyword, *requirement, base::trim_unicode(line));
}

std::optional<std::string> find_option_value(const SessionProfile& session, std::string_view keyword) {
    std::string wanted = ascii_lower(keyword);
    std::optional<std::string> found;
    // Returning false ends the walk at the first match, so a later line with the same keyword is
    // never seen. The value may be empty.
    for_each_line(session.ssh_options, [&](std::string_view line) {
        OptionLine split = split_option_line(line);
        if (ascii_lower(split.keyword) != wanted) return true;
        found = std::string(split.value);
        return false;
    });
    return found;
}

std::optional<std::vector<std::string>> split_openssh_words(std::string_view text) {
    std::vector<std::string> words;
    std::size_t i = 0;
    // Words are built as new strings since quotes and backslashes are removed. "/my hosts" in
    // double quotes followed by /other gives {"/my hosts","/other"}, and a'b c'd gives {"ab cd"}.
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        // "#" ends the line only at the start of a word; inside a word it is kept.
        if (text[i] == '#') break;
        std::string word;
        char quote = 0;
        for (; i < text.size(); ++i) {
            char c = text[i];
            // Only quotes, backslash and, outside quotes, a space can be escaped; before anything
            // else the backslash is kept, so a\b stays a\b. A trailing backslash is kept too.
            if (c == '\\' && i + 1 < text.size()) {
                char next = text[i + 1];
                if (next == '\'' || next == '"' || next == '\\' || (quote == 0 && next == ' ')) {
                    word += next;
                    ++i;
                } else {
                    word += c;
                }
            } else if (quote == 0 && (c == ' ' || c == '\t')) {
                break;
            } else if (quote == 0 && (c == '"' || c == '\'')) {
                quote = c;
            } else if (quote != 0 && c == quote) {
                quote = 0;
            } else {
                word += c;
            }
        }
        // An unclosed quote fails the whole split; an empty quoted pair still yields an empty
        // word.
        if (quote != 0) return std::nullopt;
        words.push_back(std::move(word));
    }
    return words;
}

std::expected<ParsedSshOptions, std::string> parse_ssh_options(const SessionProfile& session) {
    ParsedSshOptions parsed;
    parsed.profile = session;
    // p is the copy that recognised keywords overwrite; fields with no line keep the session's
    // values.
    SessionProfile& p = parsed.profile;
    std::vector<std::string> seen;
    std::optional<std::string> reason;

    for_each_line(session.ssh_options, [&](std::string_view raw_line) {
        std::string_view line = base::trim_unicode(raw_line);
        // Blank lines are skipped before the comment test, so front() below sees a non-empty line.
        if (line.empty()) return true;
        OptionLine split = split_option_line(line);
        // A comment is not something the built-in engine can honour silently: the OpenSSH
        // client reads such texts exactly.
        std::string_view keyword = line.front() == '#' ? std::string_view("#") : split.keyword;
        std::string_view value = split.value;
        // Records the keyword as written and returns false, which stops for_each_line; the message
        // is returned after the walk.
        auto refuse = [&] {
            reason = fmt::format("the OpenSSH option {}", keyword);
            return false;
        };
        std::string k = ascii_lower(keyword);
        // The value check runs before the repeat check, so a later, otherwise ignored line with a
        // bad value still refuses the whole text.
        if (requirement_failed(k, value)) return refuse();

        // Non-repeatable keywords keep their first occurrence and later ones are skipped silently;
        // the lowercased keyword is compared, so "Port" and "port" count as the same. A comment
        // line, keyed "#", reaches the final branch and is refused.
        bool repeatable = is_one_of(k, {"identityfile", "localforward", "remoteforward", "dynamicforward"});
        if (!repeatable) {
            if (std::find(seen.begin(), seen.end(), k) != seen.end()) return true;
            seen.push_back(k);
        }

        if (k == "hostname") {
            p.hostname = value;
        } else if (k == "user") {
            p.username = value;
        } else if (k == "port") {
            // The dereference relies on the port check above, which guarantees 1 to 65535; the
            // same holds for the three uint32 keywords further down.
            p.port = static_cast<std::uint16_t>(*parse_whole_number(value, 65535));
        } else if (k == "identityfile") {
            parsed.identity_files.emplace_back(value);
        } else if (k == "certificatefile") {
            p.certificate_file = value;
        } else if (k == "userknownhostsfile") {
            // OpenSSH quoting, so that a quoted path with a blank stays one path.
            auto words = split_openssh_words(split_keeping_quotes(line).value);
            if (!words || words->empty() || words->front().empty() || ascii_lower(words->front()) == "none")
                return refuse();
            p.known_hosts_file = words->front();
        } else if (k == "proxyjump") {
            // "none" in any ASCII case clears the jump host, as for ProxyCommand below.
            p.proxy_jump = ascii_lower(value) == "none" ? std::string() : std::string(value);
        } else if (k == "proxycommand") {
            p.proxy_command = ascii_lower(value) == "none" ? std::string() : std::string(value);
        } else if (k == "localforward" || k == "remoteforward" || k == "dynamicforward") {
            // k is lowercase, so this gives "L", "R" or "D". The words are joined with ":", so
            // "LocalForward 8080 localhost:80" becomes "L|8080:localhost:80", which parse_forward
            // must accept.
            std::string text(1, static_cast<char>(k[0] - 'a' + 'A'));
            text += '|';
            auto words = split_white_space(value);
            for (std::size_t i = 0; i < words.size(); ++i) {
                if (i > 0) text += ':';
                text += words[i];
            }
            if (!parse_forward(text)) return refuse();
            // Entries are newline-separated; when the existing forwards are blank, no separator is
            // added.
            if (!base::trim_unicode(p.forwards).empty()) p.forwards += '\n';
            p.forwards += text;
        } else if (k == "forwardagent") {
            p.agent_forward = yes(value);
        } else if (k == "forwardx11") {
            p.x11 = yes(value);
        } else if (k == "forwardx11trusted") {
            p.x11_trusted = yes(value);
        } else if (k == "compression") {
            p.compression = yes(value);
        } else if (k == "gssapiauthentication") {
            p.gssapi = yes(value);
            // Only an explicit no adds the method name; yes leaves disabled_methods unchanged.
            if (!p.gssapi) parsed.disabled_methods.emplace_back("gssapi-with-mic");
        } else if (k == "gssapidelegatecredentials") {
            p.gssapi_delegate = yes(value);
        } else if (k == "pubkeyauthentication") {
            if (!yes(value)) parsed.disabled_methods.emplace_back("publickey");
        } else if (k == "passwordauthentication") {
            if (!yes(value)) parsed.disabled_methods.emplace_back("password");
        } else if (k == "kbdinteractiveauthentication") {
            if (!yes(value)) parsed.disabled_methods.emplace_back("keyboard-interactive");
        } else if (k == "preferredauthentications") {
            p.auth_order = value;
        } else if (k == "kexalgorithms") {
            p.kex = value;
        } else if (k == "ciphers") {
            p.ciphers = value;
        } else if (k == "macs") {
            p.macs = value;
        } else if (k == "hostkeyalgorithms") {
            p.host_algorithms = value;
        } else if (k == "pubkeyacceptedalgorithms" || k == "pubkeyacceptedkeytypes") {
            parsed.pubkey_algorithms = value;
        } else if (k == "requesttty") {
            std::string v = ascii_lower(value);
            // "auto" matches neither list and leaves the session's request_pty as it was.
            if (is_one_of(v, {"yes", "true", "force"})) p.request_pty = true;
            if (is_one_of(v, {"no", "false"})) p.request_pty = false;
        } else if (k == "stricthostkeychecking") {
            std::string v = ascii_lower(value);
            // "no", "off" and "false" all fall through to No.
            parsed.strict_host_key_checking = is_one_of(v, {"yes", "true"}) ? StrictHostKeyChecking::Yes
                                              : v == "accept-new"            ? StrictHostKeyChecking::AcceptNew
                                              : v == "ask"                   ? StrictHostKeyChecking::Ask
                                                                             : StrictHostKeyChecking::No;
        } else if (k == "connecttimeout") {
            parsed.connecttimeout = static_cast<std::uint32_t>(*parse_whole_number(value, kMaxU32));
        } else if (k == "serveraliveinterval") {
            p.keepalive_seconds = static_cast<std::uint32_t>(*parse_whole_number(value, kMaxU32));
        } else if (k == "serveralivecountmax") {
            parsed.serveralivecountmax = static_cast<std::uint32_t>(*parse_whole_number(value, kMaxU32));
        } else if (k == "identitiesonly") {
            parsed.identities_only = yes(value);
        } else {
            // Keywords the engine does not know are refused rather than ignored.
            return refuse();
        }
        return true;
    });
    // A set reason means the walk stopped early; the partly changed copy is discarded.
    if (reason) return std::unexpected(std::move(*reason));
    return parsed;
}

}  // namespace tarnwick::config
