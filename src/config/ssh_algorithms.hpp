// The algorithm preferences of a session (its four lists and a PubkeyAcceptedAlgorithms option
// line), the fixed FIPS-approved sets that the FIPS switch restricts them to, and the "+", "-"
// and "^" marks of OpenSSH resolved against libssh's own default lists.
#pragma once

#include "config/session_profile.hpp"
#include "config/ssh_options.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::config {

// Each member a comma-separated list for libssh.
struct AlgorithmLists {
    std::string kex;
    std::string ciphers;
    std::string macs;
    std::string host_keys;
    std::string pubkey;
    bool operator==(const AlgorithmLists&) const = default;
};

enum class AlgorithmCategory : std::uint8_t { Kex, Ciphers, Macs, HostKeys, Pubkey };

// "key exchange methods", "ciphers", "MAC algorithms", "host key algorithms", "public key algorithms".
std::string_view algorithm_category_label(AlgorithmCategory category);

inline constexpr std::array<std::string_view, 6> kFipsKex = {
    "ecdh-sha2-nistp256",           "ecdh-sha2-nistp384",           "ecdh-sha2-nistp521",
    "diffie-hellman-group14-sha256", "diffie-hellman-group16-sha512", "diffie-hellman-group18-sha512",
};
inline constexpr std::array<std::string_view, 5> kFipsCiphers = {
    "aes256-gcm@openssh.com", "aes128-gcm@openssh.com", "aes256-ctr", "aes192-ctr", "aes128-ctr",
};
inline constexpr std::array<std::string_view, 4> kFipsMacs = {
    "hmac-sha2-256-etm@openssh.com", "hmac-sha2-512-etm@openssh.com", "hmac-sha2-256", "hmac-sha2-512",
};
// Host keys and public keys.
inline constexpr std::array<std::string_view, 10> kFipsHostKeys = {
    "ecdsa-sha2-nistp256-cert-v01@openssh.com",
    "ecdsa-sha2-nistp384-cert-v01@openssh.com",
    "ecdsa-sha2-nistp521-cert-v01@openssh.com",
    "rsa-sha2-512-cert-v01@openssh.com",
    "rsa-sha2-256-cert-v01@openssh.com",
    "ecdsa-sha2-nistp256",
    "ecdsa-sha2-nistp384",
    "ecdsa-sha2-nistp521",
    "rsa-sha2-512",
    "rsa-sha2-256",
};
inline constexpr std::array<std::string_view, 5> kFipsCertificateSignatures = {
    "ecdsa-sha2-nistp256", "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp521", "rsa-sha2-512", "rsa-sha2-256",
};

// Splits at ",", trims every part and leaves out empty ones.
std::vector<std::string_view> split_algorithm_list(std::string_view text);

// The listed names that are defaults, in listed order, then the unlisted defaults in theirs.
std::vector<std::string_view> prepend_listed_algorithms(std::span<const std::string_view> listed,
                                                        std::span<const std::string_view> defaults);

// The defaults that are not listed, in their own order.
std::vector<std::string_view> remove_listed_algorithms(std::span<const std::string_view> listed,
                                                       std::span<const std::string_view> defaults);

// A list text resolved against a fixed set: only names of the set survive, so "+" adds
// nothing. Nothing when the result is empty.
std::optional<std::string> apply_algorithm_text(std::string_view text, std::span<const std::string_view> defaults);

// The five lists for the built-in engine from the session with its option text applied. With
// FIPS off the texts pass trimmed but otherwise unchanged (marks included; see
// `expand_algorithm_marks`); with FIPS on each is restricted to its set, and a category left
// empty is refused with a message naming it.
std::expected<AlgorithmLists, std::string> ssh_algorithm_lists(const SessionProfile& profile,
                                                               const ParsedSshOptions& options);

// The session's four list texts replaced by the first KexAlgorithms, Ciphers, MACs and
// HostKeyAlgorithms lines of its option text, where there are such lines.
SessionProfile profile_with_option_algorithms(const SessionProfile& session);

// The FIPS message of the session, if it has one; nothing with FIPS off.
std::optional<std::string> check_fips_algorithms(const SessionProfile& session);

// The "-o" arguments that keep the OpenSSH client to the FIPS sets; empty with FIPS off.
std::vector<std::string> fips_openssh_options(const SessionProfile& session);

// What libssh 0.10.6 proposes when a list is left unset (public keys: the host-key list).
std::span<const std::string_view> libssh_default_algorithms(AlgorithmCategory category);

// libssh 0.10.6 refuses OpenSSH's list marks, so they are resolved here against its defaults:
// "+names" appends the names that are not defaults yet, "-patterns" removes the defaults that
// match ("*" and "?" wildcards), "^names" puts the names first and the other defaults after
// them. A text without a mark comes back trimmed; an empty text stays empty (libssh's
// defaults). Fails when the marks leave no algorithm at all.
std::expected<std::string, std::string> expand_algorithm_marks(AlgorithmCategory category, std::string_view text);

}  // namespace tarnwick::config
