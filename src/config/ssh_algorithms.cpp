/*
 * Turns a session's algorithm list texts into the comma-separated lists handed to the built-in
 * engine or to the OpenSSH client. sources_of pairs each of the five categories with its
 * FIPS-approved set and its text, so one loop serves ssh_algorithm_lists and fips_openssh_options,
 * and member_of routes each result back to the matching AlgorithmLists field. With FIPS on,
 * apply_algorithm_text cuts every text down to its set; check_fips_algorithms runs that same cut
 * only to report a message. expand_algorithm_marks separately resolves the "+", "-" and "^" marks
 * against the kLibssh lists.
 */
#include "config/ssh_algorithms.hpp"

#include "base/utf8.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarnwick::config {

namespace {

// What libssh 0.10.6 sends in its key-exchange offer when nothing is set (the markers
// "ext-info-c" and "kex-strict-c-v00@openssh.com" it adds on its own left out). A unit test
// reads the offer from the installed library and compares.
constexpr std::array<std::string_view, 9> kLibsshKex = {
    "curve25519-sha256",
    "curve25519-sha256@libssh.org",
    "ecdh-sha2-nistp256",
    "ecdh-sha2-nistp384",
    "ecdh-sha2-nistp521",
    "diffie-hellman-group18-sha512",
    "diffie-hellman-group16-sha512",
    "diffie-hellman-group-exchange-sha256",
    "diffie-hellman-group14-sha256",
};
constexpr std::array<std::string_view, 6> kLibsshCiphers = {
    "chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com",
    "aes256-ctr",                    "aes192-ctr",             "aes128-ctr",
};
constexpr std::array<std::string_view, 4> kLibsshMacs = {
    "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", "hmac-sha2-256", "hmac-sha2-512",
};
// libssh checks public keys against its host-key list when no list of their own is set.
constexpr std::array<std::string_view, 8> kLibsshHostKeys = {
    "ssh-ed25519",
    "ecdsa-sha2-nistp521",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp256",
    "sk-ssh-ed25519@openssh.com",
    "sk-ecdsa-sha2-nistp256@openssh.com",
    "rsa-sha2-512",
    "rsa-sha2-256",
};

// Exact, case-sensitive comparison, so "AES128-CTR" does not match "aes128-ctr".
bool contains(std::span<const std::string_view> names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Separators go only between names: {"a","b"} gives "a,b", and an empty span gives "".
std::string join(std::span<const std::string_view> names) {
    std::string out;
    for (std::string_view name : names) {
        if (!out.empty()) out += ',';
        out += name;
    }
    return out;
}

// Glob matching with "*" and "?", as OpenSSH's "-" lists allow.
bool matches_pattern(std::string_view name, std::string_view pattern) {
    // Backtracks only to the most recent "*": star holds its position in the pattern and resume
    // the name position it was last tried from. Tracing "hmac-sha2-256" against "hmac-*-256": the
    // star first takes nothing, the "-" after it fails on "s", so the star absorbs one more
    // character per retry until the name's second "-" lines up and "256" matches to the end.
    std::size_t n = 0, p = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            // The star is first tried as matching nothing; p moves past it.
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            // Mismatch after a star: the star swallows one more name character and the pattern
            // restarts just after it.
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Trailing stars were skipped just above, so they match an empty rest: "aes*" matches "aes".
    return p == pattern.size();
}

// The text is a view into the profile or pubkey string passed to sources_of, so a Source must not
// outlive them.
struct Source {
    AlgorithmCategory category;
    std::span<const std::string_view> fips_set;
    std::string_view text;
};

// The array follows the enum order Kex to Pubkey; fips_openssh_options indexes its option names by
// the category value, so both must stay aligned. Public keys are checked against the host-key set.
std::array<Source, 5> sources_of(const SessionProfile& profile, std::string_view pubkey) {
    return {{
        {AlgorithmCategory::Kex, kFipsKex, profile.kex},
        {AlgorithmCategory::Ciphers, kFipsCiphers, profile.ciphers},
        {AlgorithmCategory::Macs, kFipsMacs, profile.macs},
        {AlgorithmCategory::HostKeys, kFipsHostKeys, profile.host_algorithms},
        {AlgorithmCategory::Pubkey, kFipsHostKeys, pubkey},
    }};
}

// Pubkey, and any value outside the enum, falls out of the switch to the pubkey member.
std::string& member_of(AlgorithmLists& lists, AlgorithmCategory category) {
    switch (category) {
        case AlgorithmCategory::Kex: return lists.kex;
        case AlgorithmCategory::Ciphers: return lists.ciphers;
        case AlgorithmCategory::Macs: return lists.macs;
        case AlgorithmCategory::HostKeys: return lists.host_keys;
        case AlgorithmCategory::Pubkey: break;
    }
    return lists.pubkey;
}

// The public-key list of a session whose option text may not parse as a whole.
std::string option_pubkey_text(const SessionProfile& session) {
    // A PubkeyAcceptedAlgorithms line is used whenever present, whatever its position relative to
    // a PubkeyAcceptedKeyTypes line; with neither, the text is empty, which later resolves to the
    // whole approved set.
    if (auto value = find_option_value(session, "pubkeyacceptedalgorithms")) return *value;
    return find_option_value(session, "pubkeyacceptedkeytypes").value_or("");
}

}  // namespace

std::string_view algorithm_category_label(AlgorithmCategory category) {
    switch (category) {
        case AlgorithmCategory::Kex: return "key exchange methods";
        case AlgorithmCategory::Ciphers: return "ciphers";
        case AlgorithmCategory::Macs: return "MAC algorithms";
        case AlgorithmCategory::HostKeys: return "host key algorithms";
        case AlgorithmCategory::Pubkey: break;
    }
    return "public key algorithms";
}

std::vector<std::string_view> split_algorithm_list(std::string_view text) {
    std::vector<std::string_view> names;
    std::size_t start = 0;
    // The loop runs while start <= size so the part after the last comma is visited; find
    // returning npos is clamped to the size. "a, ,b," gives {"a","b"}. The views point into text,
    // which must outlive the result.
    while (start <= text.size()) {
        std::size_t end = std::min(text.find(',', start), text.size());
        std::string_view name = base::trim_unicode(text.substr(start, end - start));
        if (!name.empty()) names.push_back(name);
        start = end + 1;
    }
    return names;
}

std::vector<std::string_view> prepend_listed_algorithms(std::span<const std::string_view> listed,
                                                        std::span<const std::string_view> defaults) {
    // Listed names outside the defaults are dropped and repeats kept once: listed {"b","x","b"}
    // with defaults {"a","b","c"} gives {"b","a","c"}.
    std::vector<std::string_view> out;
    for (std::string_view name : listed)
        if (contains(defaults, name) && !contains(out, name)) out.push_back(name);
    for (std::string_view name : defaults)
        if (!contains(listed, name)) out.push_back(name);
    return out;
}

std::vector<std::string_view> remove_listed_algorithms(std::span<const std::string_view> listed,
                                                       std::span<const std::string_view> defaults) {
    // Comparison is exact, not by pattern as in expand_algorithm_marks: listed {"b"} with defaults
    // {"a","b","c"} gives {"a","c"}.
    std::vector<std::string_view> out;
    for (std::string_view name : defaults)
        if (!contains(listed, name)) out.push_back(name);
    return out;
}

std::optional<std::string> apply_algorithm_text(std::string_view text, std::span<const std::string_view> defaults) {
    text = base::trim_unicode(text);
    // A blank text stands for the whole set, so this path never returns nothing.
    if (text.empty()) return join(defaults);
    // text is non-empty here, so front() is valid; a bare mark such as "-" leaves an empty list.
    char mark = text.front();
    if (mark == '+' || mark == '-' || mark == '^') text.remove_prefix(1);
    std::vector<std::string_view> listed = split_algorithm_list(text);
    std::vector<std::string_view> result;
    switch (mark) {
        // With "+" the listed names are ignored: anything outside the set would be dropped anyway,
        // and everything in it is already present.
        case '+': result.assign(defaults.begin(), defaults.end()); break;
        case '-': result = remove_listed_algorithms(listed, defaults); break;
        case '^': result = prepend_listed_algorithms(listed, defaults); break;
        default:
            for (std::string_view name : listed)
                if (contains(defaults, name)) result.push_back(name);
    }
    // Only a plain list with no approved name, or a "-" list naming every member, gets here; "+"
    // and "^" always keep the whole set.
    if (result.empty()) return std::nullopt;
    return join(result);
}

std::expected<AlgorithmLists, std::string> ssh_algorithm_lists(const SessionProfile& profile,
                                                               const ParsedSshOptions& options) {
    AlgorithmLists lists;
    // Categories run in Kex, Ciphers, Macs, HostKeys, Pubkey order and the first one left empty
    // stops the loop, so the message names only that one. The pubkey text comes from the parsed
    // options, not from the profile.
    for (const Source& source : sources_of(profile, options.pubkey_algorithms)) {
        std::string_view trimmed = base::trim_unicode(source.text);
        if (!profile.fips_algorithms) {
            // Marks pass through unresolved; the string is copied out of the view.
            member_of(lists, source.category) = trimmed;
            continue;
        }
        auto list = apply_algorithm_text(trimmed, source.fips_set);
        if (!list)
            return std::unexpected(fmt::format("FIPS mode: none of the {} set for this session are FIPS-approved ({}).",
                                               algorithm_category_label(source.category), trimmed));
        member_of(lists, source.category) = std::move(*list);
    }
    return lists;
}

SessionProfile profile_with_option_algorithms(const SessionProfile& session) {
    SessionProfile copy = session;
    // Values are taken as split_option_line gives them, without the checks parse_ssh_options
    // makes, and the first matching line wins for each keyword.
    if (auto v = find_option_value(session, "kexalgorithms")) copy.kex = *v;
    if (auto v = find_option_value(session, "ciphers")) copy.ciphers = *v;
    if (auto v = find_option_value(session, "macs")) copy.macs = *v;
    if (auto v = find_option_value(session, "hostkeyalgorithms")) copy.host_algorithms = *v;
    return copy;
}

std::optional<std::string> check_fips_algorithms(const SessionProfile& session) {
    if (!session.fips_algorithms) return std::nullopt;
    std::expected<AlgorithmLists, std::string> lists;
    if (auto parsed = parse_ssh_options(session)) {
        lists = ssh_algorithm_lists(parsed->profile, *parsed);
    } else {
        ParsedSshOptions fallback;
        fallback.profile = profile_with_option_algorithms(session);
        fallback.pubkey_algorithms = option_pubkey_text(session);
        lists = ssh_algorithm_lists(fallback.profile, fallback);
    }
    if (lists) return std::nullopt;
    return lists.error();
}

std::vector<std::string> fips_openssh_options(const SessionProfile& session) {
    // Never fails: a category whose text would leave nothing falls back to the whole approved set.
    // The option text is read line by line rather than through parse_ssh_options, so a text the
    // built-in engine refuses still yields arguments. The result always holds eight "-o" pairs,
    // sixteen strings.
    if (!session.fips_algorithms) return {};
    SessionProfile profile = profile_with_option_algorithms(session);
    std::string pubkey = option_pubkey_text(session);
    std::vector<std::string> args;
    auto add = [&](std::string_view option, std::string_view value) {
        args.emplace_back("-o");
        args.push_back(fmt::format("{}={}", option, value));
    };
    // Indexed by the category value, so this order must match the enum's.
    constexpr std::array<std::string_view, 5> kOptionNames = {"KexAlgorithms", "Ciphers", "MACs",
                                                              "HostKeyAlgorithms", "PubkeyAcceptedAlgorithms"};
    for (const Source& source : sources_of(profile, pubkey))
        add(kOptionNames[static_cast<std::size_t>(source.category)],
            apply_algorithm_text(source.text, source.fips_set).value_or(join(source.fips_set)));
    // These three are fixed whatever the session's text says.
    add("HostbasedAcceptedAlgorithms", join(kFipsHostKeys));
    add("CASignatureAlgorithms", join(kFipsCertificateSignatures));
    add("RequiredRSASize", "2048");
    return args;
}

std::span<const std::string_view> libssh_default_algorithms(AlgorithmCategory category) {
    // HostKeys and Pubkey share the host-key list; a value outside the enum gets it too.
    switch (category) {
        case AlgorithmCategory::Kex: return kLibsshKex;
        case AlgorithmCategory::Ciphers: return kLibsshCiphers;
        case AlgorithmCategory::Macs: return kLibsshMacs;
        case AlgorithmCategory::HostKeys:
        case AlgorithmCategory::Pubkey: break;
    }
    return kLibsshHostKeys;
}

std::expected<std::string, std::string> expand_algorithm_marks(AlgorithmCategory category, std::string_view text) {
    text = base::trim_unicode(text);
    // Unlike apply_algorithm_text, names outside the defaults survive here, and "-" compares by
    // pattern.
    if (text.empty() || (text.front() != '+' && text.front() != '-' && text.front() != '^'))
        return std::string(text);
    std::span<const std::string_view> defaults = libssh_default_algorithms(category);
    // The listed views point into text, which stays alive until the join at the end.
    std::vector<std::string_view> listed = split_algorithm_list(text.substr(1));
    std::vector<std::string_view> result;
    switch (text.front()) {
        // "+ssh-rsa" on host keys gives the eight defaults then "ssh-rsa"; a name already among
        // the defaults is not repeated.
        case '+':
            result.assign(defaults.begin(), defaults.end());
            for (std::string_view name : listed)
                if (!contains(result, name)) result.push_back(name);
            break;
        // "-ecdh-*" on key exchange removes the three ecdh-sha2 names and keeps the other six.
        case '-':
            for (std::string_view name : defaults)
                if (std::none_of(listed.begin(), listed.end(),
                                 [&](std::string_view pattern) { return matches_pattern(name, pattern); }))
                    result.push_back(name);
            break;
        // Only "^" reaches here, the mark having been checked above. "^aes128-ctr,foo" on ciphers
        // gives aes128-ctr, foo, then the other five defaults; listed repeats are kept once.
        default:
            for (std::string_view name : listed)
                if (!contains(result, name)) result.push_back(name);
            for (std::string_view name : defaults)
                if (!contains(listed, name)) result.push_back(name);
    }
    // Only "-" can empty the result, for example "-*".
    if (result.empty())
        return std::unexpected(
            fmt::format("None of the {} are left for this session ({}).", algorithm_category_label(category), text));
    return join(result);
}

}  // namespace tarnwick::config
