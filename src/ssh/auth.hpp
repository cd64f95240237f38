// Logging in to one hop: the "none" method, then the session's method order, each question
// asked in the session's own terminal.
#pragma once

#include "config/ssh_options.hpp"
#include "ssh/engine.hpp"
#include "ssh/session_io.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick::ssh {

enum class AuthStatus : std::uint8_t { Success, Denied, Partial, Info, Again };

// The profile's auth_order split, trimmed and lowered; the default order when it is empty.
std::vector<std::string> auth_order(const config::SessionProfile& profile);
void remove_disabled_methods(std::vector<std::string>& order, const config::ParsedSshOptions& options);
void allow_repeat_after_partial(std::vector<std::string>& tried);

// "Permission denied ({})." naming the server's methods in a fixed order.
std::string permission_denied_text(int server_methods, bool fips);

std::expected<void, std::string> authenticate_ssh(SshSessionBox& session, const config::SessionProfile& profile,
                                                  const config::ParsedSshOptions& options, SshSessionIo& terminal);

std::expected<AuthStatus, std::string> ssh_auth_publickey(SshSessionBox& session, const config::SessionProfile& profile,
                                                          const config::ParsedSshOptions& options,
                                                          SshSessionIo& terminal);

// The parts of an unencrypted OpenSSH private key that the certificate agent needs.
struct Ed25519PrivateKey {
    std::array<std::uint8_t, 32> seed{};
    std::string public_key;
};
std::optional<Ed25519PrivateKey> decode_openssh_ed25519_key(std::string_view key_blob);

// The split of an OpenSSH certificate (or public key) line: type, decoded blob, comment.
struct CertificateLine {
    std::string type;
    std::string blob;
    std::string comment;
};
std::optional<CertificateLine> decode_certificate_line(std::string_view text);

}  // namespace tarnwick::ssh
