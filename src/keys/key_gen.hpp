// Making a new SSH key pair with the system's ssh-keygen: an Ed25519 key or an RSA key of a
// chosen length, never over an existing file, with the passphrase handed over only through the
// askpass answer. Blocking (an RSA key of 16384 bits takes minutes): callers run it on a thread
// of its own, never under the application lock.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tarnwick::keys {

struct GeneratedKey {
    std::string private_key_path;
    std::string public_key;  // the ".pub" file's text exactly as the tool wrote it
};

// `path` has its "~" expanded by the caller; `rsa_bits` is looked at only for RSA. The error is
// a sentence for the user.
std::expected<GeneratedKey, std::string> generate_ssh_key(const std::string& path, bool rsa, std::uint32_t rsa_bits,
                                                          const std::string& passphrase, const std::string& comment);

}  // namespace tarnwick::keys
